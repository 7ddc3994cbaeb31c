#include "station/exit_codes.h"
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

Captured Report(const std::string& log, std::optional<int64_t> since, bool csv)
{
    char* outText = nullptr;
    char* errText = nullptr;
    size_t outSize = 0, errSize = 0;
    std::FILE* out = open_memstream(&outText, &outSize);
    std::FILE* err = open_memstream(&errText, &errSize);
    Captured c;
    c.code = qd::cli::RunReport(log, since, csv, out, err);
    std::fclose(out);
    std::fclose(err);
    c.out.assign(outText, outSize);
    c.err.assign(errText, errSize);
    std::free(outText);
    std::free(errText);
    return c;
}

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

    std::ofstream(log, std::ios::binary) << a << b << a.substr(0, 30);
    Captured c = Report(log, std::nullopt, false);
    EXPECT_EQ(c.code, qd::EXIT_OK);
    EXPECT_EQ(c.err, "qd-update: warning: " + log + ": the last line (3) was cut short and is skipped: it has no line "
                     "feed at its end\n");
    EXPECT_EQ(c.out.rfind("Units: 2   Updated: 1   Failed: 1\n", 0), 0u) << c.out;
    // A version with an escape sequence reaches the terminal escaped.
    EXPECT_NE(c.out.find("5.01\\x1b]0;x\\x07  1"), std::string::npos) << c.out;
    EXPECT_NE(c.out.find("10    1      No response from the Corvane Qd Interface.\n"), std::string::npos) << c.out;

    std::ofstream(log, std::ios::binary) << a << "garbage\n" << b;
    c = Report(log, std::nullopt, true);
    EXPECT_EQ(c.code, qd::EXIT_LOG_FILE);
    EXPECT_NE(c.err.find(log + ": line 2 is not a record and is skipped: not JSON"), std::string::npos) << c.err;
    EXPECT_EQ(std::count(c.out.begin(), c.out.end(), '\r'), 3) << c.out; // the header and two records

    // Nothing since a later day: the totals are zero, not an error.
    c = Report(log, 1797244092233 + 86400000, false);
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

    c = Report(dir.Path().string(), std::nullopt, false);
    EXPECT_EQ(c.code, qd::EXIT_LOG_FILE);
    EXPECT_TRUE(c.out.empty());
}
