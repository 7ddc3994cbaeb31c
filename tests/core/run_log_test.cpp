/*
 * Checks how a unit's result is kept and counted: UTC times in milliseconds and JSON text at the
 * bottom, then a RunRecord written as one line of JSON, a whole log of such lines, and the totals
 * and CSV made from records. FullRecord, Updated and Failed build the records the later tests
 * share, so a value changed there also changes the text those tests expect. Formatters are checked
 * by exact text where the layout matters and by reading their output back where nothing may be
 * lost. Each test builds its own data, so they can run in any order.
 */
#include "core/json.h"
#include "core/run_log.h"
#include "core/run_report.h"
#include "core/utc_time.h"

#include <gtest/gtest.h>

#include <string>

using qd::RunRecord;

namespace {

// A failed run with the optional fields filled in, except the trace, which its own test adds.
// ALineThatIsNotARecordSaysWhy searches the formatted line for several of these values, such as
// unit 3, exit code 10 and the serial, so they must change together.
RunRecord FullRecord()
{
    RunRecord r;
    r.m_Port = "/dev/ttyUSB0";
    r.m_Unit = 3;
    r.m_Ok = false;
    r.m_ExitCode = 10;
    // The line feed and the quotes are here on purpose: the record must still fit on one line once
    // they are escaped.
    r.m_Message = "No response from the Corvane Qd Interface.\nCheck the cable, \"then\" retry.";
    r.m_Page = 4;
    r.m_Pages = 255;
    r.m_PagesSent = 3;
    r.m_Resends = 2;
    r.m_ElapsedMs = 5012;
    r.m_LoaderVersion = "QD-BL 1.3";
    r.m_Adapter.m_Name = "FT232R USB UART";
    r.m_Adapter.m_VendorId = "0403";
    r.m_Adapter.m_ProductId = "6001";
    r.m_Adapter.m_Serial = "A10K3XYZ";
    r.m_FirmwareVersion = "Version 5.01 \xC3\xA9t\xC3\xA9"; // UTF-8 passes as it is
    r.m_FirmwareFile = "fw/Qd_Interface.hex";
    r.m_HexSha256 = std::string(64, 'a');
    r.m_ImageSha256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    r.m_Host = "bench-2";
    r.m_Program = "qd-update";
    r.m_ProgramVersion = "2.0.0.41";
    r.m_StartMs = 1797244087221; // 2026-12-14T10:28:07.221Z
    // Start plus m_ElapsedMs: 1797244087221 + 5012 = 1797244092233.
    r.m_EndMs = 1797244092233;
    return r;
}

// A successful run that ends at endMs and began two seconds earlier. The exit code keeps its
// default, and an empty firmware leaves that field out of the written line.
RunRecord Updated(int64_t endMs, const std::string& firmware)
{
    RunRecord r;
    r.m_Port = "COM5";
    r.m_Ok = true;
    r.m_Message = "The Corvane Qd Interface was successfully updated.";
    r.m_Pages = r.m_PagesSent = 3;
    r.m_Host = "h";
    r.m_Program = "qd-update";
    r.m_ProgramVersion = "2.0.0.41";
    r.m_StartMs = endMs - 2000;
    r.m_EndMs = endMs;
    r.m_FirmwareVersion = firmware;
    return r;
}

// Built on Updated, so it carries firmware 5.01 and counts under it in the report. m_Ok and the
// exit code must both be set, because a record in which they disagree is refused when read.
RunRecord Failed(int64_t endMs, int code, const std::string& message)
{
    RunRecord r = Updated(endMs, "5.01");
    r.m_Ok = false;
    r.m_ExitCode = code;
    r.m_Message = message;
    return r;
}

} // namespace

TEST(UtcTime, FormatsAndParsesTheLogsTimes)
{
    EXPECT_EQ(qd::FormatUtcMs(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(qd::FormatUtcMs(1797244087221), "2026-12-14T10:28:07.221Z");
    // 951782400000 is midnight on 2000-02-29, so one millisecond less is still the 28th. One day
    // of 86400000 ms more gives 1 March.
    EXPECT_EQ(qd::FormatUtcMs(951782400000 - 1), "2000-02-28T23:59:59.999Z");
    EXPECT_EQ(qd::FormatUtcMs(951868800000), "2000-03-01T00:00:00.000Z"); // after 2000-02-29
    // Times before 1970 must round down: -1 is the last millisecond of the day before, not a
    // negative time within day 0.
    EXPECT_EQ(qd::FormatUtcMs(-1), "1969-12-31T23:59:59.999Z");
    for (int64_t t : {0LL, 1797244087221LL, 951782399999LL, 4102444800000LL, -1LL})
        EXPECT_EQ(qd::ParseUtcMs(qd::FormatUtcMs(t)), t);

    // A date alone means its midnight in UTC: 1797244087221 less the 37687221 ms of 10:28:07.221
    // is 1797206400000.
    EXPECT_EQ(qd::ParseUtcDate("2026-12-14"), 1797206400000);
    EXPECT_EQ(qd::ParseUtcDate("2024-02-29"), 1709164800000);
    for (const char* bad : {"2023-02-29", "2026-13-01", "2026-12-32", "2026-12-1", "2026/12/14", "2026-12-14x", ""})
        EXPECT_FALSE(qd::ParseUtcDate(bad)) << bad;
    // The form is strict: milliseconds, the T and the Z are all required, and hour 24 is refused.
    for (const char* bad : {"2026-12-14T10:28:07Z", "2026-12-14T24:00:00.000Z", "2026-12-14 10:28:07.221Z",
                            "2026-12-14T10:28:07.221"})
        EXPECT_FALSE(qd::ParseUtcMs(bad)) << bad;
}

TEST(Json, ReadsValuesAndRefusesWhatIsNotJson)
{
    const auto v = qd::ParseJson(R"( {"a":"x\u00e9\ud83d\ude00\n","b":[1,-2.5e3,true,null],"c":{"d":false},"n":12} )");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->String("a"), "x\xC3\xA9\xF0\x9F\x98\x80\n");
    EXPECT_EQ(v->Member("b")->Items().size(), 4u);
    EXPECT_EQ(v->Member("b")->Items()[1].Number(), -2500);
    EXPECT_EQ(v->Member("c")->Bool("d"), false);
    EXPECT_EQ(v->Integer("n"), 12);
    // A member of another type yields nothing; text is not converted to a number.
    EXPECT_FALSE(v->Integer("a"));

    // Among these are a trailing comma, text after the value, a leading zero, a raw control byte,
    // a cut UTF-8 sequence, a high surrogate with no partner, and a key given twice.
    const char* BAD[] = {"", "{", "{\"a\":1,}", "{\"a\":1}x", "[01]", "{\"a\":\"\x01\"}", "{\"a\":\"\xC3\"}",
                         "\"\\ud800\"", "{\"a\":1,\"a\":2}", "tru", "1.", "-", "\"\\q\""};
    for (const char* bad : BAD) {
        std::string why;
        EXPECT_FALSE(qd::ParseJson(bad, &why)) << bad;
        EXPECT_FALSE(why.empty()) << bad;
    }
    // The brackets balance, so nesting depth is the only ground for refusing this text.
    std::string deep(100, '[');
    EXPECT_FALSE(qd::ParseJson(deep + std::string(100, ']')));

    // Quoting: what is quoted reads back, controls and stray bytes escaped.
    EXPECT_EQ(qd::JsonQuote("a\"b\\c\nd\te\x7F"), "\"a\\\"b\\\\c\\nd\\u0009e\\u007f\"");
    // A byte that is not UTF-8 is a lone surrogate \udcNN, never the character
    // U+00NN that valid text may hold, and reads back as that byte.
    EXPECT_EQ(qd::JsonQuote("\xFF\xC3\xA9"), "\"\\udcff\xC3\xA9\"");
    // The literal before 2J is split because \x9b2 would otherwise be read as one hex escape. The
    // last name is six plain characters; its backslash is itself escaped, so it must not come back
    // as the byte E9.
    for (const std::string name : {"\xe9", "\xc3\xa9", "\xff\xfe", "csi \xc2\x9b" "2J", "\\udce9"}) {
        const auto back = qd::ParseJson(qd::JsonQuote(name));
        ASSERT_TRUE(back) << name;
        EXPECT_EQ(back->Text(), name);
    }
}

TEST(RunLog, ARecordIsOneLineThatReadsBackTheSame)
{
    const RunRecord full = FullRecord();
    const std::string line = qd::FormatRunRecord(full);
    ASSERT_EQ(line.back(), '\n');
    // The log is split at line feeds, so the only one allowed is the last character, even though
    // the message contains one.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    EXPECT_EQ(line.rfind("{\"start\":\"2026-12-14T10:28:07.221Z\",\"end\":\"2026-12-14T10:28:12.233Z\",", 0), 0u);
    EXPECT_NE(line.find(R"("adapter":{"name":"FT232R USB UART","vendor_id":"0403","product_id":"6001","serial":"A10K3XYZ"})"),
              std::string::npos);
    EXPECT_EQ(qd::ParseRunRecord(line), full);

    // A success without the optional fields writes none of them.
    const RunRecord plain = Updated(1797244092233, "");
    const std::string plainLine = qd::FormatRunRecord(plain);
    // The name is searched for with both its quotes, so "version" does not match inside
    // "program_version".
    for (const char* absent : {"resends", "version", "adapter", "firmware_version", "hex_sha256", "image_sha256"})
        EXPECT_EQ(plainLine.find(std::string("\"") + absent + "\""), std::string::npos) << absent;
    EXPECT_EQ(qd::ParseRunRecord(plainLine), plain);
    EXPECT_EQ(plainLine.find("\"trace\""), std::string::npos);

    // Where the unit's wire trace is: a field of its own, read back.
    RunRecord traced = full;
    traced.m_Trace = "/var/log/line 3/station.trace";
    const std::string tracedLine = qd::FormatRunRecord(traced);
    EXPECT_NE(tracedLine.find(R"("trace":"/var/log/line 3/station.trace")"), std::string::npos) << tracedLine;
    EXPECT_EQ(qd::ParseRunRecord(tracedLine), traced);
}

TEST(RunLog, ALineThatIsNotARecordSaysWhy)
{
    const std::string good = qd::FormatRunRecord(FullRecord());
    // Returns a copy of the good line with the first match of one piece replaced, so each case has
    // a single defect. If the piece is not there, replace throws std::out_of_range, and the
    // expectation before it names the piece.
    auto with = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        const size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return s.replace(at, from.size(), to);
    };
    // Each reason is a fragment that the explanation must contain. Setting ok to true clashes with
    // exit code 10, and an optional field may be absent but not null.
    const std::pair<std::string, const char*> CASES[] = {
        {"[1,2]", "not a JSON object"},
        {with("\"exit_code\":10,", ""), "exit_code"},
        {with("\"exit_code\":10", "\"exit_code\":\"10\""), "exit_code"},
        {with("\"unit\":3", "\"unit\":-3"), "unit"},
        {with("\"ok\":false", "\"ok\":true"), "disagree"},
        {with("2026-12-14T10:28:07.221Z", "yesterday"), "start"},
        {with(std::string(64, 'a'), std::string(64, 'A')), "SHA-256"},
        {with("\"serial\":\"A10K3XYZ\"", "\"serial\":7"), "serial"},
        {with("\"version\":\"QD-BL 1.3\"", "\"version\":null"), "version"},
        {good.substr(0, 40), "not JSON"},
    };
    for (const auto& [line, reason] : CASES) {
        SCOPED_TRACE(line);
        std::string why;
        EXPECT_FALSE(qd::ParseRunRecord(line, &why));
        EXPECT_NE(why.find(reason), std::string::npos) << why;
    }
}

// Only the last line can be torn: it has no line feed or is not JSON. A line that is JSON but not
// a record counts as damaged even at the end.
TEST(RunLog, ReadingSkipsATornLastLineAndReportsDamageElsewhere)
{
    const std::string a = qd::FormatRunRecord(FullRecord());
    const std::string b = qd::FormatRunRecord(Updated(1797244099000, "5.01"));

    struct Case {
        std::string text;
        size_t records;
        std::vector<size_t> damaged;
        size_t torn; // 0: none
    };
    const Case CASES[] = {
        {"", 0, {}, 0},
        {a + b, 2, {}, 0},
        {a + b.substr(0, 30), 1, {}, 2},                     // power cut during the write
        {a + b.substr(0, b.size() - 1), 1, {}, 2},           // everything but the line feed
        {a + "{\"start\":\n", 1, {}, 2},                     // a line feed, but not JSON
        {a + "{\"x\":1}\n", 1, {2}, 0},                      // JSON, but not a record: damaged, not torn
        {a + "garbage\n" + b, 2, {2}, 0},                    // damaged in the middle
        {a.substr(0, 20) + "\n" + b + "\n" + a, 2, {1, 3}, 0}, // an empty line is damaged too
        {a + "\r\n", 1, {}, 2},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.text);
        const qd::RunLogContent log = qd::ParseRunLog(c.text);
        EXPECT_EQ(log.m_Records.size(), c.records);
        std::vector<size_t> damaged;
        for (const auto& d : log.m_Damaged)
            damaged.push_back(d.m_Line);
        EXPECT_EQ(damaged, c.damaged);
        EXPECT_EQ(log.m_TornLastLine ? log.m_TornLastLine->m_Line : 0, c.torn);
    }
    const qd::RunLogProblem torn{7, "it has no line feed at its end"};
    EXPECT_EQ(qd::DescribeTornLine("units.log", torn),
              "warning: units.log: the last line (7) was cut short and is skipped: it has no line feed at its end");
}

TEST(RunReport, TotalsPerDayFirmwareAndFailure)
{
    // The two times are one millisecond apart, on either side of midnight UTC. Days are counted by
    // a run's end: Updated(day2) starts on the 13th but belongs to the 14th.
    const int64_t day1 = *qd::ParseUtcMs("2026-12-13T23:59:59.999Z");
    const int64_t day2 = *qd::ParseUtcMs("2026-12-14T00:00:00.000Z");
    // Deliberately out of date order, since the report must list the days in order.
    const std::vector<RunRecord> records = {
        Updated(day2, "5.01"),
        Failed(day1, 10, "No response from the Corvane Qd Interface.\nCheck the cable."),
        Updated(day1, "5.00"),
        Failed(day2 + 5000, 14, "The serial port COM5 stopped working."),
        Failed(day2 + 9000, 10, "No response from the Corvane Qd Interface."),
        Updated(day2 + 9999, ""),
    };
    const qd::ReportTotals t = qd::TotalRecords(records);
    EXPECT_EQ(t.m_Units, 6);
    EXPECT_EQ(t.m_Updated, 3);
    ASSERT_EQ(t.m_Days.size(), 2u);
    EXPECT_EQ(t.m_Days[0].m_Key, "2026-12-13");
    EXPECT_EQ(t.m_Days[0].m_Units, 2);
    EXPECT_EQ(t.m_Days[0].m_Updated, 1);
    EXPECT_EQ(t.m_Days[1].m_Units, 4);
    ASSERT_EQ(t.m_Failures.size(), 2u);
    EXPECT_EQ(t.m_Failures[0].m_Key, "10");
    EXPECT_EQ(t.m_Failures[0].m_Units, 2);
    // Only the first line of the message is shown, so the two failures with code 10 share one text
    // although one of them goes on to a second line.
    EXPECT_EQ(t.m_Failures[0].m_Text, "No response from the Corvane Qd Interface.");

    EXPECT_EQ(qd::FormatReport(t),
              "Units: 6   Updated: 3   Failed: 3\n"
              "\n"
              "DAY         UNITS  UPDATED  FAILED\n"
              "2026-12-13  2      1        1\n"
              "2026-12-14  4      2        2\n"
              "\n"
              "FIRMWARE   UNITS  UPDATED  FAILED\n"
              "5.01       4      1        3\n"
              "5.00       1      1        0\n"
              "(unknown)  1      1        0\n"
              "\n"
              "EXIT  UNITS  FAILURE\n"
              "10    2      No response from the Corvane Qd Interface.\n"
              "14    1      The serial port COM5 stopped working.\n");

    // --since takes the records that ended on that day or later.
    const auto since = qd::RecordsSince(records, qd::ParseUtcDate("2026-12-14"));
    // The bound is inclusive: the record ending exactly at midnight is among the four.
    EXPECT_EQ(since.size(), 4u);
    EXPECT_EQ(qd::RecordsSince(records, std::nullopt).size(), 6u);
    EXPECT_EQ(qd::FormatReport(qd::TotalRecords({})).rfind("Units: 0   Updated: 0   Failed: 0\n", 0), 0u);
}

TEST(RunReport, CsvQuotesAsRfc4180Says)
{
    RunRecord r = FullRecord();
    r.m_Port = "COM5";
    // A leading = would make a spreadsheet treat the cell as a formula, so the expected row has an
    // apostrophe before it. The field's inner quotes are doubled and the whole field is quoted.
    r.m_Host = "=HYPERLINK(\"x\")";
    r.m_Message = "one, two\n\"three\"";
    const std::string csv = qd::FormatRecordsCsv({r, Updated(1797244099000, "5.01")});
    const size_t headerEnd = csv.find("\r\n");
    ASSERT_NE(headerEnd, std::string::npos);
    EXPECT_EQ(csv.substr(0, 39), "start,end,host,program,program_version,");
    // The text between the first and second CRLF. The message's bare line feed does not end the
    // row.
    const std::string row = csv.substr(headerEnd + 2, csv.find("\r\n", headerEnd + 2) - headerEnd - 2);
    EXPECT_EQ(row.rfind("2026-12-14T10:28:07.221Z,2026-12-14T10:28:12.233Z,\"'=HYPERLINK(\"\"x\"\")\",qd-update,2.0.0.41,"
                        "COM5,3,false,10,\"one, two\n\"\"three\"\"\",4,255,3,2,5012,QD-BL 1.3,",
                        0),
              0u)
        << row;
    // The header, the record (its message's line feed is inside quotes), the plain record.
    size_t lines = 0;
    // Each search resumes two characters on, past the CRLF just found; without that step it would
    // find the same one for ever.
    for (size_t at = 0; (at = csv.find("\r\n", at)) != std::string::npos; at += 2)
        ++lines;
    EXPECT_EQ(lines, 3u);
    EXPECT_EQ(csv.substr(csv.size() - 2), "\r\n");
}
