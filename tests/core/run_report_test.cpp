// The run log read piece by piece, the records of an earlier release, and
// what --report takes and shows: times, filters, the failed units' lines,
// the result's sentence in CSV, and labels.
#include "core/run_log.h"
#include "core/run_report.h"
#include "core/utc_time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

using qd::RunRecord;

namespace {

// Reads the file's bytes as they are. A file that cannot be opened gives an empty text, not an
// exception, so the caller has to check for that.
std::string ReleaseLogText(const std::string& path)
{
    // Binary mode keeps the line ends untouched on every platform; the release's first line is
    // later compared byte for byte with a newly formatted one.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A record of a unit that took one second and ended at endMs. The result decides exit code and
// message together, so two failed units from here differ only in time, port and label unless the
// test changes more.
RunRecord ReportUnit(int64_t endMs, bool ok, const std::string& port, const std::string& label = "")
{
    RunRecord r;
    r.m_Port = port;
    r.m_Ok = ok;
    r.m_ExitCode = ok ? 0 : 11;
    r.m_Message = ok ? "Corvane Qd Interface firmware successfully updated" : "Invalid version response";
    r.m_Label = label;
    r.m_Host = "h";
    r.m_Program = "qd-update";
    r.m_ProgramVersion = "2.0.0.41";
    r.m_StartMs = endMs - 1000;
    r.m_EndMs = endMs;
    return r;
}

// Every entry of a log read in pieces of `piece` bytes.
struct Read {
    std::vector<RunRecord> records;
    // Line numbers counted from 1, in file order; reasons holds the matching texts at the same
    // indexes.
    std::vector<size_t> damaged;
    std::vector<std::string> reasons;
    // The number of the torn last line, or 0 for none, which no real line can have.
    size_t torn = 0;
};
// Plays the part of a file that gives at most `piece` bytes per read, then sorts the reader's
// entries by kind. The callback holds references to text, piece and at, so all three must outlive
// the reader.
Read ReadInPieces(const std::string& text, size_t piece)
{
    size_t at = 0;
    qd::RunLogReader reader([&](char* buffer, size_t capacity) -> long long {
        // The smallest of the three keeps the copy inside both the reader's buffer and the text.
        // Once at reaches the end, n is 0, and that is how the reader learns there is no more.
        const size_t n = std::min({piece, capacity, text.size() - at});
        std::copy_n(text.data() + at, n, buffer);
        at += n;
        return static_cast<long long>(n);
    });
    Read r;
    qd::RunLogReader::Entry e;
    while (reader.Next(&e)) {
        if (e.m_Kind == qd::RunLogReader::Entry::Kind::Record)
            r.records.push_back(e.m_Record);
        else if (e.m_Kind == qd::RunLogReader::Entry::Kind::Damaged) {
            r.damaged.push_back(e.m_Problem.m_Line);
            r.reasons.push_back(e.m_Problem.m_Reason);
        } else
            r.torn = e.m_Problem.m_Line;
    }
    return r;
}

// Starts with a blank line, while a hint is joined to its sentence by a single line end. The
// ResultSentence checks below depend on that difference.
const std::string SUPPORT_BLOCK = "\n\nFirmware update terminated.\n\nIf some of the hex file was transferred, the "
                                  "firmware in the Corvane Qd Interface may be corrupt.\n\nYou should retry the "
                                  "firmware update procedure.";

} // namespace

TEST(RunLogRelease, ALogWrittenByTheCurrentReleaseStillReads)
{
    // Three lines as release 2.0.0.41 wrote them (qd-update and the station).
    const std::string text = ReleaseLogText(std::string(QD_TEST_FIXTURES) + "/run_log/release-2.0.0.41.log");
    ASSERT_FALSE(text.empty());
    const qd::RunLogContent log = qd::ParseRunLog(text);
    // Stops the test here on a wrong count, since the lines below index the records directly.
    ASSERT_EQ(log.m_Records.size(), 3u);
    EXPECT_TRUE(log.m_Damaged.empty());
    EXPECT_FALSE(log.m_TornLastLine);
    const RunRecord& a = log.m_Records[0];
    EXPECT_EQ(a.m_Port, "/dev/ttyUSB0");
    EXPECT_EQ(a.m_ExitCode, 11);
    EXPECT_EQ(a.m_Adapter.m_Serial, "A10K3XYZ");
    EXPECT_EQ(a.m_FirmwareVersion, "5.01");
    // Fields the release did not write are simply absent.
    EXPECT_EQ(a.m_Label, "");
    EXPECT_EQ(a.m_Expected, "");
    EXPECT_FALSE(a.m_Byte);
    EXPECT_EQ(log.m_Records[1].m_Program, "station");
    EXPECT_EQ(log.m_Records[1].m_LoaderVersion, "VE4/8-2.11-2560");
    // Written again, a record of the release is the same line.
    EXPECT_EQ(qd::FormatRunRecord(a), text.substr(0, text.find('\n') + 1));
}

TEST(RunLogRelease, TheNewFieldsReadBackAndAreLeftOutWhenUnknown)
{
    RunRecord r = ReportUnit(1797244092233, false, "/dev/ttyUSB0", "SN-0042");
    r.m_Reply = "VE4/8-2.10-2560";
    r.m_Expected = "VE4/8-2.11-2560";
    r.m_Byte = 13;
    const std::string line = qd::FormatRunRecord(r);
    // Pins the order of the new keys as well as their values.
    EXPECT_NE(line.find(R"("label":"SN-0042","reply":"VE4/8-2.10-2560","expected":"VE4/8-2.11-2560","byte":13)"),
              std::string::npos)
        << line;
    // The line still carries its line end here, so the parser has to accept a record with it.
    EXPECT_EQ(qd::ParseRunRecord(line), r);
    r.m_Reply = std::string(64, 'x');
    r.m_ReplyCut = true;
    EXPECT_EQ(qd::ParseRunRecord(qd::FormatRunRecord(r)), r);
    // An empty reply is still a reply: the unit sent 0x0D at once.
    r.m_Reply.clear();
    r.m_ReplyCut = false;
    // An empty m_Reply can mean an empty reply or none at all. Here m_Expected is set and the key
    // is written; in the plain record below both are empty and neither key appears.
    EXPECT_NE(qd::FormatRunRecord(r).find(R"("reply":"","expected")"), std::string::npos);

    const std::string plain = qd::FormatRunRecord(ReportUnit(1797244092233, true, "COM5"));
    // The quotes around the key keep "reply" from matching inside "reply_cut", or a word inside a
    // value.
    for (const char* absent : {"label", "reply", "expected", "reply_cut", "byte"})
        EXPECT_EQ(plain.find(std::string("\"") + absent + "\""), std::string::npos) << absent;

    // Refused: what would not read back the same once written again.
    auto with = [&line](const std::string& from, const std::string& to) {
        std::string s = line;
        // If `from` is not in the line, find gives npos and replace throws, so a changed format
        // cannot leave a case testing the unaltered line.
        return s.replace(s.find(from), from.size(), to);
    };
    // Each line differs from the good one in a single place and is paired with words its reason
    // must contain. An empty "expected" is refused just like a missing one.
    const std::pair<std::string, const char*> BAD[] = {
        {with("\"byte\":13", "\"byte\":\"13\""), "byte"},
        {with(",\"expected\":\"VE4/8-2.11-2560\"", ""), "go together"},
        {with("\"reply\":\"VE4/8-2.10-2560\",", ""), "go together"},
        {with("\"expected\":\"VE4/8-2.11-2560\"", "\"expected\":\"\""), "go together"},
        {with("\"label\":\"SN-0042\"", "\"label\":42"), "label"},
    };
    for (const auto& [bad, reason] : BAD) {
        std::string why;
        EXPECT_FALSE(qd::ParseRunRecord(bad, &why)) << bad;
        EXPECT_NE(why.find(reason), std::string::npos) << why;
    }
}

TEST(RunLogReader, PiecesGiveWhatTheWholeGivesAndLongLinesAreSkipped)
{
    const std::string a = qd::FormatRunRecord(ReportUnit(1797244092233, true, "COM5"));
    const std::string b = qd::FormatRunRecord(ReportUnit(1797244099000, false, "COM6"));
    // Ten bytes over the limit and without a line end, so each case decides whether the line is
    // ever closed.
    const std::string huge(qd::MAX_RUN_LOG_LINE + 10, 'j');
    struct Case {
        const char* name;
        std::string text;
        size_t records;
        std::vector<size_t> damaged;
        size_t torn;
    };
    const Case CASES[] = {
        {"damaged in the middle", a + "garbage\n" + b + "{\"x\":1}\n" + a, 3, {2, 4}, 0},
        {"torn last line", a + b.substr(0, 40), 1, {}, 2},
        {"last line not JSON", a + "{\"start\":\n", 1, {}, 2},
        {"a line too long to hold, then a record", a + huge + "\n" + b, 2, {2}, 0},
        {"a line too long and never ended", a + huge, 1, {}, 2},
        {"junk lines only", std::string("x\ny\n\nz\n"), 0, {1, 2, 3}, 4},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        // One byte splits every line at every place, 7 bytes cut across the line ends at shifting
        // offsets, and 65536 bytes bring a short log in one read.
        for (size_t piece : {size_t{1}, size_t{7}, size_t{65536}}) {
            // Leaves out only the two cases with the overlong line, which would take over a
            // million reads of one byte.
            if (piece == 1 && c.text.size() > 100000)
                continue;
            SCOPED_TRACE(piece);
            const Read r = ReadInPieces(c.text, piece);
            EXPECT_EQ(r.records.size(), c.records);
            EXPECT_EQ(r.damaged, c.damaged);
            EXPECT_EQ(r.torn, c.torn);
        }
    }
    // Counts alone would not show whether the record after the skipped line came through intact,
    // so its port and the reason are checked here.
    const Read longLine = ReadInPieces(a + huge + "\n" + b, 4096);
    ASSERT_EQ(longLine.reasons.size(), 1u);
    EXPECT_EQ(longLine.reasons[0], "it is longer than 1048576 bytes");
    ASSERT_EQ(longLine.records.size(), 2u);
    EXPECT_EQ(longLine.records[1].m_Port, "COM6");
}

TEST(RunReportTimes, SinceAndUntilTakeDaysMomentsAndSpansBack)
{
    // Now: 2026-12-14T10:28:07.221Z.
    const int64_t now = 1797244087221;
    const int64_t today = *qd::ParseUtcDate("2026-12-14");
    const int64_t day = 24LL * 3600 * 1000;
    struct Case {
        const char* text;
        int64_t since;
        int64_t until;
    };
    // The until bound is the first millisecond no longer taken. A day therefore ends at the next
    // midnight, and an exact moment ends 1 ms later so that a unit that ended right then is still
    // taken. A span back is a single point for both bounds: "30m" is 1797244087221 - 1800000 =
    // 1797242287221.
    const Case CASES[] = {
        {"2026-12-01", *qd::ParseUtcDate("2026-12-01"), *qd::ParseUtcDate("2026-12-02")},
        {"today", today, today + day},
        {"yesterday", today - day, today},
        {"7d", now - 7 * day, now - 7 * day},
        {"12h", now - 12 * 3600000LL, now - 12 * 3600000LL},
        {"30m", now - 30 * 60000LL, now - 30 * 60000LL},
        {"2026-12-14T10:00:00.000Z", today + 10 * 3600000LL, today + 10 * 3600000LL + 1},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.text);
        const auto when = qd::ParseReportWhen(c.text);
        // Must hold before *when is read below.
        ASSERT_TRUE(when);
        EXPECT_EQ(qd::SinceBound(*when, now), c.since);
        EXPECT_EQ(qd::UntilBound(*when, now), c.until);
    }
    // A span needs a count above zero and a known unit letter, words are matched in lower case
    // only, and a date must exist in the calendar. The last count is refused for its size,
    // although its roughly 8.6e15 ms would still fit in 64 bits.
    for (const char* bad : {"", "d", "7", "0d", "7w", "-7d", "7 d", "tomorrow", "Today", "2026-02-30", "99999999d"})
        EXPECT_FALSE(qd::ParseReportWhen(bad)) << bad;
}

TEST(RunReportFilter, TakesByEndTimeLabelAndFailure)
{
    const RunRecord early = ReportUnit(1000, true, "COM5", "SN-1");
    const RunRecord middle = ReportUnit(2000, false, "COM6", "SN-2");
    const RunRecord late = ReportUnit(3000, true, "COM5");
    struct Case {
        const char* name;
        qd::RecordFilter filter;
        std::vector<bool> takes; // early, middle, late
    };
    // The filter's values are, in order, since, until, label and failed only. Each unit started
    // 1000 ms before its end, so the bounds tell the two times apart: since 2000 takes the middle
    // unit, which started at 1000 and ended at 2000, and until 3000 leaves out the late one, which
    // started at 2000.
    const Case CASES[] = {
        {"all", {}, {true, true, true}},
        {"since", {2000, std::nullopt, std::nullopt, false}, {false, true, true}},
        {"until is before its bound", {std::nullopt, 3000, std::nullopt, false}, {true, true, false}},
        {"label", {std::nullopt, std::nullopt, "SN-2", false}, {false, true, false}},
        {"failed only", {std::nullopt, std::nullopt, std::nullopt, true}, {false, true, false}},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        // The outer parentheses keep the macro from splitting the braced list at its commas.
        EXPECT_EQ((std::vector<bool>{c.filter.Takes(early), c.filter.Takes(middle), c.filter.Takes(late)}), c.takes);
    }
}

TEST(RunReportRows, TheSentenceWithoutTheSupportTextAndTheFailedUnitsLine)
{
    const std::string sentence = "Invalid version response from the Corvane Qd Interface. (expected \"VE4/8-2.11-2560\", "
                                 "got \"VE4/8-2.10-2560\")";
    EXPECT_EQ(qd::ResultSentence(sentence + SUPPORT_BLOCK), sentence);
    // A hint after the sentence stays; a message without the block is as it was.
    EXPECT_EQ(qd::ResultSentence("The serial port COM5 stopped working.\nEvery page was accepted." + SUPPORT_BLOCK),
              "The serial port COM5 stopped working.\nEvery page was accepted.");
    EXPECT_EQ(qd::ResultSentence("Unable to open serial port COM9\nNo such port."),
              "Unable to open serial port COM9\nNo such port.");

    RunRecord r = ReportUnit(1797244092233, false, "/dev/ttyUSB1", "SN-0042");
    r.m_Message = sentence + SUPPORT_BLOCK;
    r.m_Unit = 2;
    // Page 0 is a real page and has to show as 0 in its column.
    r.m_Page = 0;
    // The rows line up under the heading; a longer port or label pushes
    // only its own row on.
    EXPECT_EQ(qd::FailedUnitsHeader(), "TIME                      PORT          LABEL     UNIT  EXIT  PAGE  REASON\n");
    // The port column is 14 wide, so the 12 characters of /dev/ttyUSB1 leave exactly the two
    // blanks between columns.
    EXPECT_EQ(qd::FailedUnitLine(r), "2026-12-14T10:28:12.233Z  /dev/ttyUSB1  SN-0042   2     11    0     " + sentence + "\n");
    r.m_Port = "/dev/serial/by-id/usb-FTDI_A50285BI-if00-port0";
    EXPECT_EQ(qd::FailedUnitLine(r), "2026-12-14T10:28:12.233Z  /dev/serial/by-id/usb-FTDI_A50285BI-if00-port0  SN-0042   2     "
                                     "11    0     " + sentence + "\n");
    r.m_Port = "/dev/ttyUSB1";
    // An empty label shows as "-", so the row keeps the same number of columns.
    r.m_Label.clear();
    // The line end inside the message has to become a blank, or one unit would take two rows.
    r.m_Message = "The serial port COM5 stopped working.\nEvery page was accepted.";
    EXPECT_EQ(qd::FailedUnitLine(r), "2026-12-14T10:28:12.233Z  /dev/ttyUSB1  -         2     11    0     The serial port COM5 "
                                     "stopped working. Every page was accepted.\n");

    // CSV: one physical line per failed record, and the new columns at the end.
    r.m_Message = sentence + SUPPORT_BLOCK;
    r.m_Label = "SN-0042";
    r.m_Reply = "VE4/8-2.10-2560";
    r.m_Expected = "VE4/8-2.11-2560";
    r.m_Byte = 13;
    r.m_Trace = "line 3.trace";
    const std::string row = qd::CsvRow(r);
    EXPECT_EQ(std::count(row.begin(), row.end(), '\n'), 1) << row;
    // The sentence holds a comma and quotes, so the field is quoted and its inner quotes are
    // doubled.
    EXPECT_NE(row.find(",\"Invalid version response from the Corvane Qd Interface. (expected \"\"VE4/8-2.11-2560\"\", "
                       "got \"\"VE4/8-2.10-2560\"\")\","),
              std::string::npos)
        << row;
    // A blank alone does not cause quoting, as the trace name shows. Rows end with CR LF.
    const std::string tail = ",SN-0042,VE4/8-2.10-2560,VE4/8-2.11-2560,13,line 3.trace\r\n";
    EXPECT_EQ(row.substr(row.size() - tail.size()), tail);
    const std::string header = qd::CsvHeader();
    // Starting from adapter_serial, the column just before the new ones, shows that they were
    // added after it and not in between.
    const std::string added = ",adapter_serial,label,reply,expected,byte,trace\r\n";
    EXPECT_EQ(header.substr(header.size() - added.size()), added);
}

TEST(RunReportTotals, ManyVersionsKeepTheirOrderOfFirstAppearance)
{
    qd::ReportTally tally;
    // Six units in four groups. The empty version is a group of its own in third place, and only
    // the two 4.99 units fail.
    const char* versions[] = {"5.01", "4.99", "5.01", "", "4.99", "6.0"};
    int64_t t = 1797244092233;
    for (const char* v : versions) {
        // The version is made a std::string so that the text is compared, not the pointers.
        RunRecord r = ReportUnit(t += 1000, std::string(v) != "4.99", "COM5");
        r.m_FirmwareVersion = v;
        tally.Add(r);
    }
    const qd::ReportTotals totals = tally.Totals();
    ASSERT_EQ(totals.m_Firmware.size(), 4u);
    EXPECT_EQ(totals.m_Firmware[0].m_Key, "5.01");
    EXPECT_EQ(totals.m_Firmware[0].m_Units, 2);
    EXPECT_EQ(totals.m_Firmware[1].m_Key, "4.99");
    EXPECT_EQ(totals.m_Firmware[1].m_Updated, 0);
    EXPECT_EQ(totals.m_Firmware[2].m_Key, "");
    EXPECT_EQ(totals.m_Firmware[3].m_Key, "6.0");
    // Both failures have the same exit code and message, so they count as one kind of failure with
    // two units.
    ASSERT_EQ(totals.m_Failures.size(), 1u);
    EXPECT_EQ(totals.m_Failures[0].m_Units, 2);
}

TEST(UnitLabel, IsCheckedLikeEveryOutsideText)
{
    // An empty problem means the label is accepted. The limit counts bytes, so 64 pass and 65 do
    // not. C2 9B is one control character in two bytes, which a check of single bytes below 0x20
    // would miss. Two literals are split in the middle because a hex escape would otherwise take
    // the following digit as its own.
    const std::pair<std::string, const char*> CASES[] = {
        {"SN-0042", ""},
        {"Ve4 Z\xC3\xBC" "8 #17", ""},
        {std::string(64, 'A'), ""},
        {"", "needs a text: the unit's label"},
        {std::string(65, 'A'), "is longer than 64 bytes"},
        {"SN\n42", "holds a control character"},
        {"SN\x1b[2J", "holds a control character"},
        {"SN\x7f", "holds a control character"},
        {"SN\xC2\x9B" "2J", "holds a control character"},
        {"SN\xFF", "is not UTF-8 text"},
    };
    for (const auto& [label, problem] : CASES)
        EXPECT_EQ(qd::LabelProblem(label), problem) << label;
}
