// The station's output sinks on a fixed wall clock and virtual ticks: JSON
// strings and times, time-stamped event lines, live lines and their redraw,
// the summary table.
#include "support/read_all.h"
#include "cli/station_sinks.h"
#include "core/clock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace qd;
using namespace qd::cli;
using qdtest::ReadAll;

namespace {

// 2026-12-14T10:20:00.123Z
long long FixedNow() { return 1797243600123LL; }

// Builds the result of a unit that failed. m_Ok keeps its default, which the JSON test expects to
// print as "ok":false. page is the page the run stopped at and accepted the number of pages taken
// before that, so the two differ: page 3 with 2 accepted reads "2/12" in the table and "(at page 3
// of 12)" in its message.
UnitResult Failed(int code, const char* message, int page, int pages, int accepted)
{
    UnitResult r;
    r.m_ExitCode = code;
    r.m_Message = message;
    r.m_Page = page;
    r.m_Pages = pages;
    r.m_PagesAccepted = accepted;
    // One elapsed time serves every failure: 5012 ms shows as "5.0 s" in the table and as 5012 in
    // JSON.
    r.m_ElapsedMs = 5012;
    return r;
}

// Gives each test two temporary files in the place of stdout and stderr, so that a test can also
// see which stream a sink wrote to. Wall time and ticks are separate: FixedNow() never moves,
// while m_Clock moves only when a test advances it.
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
    // A unit's index here is the slot that At() takes: slot 0 is a port with no known adapter,
    // slot 1 is COM7 with one. Tests rely on this order for their expected lines.
    std::vector<StationUnit> Units()
    {
        StationUnit a{"/dev/ttyUSB0", {}};
        StationUnit b{"COM7", {}};
        b.m_Adapter.m_Name = "USB Serial Port (COM7)";
        // The single backslash in this id is what makes the JSON test see an escaped one,
        // "USB\\VID_0403&PID_6001".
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
    // The input is a std::string because one case holds a NUL byte, which a C string would end at;
    // the expected text has it escaped and so can stay a plain pointer. Literals are split after a
    // hex escape when the next character is itself a hex digit, as in "\x9f" "e", or the escape
    // would swallow it.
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
    // A leap day in a century year, which exists because 2000 is divisible by 400; the 7 ms also
    // show that milliseconds are padded to three digits.
    EXPECT_EQ(IsoTime(951782400007LL), "2000-02-29T00:00:00.007Z");
}

TEST_F(CliStationOutput, EventLinesCarryTimeAndPortAndTheSummaryIsATable)
{
    // The event lines go to one file and the table to the other, so each sink's output can be
    // compared whole even though both receive the same results.
    EventLinesSink out(m_Err, Units());
    SummaryTableSink table(m_Out, Units());
    out.Text("Firmware version  =  1.0");
    out.Waiting(At(0, 1));
    out.Identified(At(1, 1), "VE4/8-2.11-2560");
    // Twelve pages go in, but the expected text names only pages 1, 10 and 12, so a log file does
    // not get a line for each page.
    for (int page = 1; page <= 12; ++page)
        out.Page(At(1, 1), page, 12, 1);
    // Page 12 again with send number 2: a page sent again gets its own line, even though page 12
    // has just been named.
    out.Page(At(1, 1), 12, 12, 2);
    UnitResult ok;
    ok.m_Ok = true;
    ok.m_Message = "Corvane Qd Interface firmware successfully updated";
    ok.m_Page = ok.m_Pages = ok.m_PagesAccepted = 12;
    // Rounds up to "3.5 s" in both outputs.
    ok.m_ElapsedMs = 3456;
    // The message has a second paragraph on purpose: both sinks print the first sentence and leave
    // out "Firmware update terminated.".
    const UnitResult failed =
        Failed(10, "No response from the Corvane Qd Interface.\n\nFirmware update terminated.", 3, 12, 2);
    // The casts give the list one element type, without which it could not be deduced. COM7's
    // result goes in first: the event lines keep that order, while the table puts /dev/ttyUSB0
    // first, by slot.
    for (StationSink* sink : {static_cast<StationSink*>(&out), static_cast<StationSink*>(&table)}) {
        sink->Result(At(1, 1), ok);
        sink->Result(At(0, 1), failed);
    }
    // The table tallies the results it was given, and the caller hands that tally back to Summary
    // for the last line.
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
    // The messages do not fit beside their rows in 80 columns: each goes
    // under its row.
    EXPECT_EQ(ReadAll(m_Out),
              "PORT          UNIT  RESULT     PAGES  TIME   RESENDS\n"
              "/dev/ttyUSB0  1     failed 10  2/12   5.0 s        0\n"
              "    No response from the Corvane Qd Interface. (at page 3 of 12)\n"
              "COM7          1     updated    12/12  3.5 s        0\n"
              "    USB Serial Port (COM7)\n"
              "Updated: 1   Failed: 1\n");
}

TEST_F(CliStationOutput, LiveLinesRedrawInPlaceAtMostTenTimesASecond)
{
    LiveLinesSink out(m_Err, Units(), 100);
    out.Waiting(At(0, 1));            // a new state: drawn at once
    out.StillWaiting(At(0, 1), 1000); // within 100 ms of the last drawing: not drawn
    // Exactly 100 ms after the last drawing, so this also fixes the boundary: a full interval is
    // enough to draw again.
    m_Clock.Advance(100);
    out.StillWaiting(At(0, 1), 2000); // drawn
    out.Page(At(1, 1), 1, 3, 1);
    // Page 1 goes out at tick 1100 and is accepted at tick 1200: one page in 100 ms, the 10.0
    // pages/s expected below.
    m_Clock.Advance(100);
    out.PageAccepted(At(1, 1), 1, 3);
    out.Page(At(1, 1), 2, 3, 1);
    const std::string err = ReadAll(m_Err);
    // Each line starts with a carriage return and an erase of the whole line, so nothing of a
    // longer earlier text remains. The first drawing already shows both ports, with "starting" for
    // the one that had no event yet.
    const std::string first = "\r\x1b[2K/dev/ttyUSB0                          waiting for Reset\n"
                              "\r\x1b[2KCOM7          USB Serial Port (COM7)  starting\n";
    // Fatal on a mismatch, because the next check cuts err at first.size(), which throws if the
    // output is shorter than that.
    ASSERT_EQ(err.substr(0, first.size()), first) << err;
    // The cursor climbs two lines, one per port, before anything is rewritten. The 2000 ms passed
    // to the second StillWaiting read as 0:02.
    const std::string second = "\x1b[2A\r\x1b[2K/dev/ttyUSB0                          waiting for Reset 0:02\n";
    EXPECT_EQ(err.substr(first.size(), second.size()), second) << err;
    EXPECT_NE(err.find("COM7          USB Serial Port (COM7)  page 2 of 3  10.0 pages/s\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("0:01"), std::string::npos) << "drawn sooner than 100 ms after the last";
}

TEST_F(CliStationOutput, JsonResultCarriesTheAdapterAndTheSummaryHasNoPort)
{
    JsonLinesSink out(m_Out, Units());
    out.Text("not shown");
    // The expected line carries page 4, pages 9 and send 3; the last argument does not appear in
    // it.
    out.Resend(At(1, 2), 4, 9, 3, 0x40);
    out.Page(At(1, 2), 4, 9, 3); // the page sent again: its event was the resend
    // "page" is where the unit stopped, 4, and "pages_sent" comes from the accepted count, 3. The
    // resends do not add to either.
    out.Result(At(1, 2), Failed(13, "Invalid ready response from the Corvane Qd Interface.", 4, 9, 3));
    // A port without a unit is reported as a "note" event, not as a result, so it adds nothing to
    // the failures.
    out.Idle(At(0, 1)); // no unit came to this port
    // The counts are in the order updated, failed. The event has no port because it speaks for the
    // whole station.
    out.Summary(FixedNow(), StationCounts{0, 1}, true);
    EXPECT_EQ(ReadAll(m_Err), "");
    EXPECT_EQ(ReadAll(m_Out),
              "{\"event\":\"resend\",\"port\":\"COM7\",\"time\":\"2026-12-14T10:20:00.123Z\",\"unit\":2,\"page\":4,"
              "\"pages\":9,\"send\":3}\n"
              "{\"event\":\"result\",\"port\":\"COM7\",\"time\":\"2026-12-14T10:20:00.123Z\",\"unit\":2,\"ok\":false,"
              "\"exit_code\":13,\"message\":\"Invalid ready response from the Corvane Qd Interface.\",\"page\":4,"
              "\"pages\":9,\"pages_sent\":3,\"elapsed_ms\":5012,\"adapter\":{\"name\":\"USB Serial Port (COM7)\","
              "\"hardware_id\":\"USB\\\\VID_0403&PID_6001\"}}\n"
              "{\"event\":\"note\",\"port\":\"/dev/ttyUSB0\",\"time\":\"2026-12-14T10:20:00.123Z\",\"unit\":1,"
              "\"message\":\"no unit: the port stopped waiting for a boot loader\"}\n"
              "{\"event\":\"summary\",\"time\":\"2026-12-14T10:20:00.123Z\",\"updated\":0,\"failed\":1,"
              "\"interrupted\":true}\n");
}

namespace {

// "10:41:07": a moment on this computer's clock, as the operator reads it.
std::string ClockAt(long long unixMs)
{
    const std::time_t t = static_cast<std::time_t>(unixMs / 1000);
    char b[16];
    // Uses the local time zone, so the expected text has to be computed here: a fixed one would
    // match only on computers in one zone.
    std::strftime(b, sizeof b, "%H:%M:%S", std::localtime(&t));
    return b;
}

// Columns a line takes on a terminal: one per UTF-8 character.
size_t ColumnsOf(const std::string& line)
{
    // Bytes of the form 10xxxxxx continue a character and are not counted, so the ellipsis E2 80
    // A6 takes one column. Double-width characters would count as one too; the texts in these
    // tests have none.
    size_t n = 0;
    for (char c : line)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// The lines of the last drawing of `ports` live lines, without their escapes.
std::vector<std::string> LastDrawing(const std::string& err, size_t ports)
{
    std::vector<std::string> lines;
    // Every drawn line begins with this sequence, so each match is one line. The climb that may
    // stand before it lies outside the cut, which runs only to the line feed.
    for (size_t at = err.find("\r\x1b[2K"); at != std::string::npos; at = err.find("\r\x1b[2K", at + 1)) {
        // Skips the five bytes of the sequence: the carriage return, the escape, '[', '2' and 'K'.
        const size_t from = at + 5;
        // Without a line feed the length becomes huge and substr stops at the end of the text, so
        // an unended last line is still returned.
        lines.push_back(err.substr(from, err.find('\n', from) - from));
    }
    // A drawing always writes one line per port, so the last `ports` lines are the last drawing.
    // With fewer lines all are returned, and a caller that indexes the result needs at least one
    // drawing before it.
    if (lines.size() > ports)
        lines.erase(lines.begin(), lines.end() - static_cast<long>(ports));
    return lines;
}

// The successful counterpart of Failed(): three pages, all accepted. The exit code keeps its
// default, which the JSON case below expects to be 0.
UnitResult UpdatedAfter(uint32_t elapsedMs)
{
    UnitResult r;
    r.m_Ok = true;
    r.m_Message = "Corvane Qd Interface firmware successfully updated";
    r.m_Page = r.m_Pages = r.m_PagesAccepted = 3;
    r.m_ElapsedMs = elapsedMs;
    return r;
}

// 62 characters, too long for a column at 80, with the part that tells two adapters apart near its
// end. This is why shortening takes the middle out.
const char* const BY_ID = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";

} // namespace

// A station's port keeps its tally on its line while the next unit runs; a
// port that had no unit says so.
TEST_F(CliStationOutput, LiveLinesKeepEachPortsTallyWhileTheNextUnitRuns)
{
    // Wide enough for the whole tally with the last result and its time; the test at 80 columns
    // covers what is dropped. The ticks never advance here, so every expected line also depends on
    // a new state being drawn without waiting for the 100 ms.
    LiveLinesSink out(m_Err, Units(), 120);
    out.Waiting(At(0, 1));
    out.Waiting(At(1, 1));
    out.Result(At(0, 1), UpdatedAfter(20900));
    const std::string stamp = ClockAt(FixedNow());
    EXPECT_EQ(LastDrawing(ReadAll(m_Err), 2)[0], "/dev/ttyUSB0                          updated")
        << "the result itself is shown until the next unit";

    out.Waiting(At(0, 2));
    EXPECT_EQ(LastDrawing(ReadAll(m_Err), 2)[0], "/dev/ttyUSB0                          #2 waiting for Reset  "
                                                 "updated 1, failed 0, last: updated 20.9 s at " + stamp);
    // The failure raises its own count and replaces the "last" part, while the earlier success
    // stays in "updated 1".
    out.Result(At(0, 2), Failed(10, "No response from the Corvane Qd Interface.\n\nFirmware update terminated.", 3, 3, 2));
    out.Waiting(At(0, 3));
    out.Page(At(0, 3), 1, 3, 1);
    // COM7 never had a result, so its line ends at "no unit" and shows no tally.
    out.Idle(At(1, 1));
    const std::vector<std::string> lines = LastDrawing(ReadAll(m_Err), 2);
    EXPECT_EQ(lines[0], "/dev/ttyUSB0                          #3 page 1 of 3  "
                        "updated 1, failed 1, last: failed 10 at " + stamp);
    EXPECT_EQ(lines[1], "COM7          USB Serial Port (COM7)  no unit");
}

namespace {

// What a terminal shows after `bytes`, row by row: the live lines' escapes
// (\r, \n, ESC[nA up, ESC[2K the whole row, ESC[J the rest of the screen)
// applied as a terminal applies them.
std::vector<std::string> Screen(const std::string& bytes)
{
    std::vector<std::string> rows(1);
    size_t row = 0, col = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r') {
            col = 0;
        } else if (c == '\n') {
            col = 0;
            if (rows.size() <= ++row)
                rows.resize(row + 1);
        } else if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
            size_t j = i + 2, n = 0;
            for (; j < bytes.size() && bytes[j] >= '0' && bytes[j] <= '9'; ++j)
                n = n * 10 + static_cast<size_t>(bytes[j] - '0');
            if (bytes[j] == 'A')
                row -= std::min(row, std::max<size_t>(n, 1));
            else if (bytes[j] == 'K')
                rows[row].clear();
            else if (bytes[j] == 'J')
                rows.resize(row + 1), rows[row].erase(std::min(col, rows[row].size()));
            i = j;
        } else {
            std::string& r = rows[row];
            r.resize(std::max(r.size(), col), ' ');
            if (col < r.size())
                r[col] = c;
            else
                r += c;
            ++col;
        }
    }
    while (!rows.empty() && rows.back().empty())
        rows.pop_back();
    return rows;
}

} // namespace

// With --repeat each finished unit leaves a line of its own above the live
// lines, with its time, port, unit number, result, whole reason and page,
// wrapped within 80 columns; the live lines go on below and never draw over
// it, however often they are redrawn.
TEST_F(CliStationOutput, FinishedUnitsStayOnScreenAboveTheLiveLinesAtEightyColumns)
{
    LiveLinesSink out(m_Err, Units(), 80);
    out.ShowFinishedUnits(true);
    out.Waiting(At(0, 1));
    out.Waiting(At(1, 1));
    out.Result(At(0, 1), UpdatedAfter(20900));
    out.Waiting(At(0, 2));
    out.Page(At(1, 1), 101, 255, 1);
    out.Result(At(1, 1), Failed(14, "The serial port COM7 stopped working: the cable or USB adapter was unplugged, or "
                                    "the device was closed.\n\nFirmware update terminated.",
                                101, 255, 100));
    out.Waiting(At(1, 2));
    for (uint32_t second = 1; second <= 3; ++second) {
        m_Clock.Advance(1000);
        out.StillWaiting(At(0, 2), second * 1000);
        out.StillWaiting(At(1, 2), second * 1000);
    }
    out.Summary(FixedNow(), StationCounts{1, 1}, false);
    const std::vector<std::string> screen = Screen(ReadAll(m_Err));
    const std::string stamp = ClockAt(FixedNow());
    ASSERT_GE(screen.size(), 5u) << ReadAll(m_Err);
    EXPECT_EQ(screen[0], stamp + " /dev/ttyUSB0 unit 1 updated in 20.9 s");
    // The failed unit's line, then its reason's rest indented; the two live
    // lines below.
    std::string failed = screen[1];
    EXPECT_NE(failed.substr(0, 2), "  ");
    for (size_t row = 2; row + 2 < screen.size(); ++row) {
        EXPECT_EQ(screen[row].substr(0, 2), "  ") << "the reason goes on, indented";
        failed += " " + screen[row].substr(2);
    }
    EXPECT_EQ(failed, stamp + " COM7 unit 1 failed 14: The serial port COM7 stopped working: the cable or USB adapter "
                              "was unplugged, or the device was closed. (at page 101 of 255)");
    for (const std::string& row : screen)
        EXPECT_LE(ColumnsOf(row), 79u) << row;
    const std::string& first = screen[screen.size() - 2];
    const std::string& second = screen.back();
    EXPECT_EQ(first.rfind("/dev/ttyUSB0", 0), 0u) << first;
    EXPECT_NE(first.find("#2 waiting for Reset 0:03"), std::string::npos) << first;
    EXPECT_EQ(second.rfind("COM7", 0), 0u) << second;
    EXPECT_NE(second.find("#2 waiting for Reset 0:03  updated 0, failed 1"), std::string::npos) << second;

    // Without it (several named ports, one unit each) the live lines are all.
    std::fclose(m_Err);
    m_Err = std::tmpfile();
    LiveLinesSink plain(m_Err, Units(), 80);
    plain.Waiting(At(0, 1));
    plain.Result(At(0, 1), UpdatedAfter(20900));
    EXPECT_EQ(Screen(ReadAll(m_Err)).size(), 2u);
}

// A port that no unit has answered for a minute says so once, above the live
// lines and whole at 80 columns, and goes on waiting: its live line keeps
// counting, and nothing is counted as failed.
TEST_F(CliStationOutput, APortWithoutAnAnswerForAMinuteSaysWhatToLookAt)
{
    LiveLinesSink out(m_Err, Units(), 80);
    out.Waiting(At(0, 1));
    out.Waiting(At(1, 1));
    for (uint32_t second = 1; second <= 62; ++second) {
        m_Clock.Advance(1000);
        out.StillWaiting(At(1, 1), second * 1000);
    }
    out.Summary(FixedNow(), StationCounts{}, false);
    const std::vector<std::string> screen = Screen(ReadAll(m_Err));
    ASSERT_EQ(screen.size(), 4u) << ReadAll(m_Err);
    EXPECT_EQ(screen[0] + " " + screen[1].substr(2),
              ClockAt(FixedNow()) + " COM7 No unit has answered for 1:00: is one connected and powered, and was Reset "
                                    "pressed?");
    for (const std::string& row : screen)
        EXPECT_LE(ColumnsOf(row), 79u) << row;
    EXPECT_EQ(screen[2], "/dev/ttyUSB0  waiting for Reset");
    EXPECT_NE(screen[3].find("waiting for Reset 1:02"), std::string::npos) << screen[3];
    EXPECT_EQ(screen[3].find("failed"), std::string::npos) << screen[3];

    // A new wait (the next unit) has a minute of its own again.
    out.Waiting(At(1, 2));
    out.StillWaiting(At(1, 2), 30000);
    out.Summary(FixedNow(), StationCounts{}, false);
    EXPECT_EQ(Screen(ReadAll(m_Err)).size(), 4u);
}

// At 80 columns every line fits: a long port name gives up its middle, the
// adapter its column, the last result's details their place, and the counts
// stay.
TEST_F(CliStationOutput, LiveLinesFitEightyColumns)
{
    StationUnit longName{BY_ID, {}};
    longName.m_Adapter.m_Name = "FT232R USB UART";
    std::vector<StationUnit> units = {longName, Units()[1]};
    LiveLinesSink out(m_Err, units, 80);
    out.Waiting(At(0, 1));
    out.Result(At(0, 1), UpdatedAfter(20900));
    out.Waiting(At(0, 2));
    std::vector<std::string> lines = LastDrawing(ReadAll(m_Err), 2);
    // The name keeps 14 characters at each end around the ellipsis, 29 columns instead of 62. The
    // adapter's column is gone for both ports, and the "last:" part no longer fits.
    EXPECT_EQ(lines[0], "/dev/serial/by\xe2\x80\xa6" "5BI-if00-port0  #2 waiting for Reset  updated 1, failed 0");
    out.Identified(At(0, 2), "VE4/8-2.11-2560");
    lines = LastDrawing(ReadAll(m_Err), 2);
    // This line is exactly 79 columns: 29 for the name, 27 for the state, 19 for the counts and
    // two gaps of 2. The full version would need 82, so its last four characters give way to an
    // ellipsis.
    EXPECT_EQ(lines[0], "/dev/serial/by\xe2\x80\xa6" "5BI-if00-port0  #2 boot loader VE4/8-2.11-\xe2\x80\xa6"
                        "  updated 1, failed 0")
        << "the state gives up its end before the counts do";
    // An accepted page gives the line a rate to show, and the three-digit pages with a send number
    // make the state about as long as it gets.
    out.Page(At(0, 2), 1, 255, 1);
    m_Clock.Advance(100);
    out.PageAccepted(At(0, 2), 1, 255);
    out.Page(At(0, 2), 123, 255, 5);
    out.Page(At(1, 1), 200, 255, 2);
    lines = LastDrawing(ReadAll(m_Err), 2);
    // rfind from position 0 can match only at the start, so this is a test for the prefix; what
    // follows the send number is left open apart from the counts.
    EXPECT_EQ(lines[0].rfind("/dev/serial/by\xe2\x80\xa6" "5BI-if00-port0  #2 page 123 of 255 (send 5)", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("updated 1, failed 0"), std::string::npos) << lines[0];
    const std::string all = ReadAll(m_Err);
    // Goes through every drawing, not just the last, since a line that was too long for a moment
    // would already have spoilt the screen.
    for (size_t at = all.find("\r\x1b[2K"); at != std::string::npos; at = all.find("\r\x1b[2K", at + 1)) {
        const std::string line = all.substr(at + 5, all.find('\n', at) - at - 5);
        // The limit is 79, not 80: a line that reached the last column could wrap, and the next
        // climb, which counts one row per port, would then stop too low.
        EXPECT_LE(ColumnsOf(line), 79u) << line;
    }
}

// The table fits 80 columns, shows each unit's resends, keeps the warning
// that the unit stays in its boot loader, numbers units as the events do and
// names a port that had no unit.
TEST_F(CliStationOutput, SummaryTableFitsEightyColumnsWithResendsAndWarnings)
{
    std::vector<StationUnit> units = {StationUnit{BY_ID, {}}, Units()[1], StationUnit{"/dev/ttyACM0", {}}};
    SummaryTableSink table(m_Out, units);
    // Here the text after the first line tells the operator what to do, so the table has to keep
    // it, unlike the closing "Firmware update terminated." of other failures.
    UnitResult interrupted = Failed(130,
                                    "Firmware update interrupted after 2 of 3 pages were accepted.\n"
                                    "The Corvane Qd Interface stays in its boot loader with incomplete firmware: run "
                                    "qd-update again and press its Reset button.",
                                    3, 3, 2);
    interrupted.m_Resends = 1;
    UnitResult resent = UpdatedAfter(2100);
    // Two digits, to check that the RESENDS column is aligned to the right.
    resent.m_Resends = 12;
    table.Result(At(0, 1), interrupted);
    table.Result(At(1, 1), resent);
    // A second unit on the same port gets its own row with the next unit number.
    table.Result(At(1, 2), UpdatedAfter(2000));
    table.Idle(At(2, 1));
    table.Summary(FixedNow(), table.Counts(), true);
    const std::string out = ReadAll(m_Out);
    // The "(at page 3 of 3)" goes after the message's first line, and the whole is then wrapped
    // with an indent of four. The first wrapped line is exactly 79 columns, so the "3)" moves to
    // the next. The idle port has "-" for its unit and is in neither total.
    EXPECT_EQ(out, "PORT                                  UNIT  RESULT      PAGES  TIME   RESENDS\n"
                   "/dev/serial/by-id\xe2\x80\xa6" "50285BI-if00-port0  1     failed 130  2/3    5.0 s        1\n"
                   "    Firmware update interrupted after 2 of 3 pages were accepted. (at page 3 of\n"
                   "    3) The Corvane Qd Interface stays in its boot loader with incomplete\n"
                   "    firmware: run qd-update again and press its Reset button.\n"
                   "COM7                                  1     updated     3/3    2.1 s       12\n"
                   "    USB Serial Port (COM7)\n"
                   "COM7                                  2     updated     3/3    2.0 s        0\n"
                   "    USB Serial Port (COM7)\n"
                   "/dev/ttyACM0                          -     no unit\n"
                   "Updated: 2   Failed: 1   (interrupted)\n");
    // Relies on the output ending with a line feed: each step starts one past the line feed it
    // found.
    for (size_t at = 0; at < out.size();) {
        const size_t end = out.find('\n', at);
        EXPECT_LE(ColumnsOf(out.substr(at, end - at)), 79u) << out.substr(at, end - at);
        at = end + 1;
    }
}

namespace {

// --port auto's ports as they arrive: one present at the start, one plugged
// in later with its adapter known, the first back on another device.
struct AutoArrival {
    // The port's lasting place in the station; the device name in `port` may change while the slot
    // stays the same.
    size_t slot;
    int unit;
    StationUnit port;
    PortArrival how;
};

// The third arrival takes slot 0 again as unit 2 under another device name, which is what makes it
// a return and not a third port. The adapter has no hardware id, so the JSON case also shows that
// unknown fields are left out.
std::vector<AutoArrival> AutoArrivals()
{
    StationUnit ftdi{"/dev/ttyUSB3", {}};
    ftdi.m_Adapter.m_Name = "FT232R USB UART";
    ftdi.m_Adapter.m_VendorId = "0403";
    ftdi.m_Adapter.m_ProductId = "6001";
    ftdi.m_Adapter.m_Serial = "A50285BI";
    return {
        {0, 1, {"/dev/ttyUSB0", {}}, PortArrival::Present},
        {1, 1, ftdi, PortArrival::PluggedIn},
        {0, 2, {"/dev/ttyUSB7", {}}, PortArrival::Back},
    };
}

} // namespace

// Every sink takes ports that arrive while the station runs: each event
// names the port as it is then, and a port back on another device keeps its
// place.
TEST_F(CliStationOutput, PortsAddedWhileTheStationRunsReachEverySink)
{
    // Must be the text of FixedNow(), which stamps every event and the summary.
    const char* const T = "2026-12-14T10:20:00.123Z";
    const std::string head = std::string("\"time\":\"") + T + "\",";
    const struct {
        const char* name;
        bool toOut; // stdout, else stderr
        // Makes the sink on the file it is given. Each starts with an empty port list, so whatever
        // it knows of a port comes from PortAdded.
        std::function<std::unique_ptr<StationSink>(std::FILE*)> make;
        std::string expected;
    } cases[] = {
        {"event lines", false, [](std::FILE* f) { return std::make_unique<EventLinesSink>(f, std::vector<StationUnit>{}); },
         std::string(T) + " /dev/ttyUSB0 adapter present\n" +
             T + " /dev/ttyUSB3 adapter plugged in {FT232R USB UART}\n" +
             T + " /dev/ttyUSB3 Press & release the Corvane Qd Reset button to start update.\n" +
             T + " /dev/ttyUSB0 The serial port /dev/ttyUSB0 stopped working. (at page 2 of 3) [exit 14]\n" +
             T + " /dev/ttyUSB7 #2 adapter plugged in again\n" +
             T + " /dev/ttyUSB7 #2 Corvane Qd Interface firmware successfully updated (3 pages, 20.9 s)\n"},
        {"JSON lines", true, [](std::FILE* f) { return std::make_unique<JsonLinesSink>(f, std::vector<StationUnit>{}); },
         "{\"event\":\"adapter\",\"port\":\"/dev/ttyUSB0\"," + head + "\"unit\":1,\"change\":\"present\"}\n"
         "{\"event\":\"adapter\",\"port\":\"/dev/ttyUSB3\"," + head + "\"unit\":1,\"change\":\"plugged_in\","
         "\"adapter\":{\"name\":\"FT232R USB UART\",\"vendor_id\":\"0403\",\"product_id\":\"6001\",\"serial\":\"A50285BI\"}}\n"
         "{\"event\":\"waiting\",\"port\":\"/dev/ttyUSB3\"," + head + "\"unit\":1}\n"
         "{\"event\":\"result\",\"port\":\"/dev/ttyUSB0\"," + head + "\"unit\":1,\"ok\":false,\"exit_code\":14,"
         "\"message\":\"The serial port /dev/ttyUSB0 stopped working.\",\"page\":2,\"pages\":3,\"pages_sent\":1,"
         "\"elapsed_ms\":5012}\n"
         "{\"event\":\"adapter\",\"port\":\"/dev/ttyUSB7\"," + head + "\"unit\":2,\"change\":\"back\"}\n"
         "{\"event\":\"result\",\"port\":\"/dev/ttyUSB7\"," + head + "\"unit\":2,\"ok\":true,\"exit_code\":0,"
         "\"message\":\"Corvane Qd Interface firmware successfully updated\",\"page\":3,\"pages\":3,\"pages_sent\":3,"
         "\"elapsed_ms\":20900}\n"
         "{\"event\":\"summary\"," + head + "\"updated\":1,\"failed\":1,\"interrupted\":false}\n"},
        // Each unit's row names the port it ran on; a port with no unit has
        // its row too.
        {"summary table", true,
         [](std::FILE* f) { return std::make_unique<SummaryTableSink>(f, std::vector<StationUnit>{}); },
         "PORT          UNIT  RESULT     PAGES  TIME    RESENDS\n"
         "/dev/ttyUSB0  1     failed 14  1/3    5.0 s         0\n"
         "    The serial port /dev/ttyUSB0 stopped working. (at page 2 of 3)\n"
         "/dev/ttyUSB7  2     updated    3/3    20.9 s        0\n"
         "/dev/ttyUSB3  -     no unit\n"
         "Updated: 1   Failed: 1\n"},
        // A new port grows a line: each drawing climbs the lines of the last,
        // and the columns are fitted to the ports there are.
        {"live lines", false, [](std::FILE* f) { return std::make_unique<LiveLinesSink>(f, std::vector<StationUnit>{}, 100); },
         "\r\x1b[2K/dev/ttyUSB0  starting\n"
         "\x1b[1A\r\x1b[2K/dev/ttyUSB0                   starting\n"
         "\r\x1b[2K/dev/ttyUSB3  FT232R USB UART  starting\n"
         "\x1b[2A\r\x1b[2K/dev/ttyUSB0                   starting\n"
         "\r\x1b[2K/dev/ttyUSB3  FT232R USB UART  waiting for Reset\n"
         "\x1b[2A\r\x1b[2K/dev/ttyUSB0                   FAILED: The serial port /dev/ttyUSB0 stopped working. (at page 2 of\xe2\x80\xa6\n"
         "\r\x1b[2K/dev/ttyUSB3  FT232R USB UART  waiting for Reset\n"
         "\x1b[2A\r\x1b[2K/dev/ttyUSB7                   FAILED: The serial port /dev/ttyUSB0 stopped working. (at page 2 of\xe2\x80\xa6\n"
         "\r\x1b[2K/dev/ttyUSB3  FT232R USB UART  waiting for Reset\n"
         "\x1b[2A\r\x1b[2K/dev/ttyUSB7                   #2 updated\n"
         "\r\x1b[2K/dev/ttyUSB3  FT232R USB UART  waiting for Reset\n"
         "\x1b[2A\r\x1b[2K/dev/ttyUSB7                   #2 updated\n"
         "\r\x1b[2K/dev/ttyUSB3  FT232R USB UART  waiting for Reset\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh file for each sink, so that its output can be compared from the first byte.
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        std::unique_ptr<StationSink> sink = c.make(file);
        const std::vector<AutoArrival> arrivals = AutoArrivals();
        // Only the first two arrive now; the return waits until unit 1 has failed on the old
        // device.
        for (size_t k = 0; k < 2; ++k)
            sink->PortAdded(At(arrivals[k].slot, arrivals[k].unit), arrivals[k].port, arrivals[k].how);
        sink->Waiting(At(1, 1));
        // The live line keeps this message after the port is back as /dev/ttyUSB7, until unit 2
        // has a state of its own.
        sink->Result(At(0, 1), Failed(14, "The serial port /dev/ttyUSB0 stopped working.", 2, 3, 1));
        // Has to come after unit 1's result: the table's row for unit 1 must still say
        // /dev/ttyUSB0, and only unit 2's row /dev/ttyUSB7.
        sink->PortAdded(At(arrivals[2].slot, arrivals[2].unit), arrivals[2].port, arrivals[2].how);
        sink->Result(At(0, 2), UpdatedAfter(20900));
        // These totals are passed in by hand and must agree with the two results above. For the
        // live lines this call draws once more, which is why their expected text ends with the
        // same drawing twice: seven calls, seven drawings.
        sink->Summary(FixedNow(), StationCounts{1, 1}, false);
        EXPECT_EQ(ReadAll(file), c.expected);
        std::fclose(file);
    }
}

// --port auto that never found an adapter has no table, only its totals.
TEST_F(CliStationOutput, AStationThatFoundNoAdapterEndsWithItsTotalsAlone)
{
    // With no ports and no results there is no header row either, so the output is the totals line
    // alone.
    SummaryTableSink table(m_Out, {});
    table.Summary(FixedNow(), StationCounts{}, true);
    EXPECT_EQ(ReadAll(m_Out), "Updated: 0   Failed: 0   (interrupted)\n");
}
