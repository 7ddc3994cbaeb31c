/*
 * Checks a trace file on disk while its writer thread runs and after it is finished, by parsing
 * the text back. Events go into a WireTrace, and the WireTraceFile built on it writes them to the
 * path, from Start until Finish. A second test puts a FIFO at that path.
 */
#include "platform/wire_trace_file.h"
#include "support/scratch_folder_posix.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

std::string TraceFileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST(WireTraceFile, TheFileIsAWholeTraceAtEveryWriteAndCompleteAtTheEnd)
{
    qdtest::ScratchFolder dir("qd-trace");
    ASSERT_TRUE(dir.Made());
    const std::string path = (dir.Path() / "run.trace").string();
    qd::WireTrace trace;
    qd::WireTraceFile file(trace, path, 10);
    file.Start();
    const uint8_t poll[] = {0x1b};
    trace.RecordBytes(trace.NowUs(), "COM5", qd::TraceKind::Tx, poll, 1);

    // The writer thread puts it on disk without being asked.
    std::string early;
    // Polls up to 500 times, 5 ms apart, so a slow machine gets at least 2.5 seconds while a quick
    // one moves on as soon as the line appears.
    for (int i = 0; i < 500 && early.find(" tx 1b\n") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        early = TraceFileText(path);
    }
    const qd::WireTraceContent partial = qd::ParseWireTrace(early);
    EXPECT_TRUE(partial.m_Errors.empty());
    EXPECT_FALSE(partial.m_Complete);
    ASSERT_EQ(partial.m_Events.size(), 1u);

    trace.RecordBytes(trace.NowUs(), "COM5", qd::TraceKind::Rx, poll, 1);
    EXPECT_TRUE(file.Finish().Ok());
    const qd::WireTraceContent whole = qd::ParseWireTrace(TraceFileText(path));
    EXPECT_TRUE(whole.m_Errors.empty());
    EXPECT_TRUE(whole.m_Complete);
    // Two events were recorded here; the third is in the file only after Finish.
    EXPECT_EQ(whole.m_Events.size(), 3u);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask keeps the group and other bits: mode 0600 gives 0, 0644 gives 044.
    EXPECT_EQ(st.st_mode & 0077, 0u) << "the trace is the user's alone";
}

TEST(WireTraceFile, AFifoAtTheNameIsLeftAlone)
{
    qdtest::ScratchFolder dir("qd-trace");
    ASSERT_TRUE(dir.Made());
    const std::string path = (dir.Path() / "run.trace").string();
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    qd::WireTrace trace;
    qd::WireTraceFile file(trace, path, 0);
    const qd::SafeWriteResult r = file.Finish();
    EXPECT_EQ(r.m_Status, qd::SafeWriteStatus::NotRegular);
    struct stat st {};
    // lstat looks at the name itself, so a regular file put in the FIFO's place would show.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}
