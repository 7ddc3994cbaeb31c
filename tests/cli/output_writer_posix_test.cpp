// The station's output writer on a pipe nobody reads: Ctrl-C gives the
// writer up within a second; a pipe whose reader has gone is seen as such.
#include "cli/output_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <future>
#include <thread>
#include <unistd.h>

using namespace qd;
using namespace qd::cli;

namespace {

// Owns both ends of a pipe. Once fdopen succeeds the stream owns fds[1], and fclose closes it;
// fds[0] is closed on its own unless it is -1.
struct Pipe {
    int fds[2] = {-1, -1};
    std::FILE* write = nullptr;
    Pipe()
    {
        if (::pipe(fds) != 0)
            return;
        write = ::fdopen(fds[1], "w");
    }
    ~Pipe()
    {
        if (write)
            std::fclose(write);
        if (fds[0] >= 0)
            ::close(fds[0]);
    }
    // Fills the pipe to the brim; the write end stays blocking.
    void Fill()
    {
        // Non-blocking mode lets the filling loop end: write returns -1 once the pipe is full
        // instead of waiting. The old flags are then restored, so that a later write does block.
        const int flags = ::fcntl(fds[1], F_GETFL);
        ::fcntl(fds[1], F_SETFL, flags | O_NONBLOCK);
        char b[4096] = {};
        while (::write(fds[1], b, sizeof b) > 0) {
        }
        ::fcntl(fds[1], F_SETFL, flags);
    }
};

} // namespace

TEST(CliOutputWriterPosix, CtrlCEndsAStationWhoseReaderTakesNothing)
{
    Pipe pipe;
    ASSERT_NE(pipe.write, nullptr);
    pipe.Fill();
    // Errors go to a separate file, as the full pipe would hold them up too.
    std::FILE* err = std::tmpfile();
    // Set by this thread while another may be asking for it, hence atomic. It is declared before
    // the writer, whose options refer to it.
    std::atomic<bool> interrupted{false};
    OutputWriter::Options o;
    o.m_Out = pipe.write;
    o.m_Err = err;
    o.m_Interrupted = [&interrupted] { return interrupted.load(); };
    OutputWriter writer(o);
    JsonLinesSink json(pipe.write, {StationUnit{"COM3", {}}}, writer.Output());
    writer.AddSink(&json);
    writer.Start();
    UnitResult r;
    r.m_Ok = true;
    r.m_Message = "Corvane Qd Interface firmware successfully updated";
    // The result is captured by value because the writer may run the call later. The false marks
    // it as no progress, so it may not be dropped.
    writer.Post(0, 1, false, [r](StationSink& s, const EventStamp& at) { s.Result(at, r); });

    // Finish blocks while the pipe is full, so it runs on its own thread and the test can time it.
    auto finishing = std::async(std::launch::async, [&] { writer.Finish(StationCounts{1, 0}, false); });
    EXPECT_EQ(finishing.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the end did not wait for the reader";
    const auto start = std::chrono::steady_clock::now();
    interrupted = true;
    ASSERT_EQ(finishing.wait_for(std::chrono::seconds(1)), std::future_status::ready)
        << "Ctrl-C did not end the wait for a reader that takes nothing";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_FALSE(writer.OutputGone()) << "a slow reader is not a reader that has gone";
    std::fclose(err);
}

TEST(CliOutputWriterPosix, AReaderThatWentIsSeenWithoutAWrite)
{
    const struct {
        const char* name;
        bool readerCloses;
        bool gone;
    } cases[] = {
        {"reader still there", false, false},
        {"reader gone", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pipe pipe;
        ASSERT_NE(pipe.write, nullptr);
        if (c.readerCloses) {
            ::close(pipe.fds[0]);
            // Keeps the destructor from closing the same descriptor number a second time.
            pipe.fds[0] = -1;
        }
        EXPECT_EQ(OutputReaderGone(pipe.write), c.gone);
        std::FILE* err = std::tmpfile();
        OutputWriter::Options o;
        o.m_Out = pipe.write;
        o.m_Err = err;
        o.m_ReaderCheckMs = 10;
        OutputWriter writer(o);
        writer.Start();
        // Waits up to 100 * 10 ms, about a second, for the periodic check to notice. With the
        // reader still there the condition is false at once and nothing is waited for.
        for (int i = 0; i < 100 && writer.OutputGone() != c.gone; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(writer.OutputGone(), c.gone);
        writer.Finish(StationCounts{}, false);
        // Read only after Finish, when the writer has had its say: a line is expected just when
        // the reader has gone.
        std::rewind(err);
        char line[256] = {};
        const bool noted = std::fgets(line, sizeof line, err) != nullptr;
        EXPECT_EQ(noted, c.gone) << line;
        std::fclose(err);
    }
}
