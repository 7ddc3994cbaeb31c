// The station's one output writer: port threads post and go on while the
// output is stuck; past the bound progress is dropped and said so, results
// never are.
#include "cli/output_writer.h"
#include "cli/posted_report.h"
#include "core/sha256.h"
#include "core/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>

using namespace qd;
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
    // Waits until the writer is held in the sink (true), at most 5 s.
    bool WaitHeld()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, std::chrono::seconds(5), [this] { return m_Held; });
    }
    // Pages, results and drops are counted and put in order; what else comes
    // is no part of these tests.
    void On(const EventStamp&, const StationEvent& event) override
    {
        if (std::holds_alternative<qd::run_event::Page>(event)) {
            Hold();
            ++m_Pages;
            m_Order.push_back('p');
        } else if (std::holds_alternative<qd::cli::station_event::Result>(event)) {
            Hold();
            ++m_Results;
            m_Order.push_back('r');
        } else if (const auto* d = std::get_if<qd::cli::station_event::Dropped>(&event)) {
            m_Dropped += d->m_Count;
            m_Order.push_back('d');
        }
    }
    void Text(const std::string&) override {}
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
        m_Held = true;
        m_Changed.notify_all();
        m_Changed.wait(lock, [this] { return m_Open; });
    }
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Open = false;
    bool m_Held = false;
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

// The writer's options for a test: everything to `out`, on `clock`.
OutputWriter::Options WriterOptions(std::FILE* out, qd::VirtualClock& clock, size_t ports, size_t bound)
{
    OutputWriter::Options o;
    o.m_Out = out;
    o.m_Err = out;
    o.m_Clock = &clock;
    o.m_Ports = ports;
    o.m_ProgressBound = bound;
    return o;
}

// A writer on a temporary file with a gated sink added (not started). The
// sink is let go before the writer ends, so that a test that stops early
// does not leave the writer held; the file is closed after it.
struct WriterRig {
    struct CloseFile {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    WriterRig(size_t ports, size_t bound)
        : m_Out(std::tmpfile()), m_Writer(WriterOptions(m_Out.get(), m_Clock, ports, bound))
    {
        m_Writer.AddSink(&m_Sink);
    }
    ~WriterRig() { m_Sink.Open(); }

    std::unique_ptr<std::FILE, CloseFile> m_Out;
    qd::VirtualClock m_Clock;
    GatedSink m_Sink;
    OutputWriter m_Writer;
};

} // namespace

TEST(CliOutputWriter, StuckOutputHoldsNoPortAndDropsOnlyProgress)
{
    WriterRig rig(2, 16);
    ASSERT_NE(rig.m_Out, nullptr);
    OutputWriter& writer = rig.m_Writer;
    GatedSink& sink = rig.m_Sink;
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
}

// Progress the writer has taken from the queue but not yet written counts
// against the bound as much as progress still queued: a writer stuck on the
// first page of what it took holds no more than the bound, whatever share of
// it the writer took.
TEST(CliOutputWriter, ProgressInTheWritersHandsCountsAgainstTheBound)
{
    WriterRig rig(1, 4);
    ASSERT_NE(rig.m_Out, nullptr);
    OutputWriter& writer = rig.m_Writer;
    GatedSink& sink = rig.m_Sink;
    writer.Start();

    PostPages(writer, 0, 4);
    ASSERT_TRUE(sink.WaitHeld()) << "the writer never took the first page";
    // The writer is stuck with one to four pages in hand; the rest of the
    // bound may be queued, everything beyond it is dropped.
    PostPages(writer, 0, 100);
    PostResult(writer, 0);
    sink.Open();
    writer.Finish(StationCounts{1, 0}, false);
    EXPECT_LE(sink.m_Pages, 4) << "the writer held more progress than the bound";
    EXPECT_EQ(sink.m_Pages + sink.m_Dropped, 104) << "every page is shown or counted as dropped";
    EXPECT_EQ(sink.m_Results, 1);
}

// A port added while the station runs (--port auto) is held to the same
// bound as the ports of the start: a stuck output queues no more of its
// progress than the bound, and its result is kept.
TEST(CliOutputWriter, APortAddedLaterIsBoundedLikeTheFirst)
{
    const struct {
        const char* name;
        size_t ports; // at the start
        size_t slot;  // the port that posts
    } cases[] = {
        {"a port of the start", 1, 0},
        {"a port added later", 1, 3},
        {"a station that started with none", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriterRig rig(c.ports, 16);
        ASSERT_NE(rig.m_Out, nullptr);
        OutputWriter& writer = rig.m_Writer;
        GatedSink& sink = rig.m_Sink;
        sink.Open();
        // Everything is posted before the writer takes anything: the queue
        // holds what the bound lets in.
        PostPages(writer, c.slot, 500);
        PostResult(writer, c.slot);
        writer.Start();
        writer.Finish(StationCounts{1, 0}, false);
        EXPECT_EQ(sink.m_Results, 1);
        EXPECT_EQ(sink.m_Pages, 16) << "the bound let in more progress, or less";
        EXPECT_EQ(sink.m_Dropped, 500 - 16);
        EXPECT_EQ(sink.m_Order.substr(sink.m_Order.size() - 2), "dr") << "the note of what was dropped, then the result";
    }
}

namespace {

// Every event that reaches it, by name, with what the result and image carry.
class RecordingSink : public StationSink {
public:
    void On(const EventStamp&, const StationEvent& event) override
    {
        std::visit(Overloaded{
                       [this](const run_event::Note& e) { m_Seen.push_back("note " + e.m_Text); },
                       [this](const run_event::PortOpened&) { m_Seen.push_back("settings"); },
                       [this](const station_event::ImageReady& e) {
                           m_Seen.push_back("image " + std::to_string(e.m_Bytes) + " " + e.m_Sha256.substr(0, 8));
                       },
                       [this](const run_event::WaitingForLoader&) { m_Seen.push_back("waiting"); },
                       [this](const run_event::StillWaiting& e) { m_Seen.push_back("still " + std::to_string(e.m_ElapsedMs)); },
                       [this](const run_event::LoaderAnswered&) { m_Seen.push_back("answered"); },
                       [this](const run_event::Identifying&) { m_Seen.push_back("identifying"); },
                       [this](const run_event::Identified& e) { m_Seen.push_back("version " + e.m_Version); },
                       [this](const run_event::Page& e) { m_Seen.push_back("page " + std::to_string(e.m_Page)); },
                       [this](const run_event::Resend& e) { m_Seen.push_back("resend " + std::to_string(e.m_Byte)); },
                       [this](const run_event::PageAccepted& e) { m_Seen.push_back("accepted " + std::to_string(e.m_Page)); },
                       [this](const run_event::Paused& e) { m_Seen.push_back("pause " + std::to_string(e.m_TakenMs)); },
                       [this](const station_event::Result& e) { m_Seen.push_back("result " + e.m_Result.m_Message); },
                       [this](const station_event::PortAdded&) { m_Seen.push_back("added"); },
                       [this](const station_event::Idle&) { m_Seen.push_back("idle"); },
                       [this](const station_event::Dropped&) { m_Seen.push_back("dropped"); },
                   },
                   event);
    }
    void Text(const std::string&) override {}
    void Summary(long long, const StationCounts&, bool) override {}

    std::vector<std::string> m_Seen;
};

} // namespace

// A unit's report hands the engine's events to the outputs as they are: -v's
// only when someone shows them, the image and the result as copies that
// outlive the run's call, the ready byte and the identification's start not
// at all (the version that follows shows them).
TEST(CliPostedReport, EachEngineEventReachesTheOutputsOrIsLeftOutByName)
{
    const std::vector<uint8_t> image(512, 0xAB);
    RunResult result;
    result.m_Message = "Updated.";
    const std::vector<RunEvent> events = {
        run_event::Note{"hello"},          run_event::PortOpened{},     run_event::ImageReady{&image},
        run_event::WaitingForLoader{},     run_event::StillWaiting{1000}, run_event::LoaderAnswered{},
        run_event::Identifying{},          run_event::Identified{"VE4"}, run_event::Page{1, 2, 1},
        run_event::Resend{1, 2, 2, 0x3f},  run_event::PageAccepted{1, 2}, run_event::Paused{20, 21},
        run_event::Result{&result},
    };
    const std::string sha = Sha256Hex(image.data(), image.size()).substr(0, 8);
    const struct {
        const char* name;
        bool verbose;
        std::vector<std::string> seen;
    } cases[] = {
        {"plain",
         false,
         {"note hello", "waiting", "still 1000", "version VE4", "page 1", "resend 63", "accepted 1", "result Updated."}},
        {"-v",
         true,
         {"note hello", "settings", "image 512 " + sha, "waiting", "still 1000", "version VE4", "page 1", "resend 63",
          "accepted 1", "pause 21", "result Updated."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::tmpfile(), &std::fclose);
        ASSERT_NE(out, nullptr);
        qd::VirtualClock clock;
        OutputWriter writer(WriterOptions(out.get(), clock, 1, 1024));
        RecordingSink sink;
        writer.AddSink(&sink);
        writer.Start();
        {
            PostedReport report(writer, 0, 1, c.verbose);
            for (const RunEvent& e : events)
                report.On(e);
        }
        writer.Finish(StationCounts{1, 0}, false);
        EXPECT_EQ(sink.m_Seen, c.seen);
    }
}
