/*
 * Feeds argument lists to ParseOptions and texts to ParseSeconds, and compares what comes back
 * with tables of expected values. An accepted line is checked field by field through m_Options,
 * while a refused one must leave m_Ok false and carry a given text in m_Error. Tables that need no
 * blanks, control characters or empty arguments inside a value write the command line as one
 * string and cut it with Split; the others spell out the argument vector. The tests share no state
 * and can run in any order.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

#include <sstream>

using qd::cli::Command;
using qd::cli::ParseOptions;
using qd::cli::ParseSeconds;
using qd::cli::ProgressStyle;

namespace {

// Extraction with >> cuts at any whitespace and drops runs of it, so an argument made here can be
// neither empty nor hold a blank, tab or line break. An empty line gives an empty vector, which is
// how the "" row below tests a call without arguments. No program name is put in front: the first
// word is already an option.
std::vector<std::string> Split(const std::string& line)
{
    std::vector<std::string> args;
    std::istringstream in(line);
    for (std::string a; in >> a;)
        args.push_back(a);
    return args;
}

// One accepted command line and the options it must give. An option the line leaves out is
// expected at its default: empty port and firmware, no wait, remember true and progress Auto.
struct GoodCase {
    const char* args;
    Command command;
    const char* port;
    const char* firmware;
    int64_t waitMs; // -1: none
    bool remember;
    ProgressStyle progress;
};

// The rows mix short names, "--name value" and "--name=value", and put options in different
// orders. --help and --list-ports stand here without a port because only an update requires one,
// but a port given beside them is still kept.
const GoodCase GOOD[] = {
    {"--port /dev/ttyUSB0", Command::Update, "/dev/ttyUSB0", "", -1, true, ProgressStyle::Auto},
    {"-p COM3 -f fw/Qd_Interface.txt", Command::Update, "COM3", "fw/Qd_Interface.txt", -1, true, ProgressStyle::Auto},
    {"--port=COM3 --firmware=a.hex --wait=2.5", Command::Update, "COM3", "a.hex", 2500, true, ProgressStyle::Auto},
    {"--wait 30 --port COM1 --no-remember", Command::Update, "COM1", "", 30000, false, ProgressStyle::Auto},
    {"--port COM1 --progress lines", Command::Update, "COM1", "", -1, true, ProgressStyle::Lines},
    {"--port COM1 --progress=bar", Command::Update, "COM1", "", -1, true, ProgressStyle::Bar},
    {"--list-ports", Command::ListPorts, "", "", -1, true, ProgressStyle::Auto},
    {"--list-ports --port /dev/pts/3", Command::ListPorts, "/dev/pts/3", "", -1, true, ProgressStyle::Auto},
    {"--help", Command::Help, "", "", -1, true, ProgressStyle::Auto},
    {"--port COM1 -h", Command::Help, "COM1", "", -1, true, ProgressStyle::Auto},
    {"-V", Command::Version, "", "", -1, true, ProgressStyle::Auto},
};

} // namespace

TEST(CliOptions, AcceptsEveryFormOfTheCommandLine)
{
    for (const GoodCase& c : GOOD) {
        SCOPED_TRACE(c.args);
        const auto r = ParseOptions(Split(c.args));
        // ASSERT leaves the whole test at the first refused row, since the fields of a refused
        // line mean nothing here; the EXPECT checks after it let the remaining rows run. The trace
        // above names the row that failed.
        ASSERT_TRUE(r.m_Ok) << r.m_Error;
        EXPECT_EQ(r.m_Options.m_Command, c.command);
        EXPECT_EQ(r.m_Options.m_Port, c.port);
        EXPECT_EQ(r.m_Options.m_Firmware, c.firmware);
        // An absent wait is turned into -1 to match the table. That cannot hide a real value,
        // because waits of 0 or less are refused. The cast keeps both branches signed 64-bit. For
        // --wait=2.5 the value compared is 2500.
        EXPECT_EQ(r.m_Options.m_WaitMs ? static_cast<int64_t>(*r.m_Options.m_WaitMs) : -1, c.waitMs);
        EXPECT_EQ(r.m_Options.m_Remember, c.remember);
        EXPECT_EQ(r.m_Options.m_Progress, c.progress);
    }
}

TEST(CliOptions, SeveralPortsAreKeptInTheirOrderWithStationAndJson)
{
    // Ports are given in three spellings with another option between them, so the order checked
    // below must come from the whole line and not from one run of neighbouring arguments.
    const auto r = ParseOptions(Split("--port /dev/ttyUSB1 -p COM3 --json --port=/dev/ttyACM0 --repeat"));
    ASSERT_TRUE(r.m_Ok) << r.m_Error;
    EXPECT_EQ(r.m_Options.m_Command, Command::Update);
    EXPECT_EQ(r.m_Options.m_Ports, (std::vector<std::string>{"/dev/ttyUSB1", "COM3", "/dev/ttyACM0"}));
    // m_Port repeats the first entry of m_Ports, so code that handles a single port can go on
    // reading it.
    EXPECT_EQ(r.m_Options.m_Port, "/dev/ttyUSB1");
    EXPECT_TRUE(r.m_Options.m_Json);
    EXPECT_TRUE(r.m_Options.m_Repeat);

    // Without the two flags both must be false, which shows that the true values above come from
    // the line and not from the defaults.
    const auto plain = ParseOptions(Split("--port COM1"));
    ASSERT_TRUE(plain.m_Ok);
    EXPECT_FALSE(plain.m_Options.m_Json);
    EXPECT_FALSE(plain.m_Options.m_Repeat);

    std::vector<std::string> many;
    // The <= makes one port more than the limit: with 64 allowed, the names run from /dev/ttyX0 to
    // /dev/ttyX64, 65 in all. Each name differs because a repeated one is refused for another
    // reason, "given twice".
    for (size_t i = 0; i <= qd::cli::MAX_PORTS; ++i) {
        many.push_back("--port");
        many.push_back("/dev/ttyX" + std::to_string(i));
    }
    const auto tooMany = ParseOptions(many);
    EXPECT_FALSE(tooMany.m_Ok);
    // The 64 is spelt out here while the loop uses MAX_PORTS, so a change of the constant means
    // looking at this text too.
    EXPECT_NE(tooMany.m_Error.find("more than 64 times"), std::string::npos) << tooMany.m_Error;
}

TEST(CliOptions, ConvertTakesTheTwoFilesThatFollow)
{
    // The two arguments after --convert are taken as file names as they stand. The output name
    // starts with dashes on purpose: it must not be looked up as an option.
    const auto r = ParseOptions({"--convert", "in.hex", "--out.bin"});
    ASSERT_TRUE(r.m_Ok) << r.m_Error;
    EXPECT_EQ(r.m_Options.m_Command, Command::Convert);
    EXPECT_EQ(r.m_Options.m_ConvertHex, "in.hex");
    EXPECT_EQ(r.m_Options.m_ConvertOut, "--out.bin");
}

TEST(CliOptions, ReportAndVerbosity)
{
    struct Case {
        const char* args;
        Command command;
        qd::cli::Verbosity verbosity;
        const char* log;
        int64_t sinceMs; // -1: none
        bool csv;
    };
    using qd::cli::Verbosity;
    // Repeating --verbose is allowed, unlike options that carry a value. The dates are expected as
    // midnight UTC in milliseconds since 1970: 2026-12-14 is day 20801, and 20801 * 86400000 =
    // 1797206400000. The 2024-02-29 row covers a leap day.
    const Case cases[] = {
        {"--port A", Command::Update, Verbosity::Normal, "", -1, false},
        {"--port A -v", Command::Update, Verbosity::Verbose, "", -1, false},
        {"--verbose --port A --verbose", Command::Update, Verbosity::Verbose, "", -1, false},
        {"-q --port A --json", Command::Update, Verbosity::Quiet, "", -1, false},
        {"--report units.log", Command::Report, Verbosity::Normal, "units.log", -1, false},
        {"--report=units.log --since 2026-12-14 --csv", Command::Report, Verbosity::Normal, "units.log", 1797206400000, true},
        {"--since=2024-02-29 --report units.log", Command::Report, Verbosity::Normal, "units.log", 1709164800000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const auto r = ParseOptions(Split(c.args));
        ASSERT_TRUE(r.m_Ok) << r.m_Error;
        EXPECT_EQ(r.m_Options.m_Command, c.command);
        EXPECT_EQ(r.m_Options.m_Verbosity, c.verbosity);
        EXPECT_EQ(r.m_Options.m_ReportLog, c.log);
        // An absent start time reads as -1 here, so a row without --since also proves that no time
        // was filled in.
        EXPECT_EQ(r.m_Options.m_ReportSinceMs.value_or(-1), c.sinceMs);
        EXPECT_EQ(r.m_Options.m_ReportCsv, c.csv);
    }
}

TEST(CliOptions, ReportTakesSeveralLogsTimesLabelAndFailed)
{
    using qd::ReportWhen;
    // --report goes on taking file names until the next option, here --since. After that a bare
    // name is no longer a log, as the "--csv b.log" row below shows.
    auto r = ParseOptions(Split("--report a.log b.log c.log --since yesterday --until 12h --label SN-7 --failed"));
    ASSERT_TRUE(r.m_Ok) << r.m_Error;
    EXPECT_EQ(r.m_Options.m_Command, Command::Report);
    EXPECT_EQ(r.m_Options.m_ReportLogs, (std::vector<std::string>{"a.log", "b.log", "c.log"}));
    EXPECT_EQ(r.m_Options.m_ReportLog, "a.log");
    // Relative times are kept as a kind and an amount instead of a fixed moment, so the expected
    // values do not depend on when the test runs. 12h becomes Ago with 12 * 3600000 = 43200000 ms;
    // yesterday needs no amount and carries 0.
    EXPECT_EQ(r.m_Options.m_ReportSince, (ReportWhen{ReportWhen::Kind::Yesterday, 0}));
    EXPECT_EQ(r.m_Options.m_ReportUntil, (ReportWhen{ReportWhen::Kind::Ago, 12 * 3600000LL}));
    EXPECT_EQ(r.m_Options.m_Label, "SN-7");
    EXPECT_TRUE(r.m_Options.m_ReportFailed);

    r = ParseOptions(Split("--port COM5 --label SN-0042 --log units.log"));
    ASSERT_TRUE(r.m_Ok) << r.m_Error;
    EXPECT_EQ(r.m_Options.m_Label, "SN-0042");
    // Written as a list because this label holds a space, which Split would cut into two
    // arguments.
    r = ParseOptions({"--port", "COM5", "--json", "--label", "Ve4 #17"});
    ASSERT_TRUE(r.m_Ok) << r.m_Error;

    // Argument vectors are needed here for the line break, the escape character and the empty
    // label. The label limit counts bytes, and 65 is the first length beyond it. The "names one
    // unit" rows cover the ways a run can reach more than one unit: several ports, --repeat and
    // --port auto.
    const std::pair<std::vector<std::string>, const char*> BAD[] = {
        {{"--report", "a.log", "b.log", "a.log"}, "--report a.log is given twice"},
        {{"--report", "a.log", "--csv", "b.log"}, "unexpected argument \"b.log\""},
        {{"--report", "a.log", "--until", "tomorrow"}, "--until needs a time such as 2026-12-14"},
        {{"--port", "A", "--until", "7d"}, "--until belongs to --report"},
        {{"--port", "A", "--failed"}, "--failed belongs to --report"},
        {{"--port", "A", "--label", "SN\n1"}, "--label holds a control character"},
        {{"--port", "A", "--label", "SN\x1b[2J"}, "--label holds a control character"},
        {{"--port", "A", "--label", std::string(65, 'x')}, "--label is longer than 64 bytes"},
        {{"--port", "A", "--label", ""}, "--label needs a text"},
        {{"--port", "A", "--label"}, "--label needs the unit's label"},
        {{"--port", "A", "--label", "a", "--label", "b"}, "--label is given twice"},
        {{"--port", "A", "--port", "B", "--label", "a"}, "--label names one unit"},
        {{"--port", "A", "--repeat", "--label", "a"}, "--label names one unit"},
        {{"--port", "auto", "--label", "a"}, "--label names one unit"},
        {{"--list-ports", "--label", "a"}, "--label belongs to an update or to --report, not to --list-ports"},
    };
    for (const auto& [args, reason] : BAD) {
        SCOPED_TRACE(reason);
        const auto bad = ParseOptions(args);
        EXPECT_FALSE(bad.m_Ok);
        // The reason has to occur somewhere in the message, so wording around it may change
        // without touching the table.
        EXPECT_NE(bad.m_Error.find(reason), std::string::npos) << bad.m_Error;
    }
}

TEST(CliOptions, LogAndTraceFiles)
{
    // A log or trace that is not asked for stays empty. The last row gives a value starting with a
    // dash after "=", which must be taken as the file name, and shows that a trace also goes with
    // several ports and --repeat.
    const struct {
        const char* args;
        const char* log;
        const char* trace;
    } cases[] = {
        {"--port A", "", ""},
        {"--port A --log units.log", "units.log", ""},
        {"--log=units.log --port A --trace run.trace", "units.log", "run.trace"},
        {"--port A --port B --repeat --trace=-x.trace", "", "-x.trace"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const auto r = ParseOptions(Split(c.args));
        ASSERT_TRUE(r.m_Ok) << r.m_Error;
        EXPECT_EQ(r.m_Options.m_Command, Command::Update);
        EXPECT_EQ(r.m_Options.m_Log, c.log);
        EXPECT_EQ(r.m_Options.m_Trace, c.trace);
    }
}

TEST(CliOptions, RefusesWhatMakesNoSenseWithAReason)
{
    // The reason is a part of the expected message, often just the words that tell one refusal
    // from another.
    struct Bad {
        const char* args;
        const char* reason;
    };
    // Several rows fix which complaint wins when more than one could apply: an unknown option is
    // reported even with --help after it, and --match without a port names --port auto instead of
    // the missing port. "--wait -1" must fail as a number, so the -1 is read as the value and not
    // as an option. 2026-02-30 has the right shape but is no day in the calendar.
    const Bad bad[] = {
        {"", "--port is missing"},
        {"--firmware a.txt", "--port is missing"},
        {"--port", "--port needs a port"},
        {"--port=", "--port needs a port"},
        {"--port A --port A", "given twice"},
        {"--port A --repeat --wait 5", "cannot be combined"},
        {"--list-ports --repeat", "--repeat belongs to an update"},
        {"--convert a b --json", "--json belongs to an update"},
        {"--list-ports --port A --port B", "takes one --port"},
        {"--port A --json=yes", "takes no value"},
        {"--port A --firmware", "--firmware needs a file"},
        {"--port A --wait", "--wait needs a number"},
        {"--port A --wait 0", "above 0"},
        {"--port A --wait -1", "above 0"},
        {"--port A --wait 1e3", "above 0"},
        {"--port A --wait 1 --wait 2", "given twice"},
        {"--port A --progress fancy", "bar, lines or auto"},
        {"--port A extra", "unexpected argument \"extra\""},
        {"--port A --frobnicate", "unknown option --frobnicate"},
        {"--frobnicate --help", "unknown option --frobnicate"},
        {"--no-remember=yes --port A", "takes no value"},
        {"--convert a.hex", "needs two files"},
        {"--convert", "needs two files"},
        {"--convert a b --convert c d", "given twice"},
        {"--list-ports --convert a b", "cannot be combined"},
        {"--convert a b --port COM1", "--port belongs to an update"},
        {"--list-ports --wait 3", "--wait belongs to an update"},
        {"--convert a b --firmware x", "--firmware belongs to an update"},
        {"--port A -v -q", "-v and -q cannot be combined"},
        {"--list-ports -v", "-v belongs to an update"},
        {"--convert a b --quiet", "-q belongs to an update"},
        {"--port A --verbose=yes", "takes no value"},
        {"--report", "--report needs the log file"},
        {"--report a.log --report b.log", "--report is given twice"},
        {"--report a.log --since 2026-02-30",
         "--since needs a time such as 2026-12-14, today, yesterday, 7d or 12h, not \"2026-02-30\""},
        {"--report a.log --since", "--since needs a time: YYYY-MM-DD, today, yesterday, 7d or 12h"},
        {"--report a.log --since 2026-12-01 --since 2026-12-02", "--since is given twice"},
        {"--port A --since 2026-12-14", "--since belongs to --report"},
        {"--port A --csv", "--csv belongs to --report"},
        {"--report a.log --csv=yes", "takes no value"},
        {"--report a.log --port A", "--port belongs to an update, not to --report"},
        {"--report a.log --json", "--json belongs to an update, not to --report"},
        {"--report a.log -q", "-q belongs to an update, not to --report"},
        {"--report a.log --list-ports", "cannot be combined with --list-ports"},
        {"--report a.log --convert a b", "cannot be combined with --convert"},
        {"--port A --log", "--log needs the run log file"},
        {"--port A --log=", "--log needs the run log file"},
        {"--port A --log a --log b", "--log is given twice"},
        {"--port A --trace", "--trace needs the file"},
        {"--port A --trace a --trace b", "--trace is given twice"},
        {"--port A --log same --trace same", "--log and --trace name the same file"},
        {"--report a.log --log b.log", "--log belongs to an update, not to --report"},
        {"--list-ports --trace t", "--trace belongs to an update, not to --list-ports"},
        {"--convert a b --log l", "--log belongs to an update, not to --convert"},
        {"--port auto --port /dev/ttyUSB0", "--port auto cannot be combined with another --port"},
        {"--port COM3 --port=auto --json", "--port auto cannot be combined with another --port"},
        {"--port COM3 --match 0403:6001", "--match belongs to --port auto"},
        {"--match 0403:6001", "--match belongs to --port auto"},
        {"--port auto --match", "--match needs VID:PID"},
        {"--port auto --match=*", "--match needs VID:PID (such as 0403:6001) or a pattern with a character besides '*' and '?'"},
        {"--port auto --match=", "--match needs VID:PID (such as 0403:6001) or a pattern with a character besides '*' and '?'"},
        {"--port auto --match=?*", "--match needs VID:PID (such as 0403:6001) or a pattern with a character besides '*' and '?'"},
        {"--port auto --match 0403:6001 --match 1a86:7523", "--match is given twice"},
        {"--port auto --wait 5", "--wait and --port auto cannot be combined"},
        {"--list-ports --port auto", "--port auto belongs to an update, not to --list-ports"},
        {"--report a.log --match 0403:6001", "--match belongs to an update, not to --report"},
        {"--convert a b --match 0403:6001", "--match belongs to an update, not to --convert"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.args);
        const auto r = ParseOptions(Split(b.args));
        EXPECT_FALSE(r.m_Ok);
        EXPECT_NE(r.m_Error.find(b.reason), std::string::npos) << r.m_Error;
    }
}

// --port auto is a station of every adapter plugged in: it implies --repeat,
// and --match narrows the adapters it takes.
TEST(CliOptions, AutoPortIsAStationAndMatchNarrowsIt)
{
    // An empty match means that none was given. Only the exact word auto selects the automatic
    // mode: "./auto" is an ordinary port name, so a device file called auto can still be reached
    // that way.
    const struct {
        const char* args;
        bool autoPort;
        bool repeat;
        const char* match;
    } cases[] = {
        {"--port auto", true, true, ""},
        {"--port=auto --repeat --json", true, true, ""},
        {"--match 0403:6001 --port auto", true, true, "0403:6001"},
        {"--port auto --match=*FTDI*", true, true, "*FTDI*"},
        {"--port auto --match /dev/ttyUSB?", true, true, "/dev/ttyUSB?"},
        {"--port ./auto", false, false, ""},
        {"--port /dev/ttyUSB0 --port COM3", false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const auto r = ParseOptions(Split(c.args));
        ASSERT_TRUE(r.m_Ok) << r.m_Error;
        EXPECT_EQ(r.m_Options.m_Command, Command::Update);
        EXPECT_EQ(r.m_Options.m_AutoPort, c.autoPort);
        EXPECT_EQ(r.m_Options.m_Repeat, c.repeat);
        EXPECT_EQ(r.m_Options.m_Match, c.match);
    }
}

TEST(CliOptions, SecondsBecomeMilliseconds)
{
    struct Case {
        const char* text;
        int64_t ms; // -1: refused
    };
    // The fraction is read as thousandths: "10.25" is 10 * 1000 + 250 = 10250. The top of the
    // range is one week, 604800 s, and a single millisecond more is refused. A leading point is
    // fine, a trailing one is not. The 20-digit number exceeds 64 bits and must be refused, not
    // wrapped into a small wait.
    const Case cases[] = {
        {"1", 1000},     {"2.5", 2500},   {"0.001", 1},   {".5", 500},      {"10.25", 10250},
        {"604800", 604800000},            {"604800.001", -1},                {"0", -1},
        {"0.0", -1},     {"1.", -1},      {"1.2345", -1}, {"", -1},         {"abc", -1},
        {"1s", -1},      {"+1", -1},      {"-1", -1},     {"99999999999999999999", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto ms = ParseSeconds(c.text);
        // A refused text comes back without a value and is mapped to -1, which no accepted text
        // can give.
        EXPECT_EQ(ms ? static_cast<int64_t>(*ms) : -1, c.ms);
    }
}

TEST(CliOptions, RefusedValuesAreQuotedEscapedOnOneLine)
{
    // The kept fuzz finding: a value with a line break made a second line,
    // and an escape sequence reached the terminal as such.
    struct Case {
        // The values hold line breaks and tabs, which Split would treat as separators, so the
        // arguments are listed one by one.
        std::vector<std::string> args;
        const char* error;
    };
    // In the expected texts a doubled backslash stands for one real backslash. The value "1\n2"
    // has to appear as the characters 1\x0a2: the line feed becomes four visible characters and
    // the 2 stays. The byte 0x7f counts as a control character as well. The escaping applies to
    // option names and port names too, not just to quoted values.
    const Case cases[] = {
        {{"--port", "A", "--wait", "1\n2"},
         "--wait needs a number of seconds above 0 (up to 3 decimals, at most a week), not \"1\\x0a2\""},
        {{"--port", "A", "--progress", "\x1b]0;owned\x07"}, "--progress needs bar, lines or auto, not \"\\x1b]0;owned\\x07\""},
        {{"--port", "A", "x\r\ny"}, "unexpected argument \"x\\x0d\\x0ay\""},
        {{"--port", "A", "--bad\x7f"}, "unknown option --bad\\x7f"},
        {{"--port", "A\t", "--port", "A\t"}, "--port A\\x09 is given twice"},
        // Text that is not a control character stays as typed.
        {{"--port", "A", "--progress", "f\xc3\xa9"}, "--progress needs bar, lines or auto, not \"f\xc3\xa9\""},
    };
    for (const Case& c : cases) {
        const auto r = ParseOptions(c.args);
        EXPECT_FALSE(r.m_Ok);
        // The whole message is compared, since a search for a part would miss a raw control
        // character left elsewhere in it.
        EXPECT_EQ(r.m_Error, c.error);
    }
}
