// A station's long line of units and its wire trace kept unit by unit
// (core/unit_traces.h): simulated units on virtual clocks behind the station
// model, far more of them than the trace's budget holds.
#include "station/run_trace.h"
#include "station/station_log.h"
#include "station/station_model.h"
#include "station/station_model_fixture.h"
#include "station/station_rig.h"

#include "core/wire_trace.h"
#include "firmware/page_image.h"
#include "sim/unit_model.h"
#include "support/hex_builder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace fs = std::filesystem;
using namespace qd::station;
using namespace qdtest;

namespace {

// The station model's fixture, its ports' devices named as on Linux.
class StationLineTest : public StationModelTest {
protected:
    StationLineTest() { m_ListNamesDevices = true; }
};

} // namespace

// A long line: 300 units through two ports, the trace's budget far below
// what they all leave. The oldest units are dropped whole, failed ones last;
// the last failed unit (ttyUSB1's 149th) is there with its whole exchange,
// whichever port ends first, and every unit's record names the trace.
TEST_F(StationLineTest, ALongLinesTraceHoldsItsLastFailedUnit)
{
    constexpr int UNITS = 150; // per port
    qd::sim::UnitOptions refusing = Unit();
    refusing.resendForeverPage = 2;
    std::vector<qd::sim::UnitOptions> a(UNITS, Unit()), b(UNITS, Unit());
    a[19] = refusing; // an early failure
    b[148] = refusing;
    AddPort(1, "ttyUSB0", a);
    AddPort(2, "ttyUSB1", b);
    m_TracePath = Path("station.trace");
    constexpr size_t BUDGET = 256 << 10;
    qd::RunTrace trace(m_TracePath, 20, true, BUDGET); // written while the units go
    m_UnitTraces = trace.Units();
    ASSERT_TRUE(Model().LoadFirmware(Path("Qd_Interface.txt")).m_Ok);
    Model().Rescan();
    Model().StartAll();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (Model().GetTotals().m_Updated + Model().GetTotals().m_Failed < 2 * UNITS &&
           std::chrono::steady_clock::now() < end) {
        Model().Poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(Model().GetTotals().m_Failed, 2);
    ASSERT_EQ(Model().GetTotals().m_Updated, 2 * UNITS - 2);
    Model().StopAll();
    const auto stopped = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Model().AnyRunning() && std::chrono::steady_clock::now() < stopped) {
        Model().Poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_FALSE(Model().AnyRunning());
    m_Model.reset();
    ASSERT_EQ(trace.Finish(), "");

    std::ifstream in(m_TracePath, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_LE(text.size(), BUDGET + 200);
    const qd::WireTraceContent c = qd::ParseWireTrace(text);
    ASSERT_TRUE(c.m_Errors.empty()) << c.m_Errors.front().second;
    EXPECT_TRUE(c.m_Complete);
    EXPECT_GT(trace.Units()->DroppedUnits(), 100u) << "the budget held only the last units";
    // The sections: ttyUSB1's unit 149 from its first note to "end=failed".
    auto unitNote = [](const qd::TraceEvent& e, const std::string& port, const std::string& unit) {
        return e.m_Kind == qd::TraceKind::Note && e.m_Channel == port && !e.m_Fields.empty() &&
               e.m_Fields[0] == std::pair<std::string, std::string>{"unit", unit};
    };
    size_t first = SIZE_MAX, last = SIZE_MAX;
    bool early = false;
    for (size_t i = 0; i < c.m_Events.size(); ++i) {
        early |= unitNote(c.m_Events[i], "/dev/ttyUSB0", "1") || unitNote(c.m_Events[i], "/dev/ttyUSB1", "1");
        if (unitNote(c.m_Events[i], "/dev/ttyUSB1", "149"))
            (first == SIZE_MAX ? first : last) = i;
    }
    EXPECT_FALSE(early) << "the oldest units went first";
    std::string failedNotes;
    for (const qd::TraceEvent& e : c.m_Events)
        if (e.m_Kind == qd::TraceKind::Note && e.m_Fields.size() > 1 && e.m_Fields[1].second != "updated")
            failedNotes += e.m_Channel + " " + e.m_Fields[0].second + " " + e.m_Fields[1].second + "; ";
    ASSERT_NE(last, SIZE_MAX) << "the last failed unit's section; " << failedNotes;
    using Fields = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(c.m_Events[last].m_Fields, (Fields{{"unit", "149"}, {"end", "failed"}}));
    bool opened = false, closed = false;
    size_t pageBytes = 0, replies = 0;
    for (size_t i = first; i < last; ++i) {
        const qd::TraceEvent& e = c.m_Events[i];
        ASSERT_EQ(e.m_Channel, "/dev/ttyUSB1") << "one unit's lines together";
        opened |= e.m_Kind == qd::TraceKind::Open;
        closed |= e.m_Kind == qd::TraceKind::Close;
        pageBytes += e.m_Kind == qd::TraceKind::Tx && e.m_Bytes.size() == qd::PAGE_SIZE ? qd::PAGE_SIZE : 0;
        replies += e.m_Kind == qd::TraceKind::Rx ? 1 : 0;
    }
    EXPECT_TRUE(opened && closed) << "from the open to the close";
    EXPECT_GE(pageBytes, 2 * qd::PAGE_SIZE) << "page 1, and page 2 sent again and again";
    EXPECT_GT(replies, 2u);

    std::lock_guard<std::mutex> lock(m_RecordsMutex);
    ASSERT_EQ(m_Records.size(), 2u * UNITS);
    for (const UnitRecord& r : m_Records) {
        ASSERT_EQ(MakeRunRecord(r, "qd-station", "1", "bench").m_Trace, m_TracePath);
        EXPECT_EQ(r.m_Result.m_Ok, !(r.m_Port.m_Label == "ttyUSB1" ? r.m_Unit == 149 : r.m_Unit == 20)) << r.m_Unit;
    }
}
