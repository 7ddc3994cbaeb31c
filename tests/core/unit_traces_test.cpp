// A trace kept unit by unit: each unit's lines in its own section, the oldest
// ended units dropped whole once the text is over its budget, a unit under
// way never; the whole reads back with the trace's own reader.
#include "core/unit_traces.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using qd::TraceEvent;
using qd::TraceKind;
using qd::UnitTraces;

// The units' notes ("unit=N" under PORT, with "end" at its close), in file order.
std::vector<std::string> Notes(const std::string& text)
{
    std::vector<std::string> notes;
    for (const TraceEvent& e : qd::ParseWireTrace(text).m_Events) {
        if (e.m_Kind != TraceKind::Note || e.m_Fields.empty() || e.m_Fields[0].first != "unit")
            continue;
        std::string n = e.m_Channel + " " + e.m_Fields[0].second;
        if (e.m_Fields.size() > 1)
            n += " " + e.m_Fields[1].second;
        notes.push_back(n);
    }
    return notes;
}

void Exchange(qd::WireTrace& t, const std::string& port, size_t bytes)
{
    const std::vector<uint8_t> data(bytes, 0x5a);
    t.RecordBytes(t.NowUs(), port, TraceKind::Tx, data.data(), data.size());
}

TEST(UnitTraces, TheOldestEndedUnitsGoWholeAndAUnitUnderWayStays)
{
    std::atomic<uint64_t> now{0};
    UnitTraces traces(4000, [&] { return now.load(); }, "2027-01-04T10:00:00.000Z");
    std::string text;
    ASSERT_TRUE(traces.Text(&text));
    EXPECT_EQ(text, "qd-wire-trace 1\n# started 2027-01-04T10:00:00.000Z\n");
    EXPECT_FALSE(traces.Text(&text)) << "nothing new";

    // COM7's first unit stays under way the whole time; COM8 has many, each
    // about 1000 bytes of trace.
    auto open = traces.Begin("COM7", 1);
    Exchange(UnitTraces::Trace(*open), "COM7", 32);
    for (int unit = 1; unit <= 8; ++unit) {
        now += 1000;
        auto s = traces.Begin("COM8", unit);
        for (int k = 0; k < 10; ++k)
            Exchange(UnitTraces::Trace(*s), "COM8", 32);
        traces.End(*s, unit == 6 ? "failed" : "updated");
        ASSERT_TRUE(traces.Text(&text));
        EXPECT_LE(text.size(), 4000u + 200u) << "unit " << unit; // the dropped note on top
    }
    const std::vector<std::string> expected{"COM7 1", "COM8 6", "COM8 6 failed", "COM8 7", "COM8 7 updated",
                                            "COM8 8", "COM8 8 updated"};
    EXPECT_EQ(Notes(text), expected) << text;
    EXPECT_EQ(traces.DroppedUnits(), 5u);
    EXPECT_NE(text.find(" - note dropped_units=5 dropped_events=60 budget=4000\n"), std::string::npos) << text;

    // Two more units: the failed one stays, the updated ones after it go first.
    for (int unit = 9; unit <= 10; ++unit) {
        now += 1000;
        auto s = traces.Begin("COM8", unit);
        for (int k = 0; k < 10; ++k)
            Exchange(UnitTraces::Trace(*s), "COM8", 32);
        traces.End(*s, "updated");
        ASSERT_TRUE(traces.Text(&text));
    }
    const std::vector<std::string> kept{"COM7 1", "COM8 6", "COM8 6 failed", "COM8 9", "COM8 9 updated",
                                        "COM8 10", "COM8 10 updated"};
    EXPECT_EQ(Notes(text), kept) << text;
    EXPECT_EQ(traces.DroppedUnits(), 7u);

    traces.End(*open, "none");
    traces.Finish();
    ASSERT_TRUE(traces.Text(&text));
    const qd::WireTraceContent c = qd::ParseWireTrace(text);
    EXPECT_TRUE(c.m_Errors.empty()) << c.m_Errors.front().second;
    EXPECT_TRUE(c.m_Complete);
    EXPECT_EQ(c.m_Events.back().m_Fields, (std::vector<std::pair<std::string, std::string>>{
                                              {"events", std::to_string(3 + 3 * 12)}, {"left_out", "84"}}));
    EXPECT_FALSE(traces.Text(&text)) << "ended";
}

// Ports record into their units' sections from threads of their own while
// the writer takes the text: every unit's lines land whole in its section.
TEST(UnitTraces, PortThreadsRecordWhileTheWriterTakes)
{
    UnitTraces traces(1 << 20);
    std::atomic<bool> done{false};
    std::string text;
    std::thread writer([&] {
        while (!done)
            traces.Text(&text);
    });
    std::vector<std::thread> ports;
    for (int p = 0; p < 4; ++p)
        ports.emplace_back([&traces, p] {
            const std::string port = "COM" + std::to_string(p + 1);
            for (int unit = 1; unit <= 50; ++unit) {
                auto s = traces.Begin(port, unit);
                for (int k = 0; k < 20; ++k)
                    Exchange(UnitTraces::Trace(*s), port, 40);
                traces.End(*s, "updated");
            }
        });
    for (auto& t : ports)
        t.join();
    done = true;
    writer.join();
    traces.Finish();
    ASSERT_TRUE(traces.Text(&text));
    const qd::WireTraceContent c = qd::ParseWireTrace(text);
    ASSERT_TRUE(c.m_Errors.empty()) << c.m_Errors.front().second;
    // Each section is whole: its unit's note, its 20 writes, its end note.
    std::string section;
    int units = 0;
    for (size_t i = 0; i < c.m_Events.size(); ++i) {
        const TraceEvent& e = c.m_Events[i];
        if (e.m_Kind != TraceKind::Note || e.m_Fields.size() != 1)
            continue;
        ++units;
        ASSERT_LT(i + 21, c.m_Events.size());
        for (size_t k = 1; k <= 20; ++k)
            EXPECT_EQ(c.m_Events[i + k].m_Channel, e.m_Channel);
        EXPECT_EQ(c.m_Events[i + 21].m_Fields.size(), 2u);
    }
    EXPECT_EQ(units, 200);
}

} // namespace
