/*
 * Checks the text, warnings and exit codes of qd::cli::RunReport against run logs that each test
 * writes into a scratch folder. Record builds the runs, qd::FormatRunRecord turns them into log
 * lines, and the tests add damaged or torn lines by hand. Report hands RunReport ready arguments,
 * while ReportOf goes through the option parser first, so its callers also cover the way from a
 * command line to a request. Both run inside Capture, which passes in-memory streams and returns
 * the exit code with both texts.
 */
#include "station/exit_codes.h"
#include "cli/options.h"
#include "cli/report_command.h"
#include "core/run_log.h"
#include "support/scratch_folder_posix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace {

struct Captured {
    int code = -1;
    std::string out;
    std::string err;
};

template <class Call>
Captured Capture(Call call)
{
    char* outText = nullptr;
    char* errText = nullptr;
    size_t outSize = 0, errSize = 0;
    std::FILE* out = open_memstream(&outText, &outSize);
    std::FILE* err = open_memstream(&errText, &errSize);
    Captured c;
    c.code = call(out, err);
    // open_memstream guarantees the text pointer and the size only after a flush or close, so both
    // streams are closed before the strings are built. The lengths come from the sizes, so a zero
    // byte in the output would be kept.
    std::fclose(out);
    std::fclose(err);
    c.out.assign(outText, outSize);
    c.err.assign(errText, errSize);
    // The buffers outlive their streams and are the caller's to free, once the strings hold their
    // copies.
    std::free(outText);
    std::free(errText);
    return c;
}

Captured Report(const std::string& log, std::optional<int64_t> since, bool csv)
{
    return Capture([&](std::FILE* out, std::FILE* err) { return qd::cli::RunReport(log, since, csv, out, err); });
}

// The report a command line asks for, at a fixed now (2026-12-15T12:00:00Z).
Captured ReportOf(const std::string& args)
{
    std::vector<std::string> words;
    // Splits at every single blank, with no quoting: "--report x.log --csv" gives three words, two
    // blanks in a row would give an empty word, and a path with a blank in it would fall apart. A
    // blank at the very end adds no word.
    for (size_t at = 0; at < args.size();) {
        const size_t blank = args.find(' ', at);
        words.push_back(args.substr(at, blank == std::string::npos ? std::string::npos : blank - at));
        at = blank == std::string::npos ? args.size() : blank + 1;
    }
    const auto parsed = qd::cli::ParseOptions(words);
    // EXPECT rather than ASSERT: gtest's ASSERT macros return without a value, which a function
    // returning Captured cannot do.
    EXPECT_TRUE(parsed.m_Ok) << parsed.m_Error;
    const qd::cli::ReportRequest request = qd::cli::ReportRequestOf(parsed.m_Options, 1797336000000);
    return Capture([&](std::FILE* out, std::FILE* err) { return qd::cli::RunReport(request, out, err); });
}

// A run of 5012 ms that ended at 2026-12-14T10:28:12.233Z. The failed form has a message of two
// lines, which lets a test see that the report's table keeps the first one only.
qd::RunRecord Record(bool ok, const std::string& firmware)
{
    qd::RunRecord r;
    r.m_Port = "COM5";
    r.m_Ok = ok;
    r.m_ExitCode = ok ? 0 : 10;
    r.m_Message = ok ? "updated" : "No response from the Corvane Qd Interface.\nCheck the cable.";
    r.m_FirmwareVersion = firmware;
    r.m_Host = "bench";
    r.m_Program = "qd-update";
    r.m_ProgramVersion = "2.0.0.41";
    r.m_StartMs = 1797244087221;
    r.m_EndMs = 1797244092233;
    return r;
}

} // namespace

TEST(ReportCommand, CountsTheGoodRecordsAndSaysWhatItSkipped)
{
    qdtest::ScratchFolder dir("qd-report");
    ASSERT_TRUE(dir.Made());
    const std::string log = (dir.Path() / "units.log").string();
    const std::string a = qd::FormatRunRecord(Record(true, "5.01"));
    const std::string b = qd::FormatRunRecord(Record(false, "5.01\x1b]0;x\x07"));

    // The third line is the first 30 characters of a record without a line feed, as a write broken
    // off would leave it. The stream is a temporary, closed at the end of this statement, so the
    // file is complete before Report reads it.
    std::ofstream(log, std::ios::binary) << a << b << a.substr(0, 30);
    Captured c = Report(log, std::nullopt, false);
    // A torn last line is a warning only and leaves the exit code alone, unlike the damaged line
    // in the middle further down.
    EXPECT_EQ(c.code, qd::EXIT_OK);
    EXPECT_EQ(c.err, "qd-update: warning: " + log + ": the last line (3) was cut short and is skipped: it has no line "
                     "feed at its end\n");
    // rfind with position 0 can match only at the start, so this asks whether the output begins
    // with the totals.
    EXPECT_EQ(c.out.rfind("Units: 2   Updated: 1   Failed: 1\n", 0), 0u) << c.out;
    // A version with an escape sequence reaches the terminal escaped.
    EXPECT_NE(c.out.find("5.01\\x1b]0;x\\x07  1"), std::string::npos) << c.out;
    EXPECT_NE(c.out.find("10    1      No response from the Corvane Qd Interface.\n"), std::string::npos) << c.out;

    // Opening without append empties the file first, so the torn line is gone. The bad line now
    // has its line feed and stands between two good records, which both still reach the CSV.
    std::ofstream(log, std::ios::binary) << a << "garbage\n" << b;
    c = Report(log, std::nullopt, true);
    EXPECT_EQ(c.code, qd::EXIT_LOG_FILE);
    EXPECT_NE(c.err.find(log + ": line 2 is not a record and is skipped: not JSON"), std::string::npos) << c.err;
    EXPECT_EQ(std::count(c.out.begin(), c.out.end(), '\r'), 3) << c.out; // the header and two records

    // Nothing since a later day: the totals are zero, not an error.
    c = Report(log, 1797244092233 + 86400000, false);
    // The limit is 24 hours after the end time both records share, so neither is counted.
    EXPECT_EQ(c.out.rfind("Units: 0   Updated: 0   Failed: 0\n", 0), 0u);
}

TEST(ReportCommand, ALogThatCannotBeReadIsAnError)
{
    qdtest::ScratchFolder dir("qd-report");
    ASSERT_TRUE(dir.Made());
    const std::string missing = (dir.Path() / "none.log").string();
    Captured c = Report(missing, std::nullopt, false);
    EXPECT_EQ(c.code, qd::EXIT_LOG_FILE);
    EXPECT_EQ(c.err, "qd-update: cannot read the log " + missing + " (No such file or directory).\n");
    EXPECT_TRUE(c.out.empty());

    // A folder in place of a log: only the code and the empty output are checked, not the wording
    // of the error.
    c = Report(dir.Path().string(), std::nullopt, false);
    EXPECT_EQ(c.code, qd::EXIT_LOG_FILE);
    EXPECT_TRUE(c.out.empty());
}

// Two stations' logs at once: merged by end time, selected by label and
// time, the failed units one by one, and a damaged line in the middle of one.
TEST(ReportCommand, SeveralLogsMergedByTimeWithTheFailedUnitsAndTheirLabels)
{
    qdtest::ScratchFolder dir("qd-report");
    ASSERT_TRUE(dir.Made());
    const std::string a = (dir.Path() / "bench-a.log").string();
    const std::string b = (dir.Path() / "bench-b.log").string();
    const std::string support = "\n\nFirmware update terminated.\n\nIf some of the hex file was transferred, the "
                                "firmware in the Corvane Qd Interface may be corrupt.";
    // Makes one log line; the end time is what the expected order and the time limits below rest
    // on, and the start is set 3 s before it.
    auto unit = [&](int64_t endMs, bool ok, const std::string& port, const std::string& label) {
        qd::RunRecord r = Record(ok, "5.01");
        r.m_Port = port;
        r.m_Label = label;
        r.m_EndMs = endMs;
        r.m_StartMs = endMs - 3000;
        if (!ok) {
            r.m_ExitCode = 11;
            r.m_Page = 0;
            r.m_Message = "Invalid version response from the Corvane Qd Interface. (expected \"VE4/8-2.11-2560\", got "
                          "\"VE4/8-2.10-2560\")" + support;
            r.m_Reply = "VE4/8-2.10-2560";
            r.m_Expected = "VE4/8-2.11-2560";
        }
        return qd::FormatRunRecord(r);
    };
    const int64_t day14 = 1797206400000; // 2026-12-14T00:00:00Z
    // By end time the units alternate between the files: SN-1 here, SN-2 in the other log, then
    // SN-3 here, SN-4 there and SN-5 here. Joining the files one after the other would therefore
    // give a wrong order.
    std::ofstream(a, std::ios::binary) << unit(day14 + 1000, true, "/dev/ttyUSB0", "SN-1")
                                       << unit(day14 + 86400000 + 3000, false, "/dev/ttyUSB1", "SN-3") << "garbage\n"
                                       << unit(day14 + 86400000 + 9000, true, "/dev/ttyUSB0", "SN-5");
    std::ofstream(b, std::ios::binary) << unit(day14 + 2000, false, "COM5", "SN-2")
                                       << unit(day14 + 86400000 + 5000, true, "COM5", "SN-4");

    Captured c = ReportOf("--report " + a + " " + b + " --failed");
    EXPECT_EQ(c.code, qd::EXIT_LOG_FILE) << "a damaged line is still exit 17";
    EXPECT_EQ(c.err, "qd-update: " + a + ": line 3 is not a record and is skipped: not JSON: not a JSON value at byte "
                     "1\n")
        << c.err;
    const std::string sentence = "Invalid version response from the Corvane Qd Interface. (expected \"VE4/8-2.11-2560\", "
                                 "got \"VE4/8-2.10-2560\")";
    // SN-2 comes first although its log is named second: it ended on the 14th, SN-3 on the 15th.
    // Each reason stops before the support text.
    EXPECT_EQ(c.out, "TIME                      PORT          LABEL     UNIT  EXIT  PAGE  REASON\n"
                     "2026-12-14T00:00:02.000Z  COM5          SN-2      1     11    0     " + sentence + "\n"
                     "2026-12-15T00:00:03.000Z  /dev/ttyUSB1  SN-3      1     11    0     " + sentence + "\n")
        << c.out;

    // Merged by time: the CSV rows come in the order of their end times.
    c = ReportOf("--report " + a + " " + b + " --csv");
    std::vector<std::string> labels;
    // Starts behind the header row and steps from one CR LF to the next. The last row needs its CR
    // LF too, as that brings `at` to the size and ends the loop.
    for (size_t at = c.out.find("\r\n") + 2; at < c.out.size(); at = c.out.find("\r\n", at) + 2) {
        const std::string row = c.out.substr(at, c.out.find("\r\n", at) - at);
        const size_t comma = row.find(",SN-");
        labels.push_back(row.substr(comma + 1, 4));
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"SN-1", "SN-2", "SN-3", "SN-4", "SN-5"})) << c.out;
    EXPECT_EQ(c.out.find("Firmware update terminated"), std::string::npos) << "the support text in a CSV cell";

    // By label, by relative days, by time.
    c = ReportOf("--report " + b + " " + a + " --label SN-4");
    EXPECT_EQ(c.out.rfind("Units: 1   Updated: 1   Failed: 0\n", 0), 0u) << c.out;
    // Now is the 15th, so yesterday is the 14th: SN-2, 2 s into that day, counts and SN-4 on the
    // 15th does not. --until therefore has to reach past the start of the day it names.
    c = ReportOf("--report " + b + " --since yesterday --until yesterday");
    EXPECT_EQ(c.code, qd::EXIT_OK);
    EXPECT_EQ(c.out.rfind("Units: 1   Updated: 0   Failed: 1\n", 0), 0u) << c.out;
    c = ReportOf("--report " + b + " " + a + " --since today");
    // SN-3, SN-4 and SN-5 ended on the 15th, and SN-3 is the failed one.
    EXPECT_EQ(c.out.rfind("Units: 3   Updated: 2   Failed: 1\n", 0), 0u) << c.out;
    c = ReportOf("--report " + b + " --since 2026-12-15T00:00:00.000Z --until 11h");
    EXPECT_EQ(c.out.rfind("Units: 1   Updated: 1   Failed: 0\n", 0), 0u) << c.out;

    // A log that cannot be read among others: no report at all.
    c = ReportOf("--report " + a + " " + (dir.Path() / "none.log").string());
    // The code is the same as for a damaged line; the empty output is what tells the two cases
    // apart.
    EXPECT_EQ(c.code, qd::EXIT_LOG_FILE);
    EXPECT_TRUE(c.out.empty());
}
