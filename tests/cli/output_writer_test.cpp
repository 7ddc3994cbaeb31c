// The station's one output writer: port threads post and go on while the
// output is stuck; past the bound progress is dropped and said so, results
// never are.
#include "cli/output_writer.h"
#include "core/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>

using namespace qd::cli;

namespace {

// A sink that holds the writer on its first event until it is let go, and
// keeps what reached it.
class GatedSink : public StationSink {
public:
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Open = true;
        m_Changed.notify_all();
    }
    void Page(const EventStamp&, int page, int, int) override
    {
        Hold();
        ++m_Pages;
        m_Order.push_back('p');
    }
    void Result(const EventStamp&, const UnitResult&) override
    {
        Hold();
        ++m_Results;
        m_Order.push_back('r');
    }
    void Dropped(const EventStamp&, long long count) override
    {
        m_Dropped += count;
        m_Order.push_back('d');
    }
    void Summary(long long, const StationCounts&, bool) override { m_Summaries++; }

    int m_Pages = 0;
    int m_Results = 0;
    int m_Summaries = 0;
    long long m_Dropped = 0;
    std::string m_Order;

private:
    void Hold()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Changed.wait(lock, [this] { return m_Open; });
    }
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Open = false;
};

void PostPages(OutputWriter& w, size_t slot, int count)
{
    for (int page = 1; page <= count; ++page)
        w.Post(slot, 1, true, [page](StationSink& s, const EventStamp& at) { s.Page(at, page, 255, 1); });
}

void PostResult(OutputWriter& w, size_t slot)
{
    UnitResult r;
    r.m_Ok = true;
    w.Post(slot, 1, false, [r](StationSink& s, const EventStamp& at) { s.Result(at, r); });
}

} // namespace

TEST(CliOutputWriter, StuckOutputHoldsNoPortAndDropsOnlyProgress)
{
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    qd::VirtualClock clock;
    OutputWriter::Options o;
    o.m_Out = out;
    o.m_Err = out;
    o.m_Clock = &clock;
    o.m_Ports = 2;
    o.m_ProgressBound = 16;
    OutputWriter writer(o);
    GatedSink sink;
    writer.AddSink(&sink);
    writer.Start();

    // The output is stuck: the ports post all they have and are not held.
    auto posting = std::async(std::launch::async, [&] {
        PostPages(writer, 0, 1000);
        PostResult(writer, 0);
        PostPages(writer, 1, 10);
        PostResult(writer, 1);
    });
    ASSERT_EQ(posting.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "a port waited for the output";

    sink.Open();
    writer.Finish(StationCounts{2, 0}, false);
    EXPECT_EQ(sink.m_Results, 2) << "a result was dropped";
    EXPECT_EQ(sink.m_Summaries, 1);
    EXPECT_GT(sink.m_Dropped, 0);
    EXPECT_EQ(sink.m_Pages + sink.m_Dropped, 1010) << "every page is shown or counted as dropped";
    EXPECT_LE(sink.m_Pages, 16 + 1 + 10) << "more progress queued than the bound";
    EXPECT_EQ(writer.Dropped(), sink.m_Dropped);
    // The note of what was dropped comes before the port's result.
    const size_t note = sink.m_Order.find('d');
    ASSERT_NE(note, std::string::npos);
    EXPECT_LT(note, sink.m_Order.find('r'));
    std::fclose(out);
}
