// The station's output sinks on a fixed wall clock and virtual ticks: JSON
// strings and times, time-stamped event lines, live lines and their redraw,
// the summary table.
#include "support/read_all.h"
#include "cli/station_sinks.h"
#include "core/clock.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace qd::cli;
using qdtest::ReadAll;

namespace {

// 2026-12-14T10:20:00.123Z
long long FixedNow() { return 1797243600123LL; }

UnitResult Failed(int code, const char* message, int page, int pages, int accepted)
{
    UnitResult r;
    r.m_ExitCode = code;
    r.m_Message = message;
    r.m_Page = page;
    r.m_Pages = pages;
    r.m_PagesAccepted = accepted;
    r.m_ElapsedMs = 5012;
    return r;
}

class CliStationOutput : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Out = std::tmpfile();
        m_Err = std::tmpfile();
    }
    void TearDown() override
    {
        std::fclose(m_Out);
        std::fclose(m_Err);
    }
    std::vector<StationUnit> Units()
    {
        StationUnit a{"/dev/ttyUSB0", {}};
        StationUnit b{"COM7", {}};
        b.m_Adapter.m_Name = "USB Serial Port (COM7)";
        b.m_Adapter.m_HardwareId = "USB\\VID_0403&PID_6001";
        return {a, b};
    }
    // An event of a port's unit, now.
    EventStamp At(size_t slot, int unit) { return EventStamp{slot, unit, FixedNow(), m_Clock.TickCount()}; }

    std::FILE* m_Out = nullptr;
    std::FILE* m_Err = nullptr;
    qd::VirtualClock m_Clock{1000};
};

} // namespace

TEST(CliStationText, JsonStringsAndTimes)
{
    const struct {
        std::string in;
        const char* json;
    } cases[] = {
        {"plain", "\"plain\""},
        {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
        {"two\nlines\ttab\x1b[2J", "\"two\\nlines\\u0009tab\\u001b[2J\""},
        {"Gr\xc3\xbc\xc3\x9f" "e \xe2\x9c\x93", "\"Gr\xc3\xbc\xc3\x9f" "e \xe2\x9c\x93\""},
        // A byte that is not UTF-8 is a lone surrogate \udcNN, never the
        // character U+00NN that valid text may hold.
        {"bad \xff\xfe end", "\"bad \\udcff\\udcfe end\""},
        {"\xc3\xa9 \xe9 \xc3", "\"\xc3\xa9 \\udce9 \\udcc3\""},
        // C1 controls (an 8-bit CSI) are escaped as the characters they are.
        {"csi \xc2\x9b" "2J", "\"csi \\u009b2J\""},
        {std::string("nul\0", 4), "\"nul\\u0000\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(JsonString(c.in), c.json);
    }
    // Names that differ in their bytes never give the same string.
    const std::string names[] = {"\xe9", "\xc3\xa9", "\\udce9", "\\u00e9", "\xc2\x9b", "\x9b", "\xc2"};
    for (size_t a = 0; a < std::size(names); ++a)
        for (size_t b = a + 1; b < std::size(names); ++b)
            EXPECT_NE(JsonString(names[a]), JsonString(names[b])) << a << " " << b;
    EXPECT_EQ(IsoTime(FixedNow()), "2026-12-14T10:20:00.123Z");
    EXPECT_EQ(IsoTime(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(IsoTime(951782400007LL), "2000-02-29T00:00:00.007Z");
}

TEST_F(CliStationOutput, EventLinesCarryTimeAndPortAndTheSummaryIsATable)
{
    EventLinesSink out(m_Err, Units());
    SummaryTableSink table(m_Out, Units());
    out.Text("Firmware version  =  1.0");
    out.Waiting(At(0, 1));
    out.Identified(At(1, 1), "VE4/8-2.11-2560");
    for (int page = 1; page <= 12; ++page)
        out.Page(At(1, 1), page, 12, 1);
    out.Page(At(1, 1), 12, 12, 2);
    UnitResult ok;
    ok.m_Ok = true;
    ok.m_Message = "Corvane Qd Interface firmware successfully updated";
    ok.m_Page = ok.m_Pages = ok.m_PagesAccepted = 12;
    ok.m_ElapsedMs = 3456;
    const UnitResult failed =
        Failed(10, "No response from the Corvane Qd Interface.\n\nFirmware update terminated.", 3, 12, 2);
    for (StationSink* sink : {static_cast<StationSink*>(&out), static_cast<StationSink*>(&table)}) {
        sink->Result(At(1, 1), ok);
        sink->Result(At(0, 1), failed);
    }
    const StationCounts counts = table.Counts();
    table.Summary(FixedNow(), counts, false);
    EXPECT_EQ(counts.m_Updated, 1);
    EXPECT_EQ(counts.m_Failed, 1);

    EXPECT_EQ(ReadAll(m_Err),
              "Firmware version  =  1.0\n"
              "2026-12-14T10:20:00.123Z /dev/ttyUSB0 Press & release the Corvane Qd Reset button to start update.\n"
              "2026-12-14T10:20:00.123Z COM7 Boot loader version  =  VE4/8-2.11-2560\n"
              "2026-12-14T10:20:00.123Z COM7 Sending hex file page  1  of  12\n"
              "2026-12-14T10:20:00.123Z COM7 Sending hex file page  10  of  12\n"
              "2026-12-14T10:20:00.123Z COM7 Sending hex file page  12  of  12\n"
              "2026-12-14T10:20:00.123Z COM7 Sending hex file page  12  of  12  (sent again, send 2)\n"
              "2026-12-14T10:20:00.123Z COM7 Corvane Qd Interface firmware successfully updated (12 pages, 3.5 s) "
              "{USB Serial Port (COM7)}\n"
              "2026-12-14T10:20:00.123Z /dev/ttyUSB0 No response from the Corvane Qd Interface. (at page 3 of 12) "
              "[exit 10]\n");
    EXPECT_EQ(ReadAll(m_Out),
              "PORT          UNIT  RESULT     PAGES  TIME   MESSAGE\n"
              "/dev/ttyUSB0  1     failed 10  2/12   5.0 s  No response from the Corvane Qd Interface. (at page 3 of 12)\n"
              "COM7          1     updated    12/12  3.5 s  USB Serial Port (COM7)\n"
              "Updated: 1   Failed: 1\n");
}

TEST_F(CliStationOutput, LiveLinesRedrawInPlaceAtMostTenTimesASecond)
{
    LiveLinesSink out(m_Err, Units(), 100);
    out.Waiting(At(0, 1));            // a new state: drawn at once
    out.StillWaiting(At(0, 1), 1000); // within 100 ms of the last drawing: not drawn
    m_Clock.Advance(100);
    out.StillWaiting(At(0, 1), 2000); // drawn
    out.Page(At(1, 1), 1, 3, 1);
    m_Clock.Advance(100);
    out.PageAccepted(At(1, 1), 1, 3);
    out.Page(At(1, 1), 2, 3, 1);
    const std::string err = ReadAll(m_Err);
    const std::string first = "\r\x1b[2K/dev/ttyUSB0                          waiting for Reset\n"
                              "\r\x1b[2KCOM7          USB Serial Port (COM7)  starting\n";
    ASSERT_EQ(err.substr(0, first.size()), first) << err;
    const std::string second = "\x1b[2A\r\x1b[2K/dev/ttyUSB0                          waiting for Reset 0:02\n";
    EXPECT_EQ(err.substr(first.size(), second.size()), second) << err;
    EXPECT_NE(err.find("COM7          USB Serial Port (COM7)  page 2 of 3  10.0 pages/s\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("0:01"), std::string::npos) << "drawn sooner than 100 ms after the last";
}

TEST_F(CliStationOutput, JsonResultCarriesTheAdapterAndTheSummaryHasNoPort)
{
    JsonLinesSink out(m_Out, Units());
    out.Text("not shown");
    out.Resend(At(1, 2), 4, 9, 3, 0x40);
    out.Page(At(1, 2), 4, 9, 3); // the page sent again: its event was the resend
    out.Result(At(1, 2), Failed(13, "Invalid ready response from the Corvane Qd Interface.", 4, 9, 3));
    out.Summary(FixedNow(), StationCounts{0, 1}, true);
    EXPECT_EQ(ReadAll(m_Err), "");
    EXPECT_EQ(ReadAll(m_Out),
              "{\"event\":\"resend\",\"port\":\"COM7\",\"time\":\"2026-12-14T10:20:00.123Z\",\"unit\":2,\"page\":4,"
              "\"pages\":9,\"send\":3}\n"
              "{\"event\":\"result\",\"port\":\"COM7\",\"time\":\"2026-12-14T10:20:00.123Z\",\"unit\":2,\"ok\":false,"
              "\"exit_code\":13,\"message\":\"Invalid ready response from the Corvane Qd Interface.\",\"page\":4,"
              "\"pages\":9,\"pages_sent\":3,\"elapsed_ms\":5012,\"adapter\":{\"name\":\"USB Serial Port (COM7)\","
              "\"hardware_id\":\"USB\\\\VID_0403&PID_6001\"}}\n"
              "{\"event\":\"summary\",\"time\":\"2026-12-14T10:20:00.123Z\",\"updated\":0,\"failed\":1,"
              "\"interrupted\":true}\n");
}
