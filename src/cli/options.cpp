/*
 * Turns the argument list into a CliOptions record in two stages and reports the first broken rule
 * it meets as a one-line error. A loop reads the arguments from left to right, storing values and
 * noting which options occurred; a chain of checks on those notes then rejects bad combinations
 * and settles the command. SplitOption separates --name=value beforehand, and ParseSeconds
 * converts the --wait time. A value given as a separate argument is consumed by moving the loop
 * index, so a branch has to leave the index on the last argument it used.
 */
#include "cli/options.h"

#include "station/console_text.h"
#include "core/utc_time.h"
#include "serial/port_watch.h"

#include <algorithm>
#include <cstddef>

namespace qd::cli {

namespace {

// This is 604,800,000 ms, which fits the uint32_t that ParseSeconds returns.
constexpr uint64_t MAX_WAIT_MS = 7ull * 24 * 3600 * 1000;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Splits "--name=value" into name and value; a plain "--name" has no value.
void SplitOption(const std::string& arg, std::string* name, std::optional<std::string>* value)
{
    // Only the first '=' splits, so --log=a=b.txt gives the value a=b.txt. Without the leading --
    // nothing is split: -p=COM3 stays whole and later fails as an unknown option, and a file name
    // containing '=' is left intact.
    const size_t eq = arg.find('=');
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
        *name = arg.substr(0, eq);
        *value = arg.substr(eq + 1);
    } else {
        *name = arg;
        value->reset();
    }
}

} // namespace

// Works in integers only, so no decimal is rounded: 2.5 gives whole 2 and millis 5 with one
// decimal, scaled to 500, for a total of 2500. The whole part may be missing (.5 gives 500), but
// "5.", a sign, a blank or trailing text yields no value.
std::optional<uint32_t> ParseSeconds(const std::string& text)
{
    size_t i = 0;
    uint64_t whole = 0;
    while (i < text.size() && IsDigit(text[i])) {
        whole = whole * 10 + static_cast<uint64_t>(text[i] - '0');
        // Checked after each digit so that a long run of digits can't overflow. The limit is in
        // milliseconds while whole counts seconds, so this bound is loose; the exact one is
        // applied to the total.
        if (whole > MAX_WAIT_MS)
            return std::nullopt;
        ++i;
    }
    const bool hadWhole = i > 0;
    uint64_t millis = 0;
    int decimals = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && IsDigit(text[i])) {
            if (++decimals > 3)
                return std::nullopt;
            millis = millis * 10 + static_cast<uint64_t>(text[i] - '0');
            ++i;
        }
        if (decimals == 0)
            return std::nullopt;
        // Pads to three places: .25 has two decimals, so 25 becomes 250.
        for (int d = decimals; d < 3; ++d)
            millis *= 10;
    }
    if (!hadWhole && decimals == 0)
        return std::nullopt;
    if (i != text.size())
        return std::nullopt;
    const uint64_t total = whole * 1000 + millis;
    if (total == 0 || total > MAX_WAIT_MS)
        return std::nullopt;
    return static_cast<uint32_t>(total);
}

// Returns at the first error, so a bad value found in the loop is reported before a conflict
// between options. On failure m_Options may be partly filled, so m_Ok has to be looked at first.
ParseResult ParseOptions(const std::vector<std::string>& args)
{
    ParseResult r;
    CliOptions& o = r.m_Options;
    // These record that an option occurred, apart from its value, so that the loop can refuse a
    // repeat and the checks after it can tell an option left out from one that was given.
    bool sawListPorts = false;
    bool sawConvert = false;
    bool sawHelp = false;
    bool sawVersion = false;
    bool sawPort = false;
    bool sawFirmware = false;
    bool sawWait = false;
    bool sawReport = false;
    bool sawSince = false;
    bool sawVerbose = false;
    bool sawQuiet = false;
    bool sawLog = false;
    bool sawTrace = false;
    bool sawMatch = false;
    bool sawUntil = false;
    bool sawLabel = false;
    bool listOpen = false;

    // Refused values are quoted as typed: escaped, so that a line break or an
    // escape sequence in one never reaches the terminal as such.
    auto fail = [&r](const std::string& message) {
        r.m_Ok = false;
        r.m_Error = ShownText(message);
        return r;
    };

    for (size_t i = 0; i < args.size(); ++i) {
        std::string name;
        std::optional<std::string> inlineValue;
        SplitOption(args[i], &name, &inlineValue);

        // The value of an option that takes one: after '=' or the next argument.
        auto takeValue = [&](std::string* out) -> bool {
            // The next argument is taken whatever it looks like, so --port --json names a port
            // called --json. Moving i here keeps the loop from reading the value again as an
            // argument of its own.
            if (inlineValue) {
                *out = *inlineValue;
                return true;
            }
            if (i + 1 >= args.size())
                return false;
            *out = args[++i];
            return true;
        };
        auto noValue = [&]() { return !inlineValue.has_value(); };
        // The logs of --report may follow it: --report A B C.
        const bool reportListOpen = listOpen;
        // Closed for each argument and reopened only by --report or by a log in its list, so an
        // option in between ends the list: in --report A --csv B, B is an unexpected argument.
        listOpen = false;

        if (name == "--port" || name == "-p") {
            std::string port;
            if (!takeValue(&port) || port.empty())
                return fail("--port needs a port: a device path such as /dev/ttyUSB0, or COMn");
            // Several ports are allowed, but not the same text twice. The comparison is textual,
            // so two different names of one device both pass here.
            if (std::find(o.m_Ports.begin(), o.m_Ports.end(), port) != o.m_Ports.end())
                return fail("--port " + port + " is given twice");
            if (o.m_Ports.size() >= MAX_PORTS)
                return fail("--port is given more than " + std::to_string(MAX_PORTS) + " times");
            o.m_Ports.push_back(port);
            if (!sawPort)
                o.m_Port = port;
            sawPort = true;
        } else if (name == "--firmware" || name == "-f") {
            if (sawFirmware)
                return fail("--firmware is given twice");
            if (!takeValue(&o.m_Firmware) || o.m_Firmware.empty())
                return fail("--firmware needs a file: a firmware description file or a HEX file");
            sawFirmware = true;
        } else if (name == "--wait" || name == "-w") {
            std::string value;
            if (sawWait)
                return fail("--wait is given twice");
            if (!takeValue(&value))
                return fail("--wait needs a number of seconds");
            o.m_WaitMs = ParseSeconds(value);
            // An empty m_WaitMs means waiting for ever, so text that can't be parsed has to fail
            // here instead of leaving it empty.
            if (!o.m_WaitMs)
                return fail("--wait needs a number of seconds above 0 (up to 3 decimals, at most a week), not \"" +
                            value + "\"");
            sawWait = true;
        } else if (name == "--no-remember" && noValue()) {
            o.m_Remember = false;
        } else if (name == "--progress") {
            std::string value;
            if (!takeValue(&value))
                return fail("--progress needs bar, lines or auto");
            if (value == "bar")
                o.m_Progress = ProgressStyle::Bar;
            else if (value == "lines")
                o.m_Progress = ProgressStyle::Lines;
            else if (value == "auto")
                o.m_Progress = ProgressStyle::Auto;
            else
                return fail("--progress needs bar, lines or auto, not \"" + value + "\"");
        } else if (name == "--repeat" && noValue()) {
            o.m_Repeat = true;
        } else if (name == "--json" && noValue()) {
            o.m_Json = true;
        } else if (name == "--list-ports" && noValue()) {
            sawListPorts = true;
        } else if (name == "--convert" && noValue()) {
            if (sawConvert)
                return fail("--convert is given twice");
            // Both files are taken by position, even if they begin with a dash. With --convert at
            // index 0 there must be at least three arguments: 0 + 2 >= 3 is false and passes,
            // while two arguments fail.
            if (i + 2 >= args.size())
                return fail("--convert needs two files: the HEX file and the page image to write");
            o.m_ConvertHex = args[i + 1];
            o.m_ConvertOut = args[i + 2];
            i += 2;
            if (o.m_ConvertHex.empty() || o.m_ConvertOut.empty())
                return fail("--convert needs two files: the HEX file and the page image to write");
            sawConvert = true;
        } else if (name == "--report") {
            if (sawReport)
                return fail("--report is given twice");
            std::string log;
            if (!takeValue(&log) || log.empty())
                return fail("--report needs the log file to read");
            if (std::find(o.m_ReportLogs.begin(), o.m_ReportLogs.end(), log) != o.m_ReportLogs.end())
                return fail("--report " + log + " is given twice");
            if (o.m_ReportLogs.empty())
                o.m_ReportLog = log;
            o.m_ReportLogs.push_back(log);
            sawReport = true;
            listOpen = true;
        } else if (name == "--since" || name == "--until") {
            std::string value;
            // One branch serves both options; the reference makes the repeat check and the mark at
            // its end use the flag of the one given.
            bool& saw = name == "--since" ? sawSince : sawUntil;
            if (saw)
                return fail(name + " is given twice");
            if (!takeValue(&value))
                return fail(name + " needs a time: YYYY-MM-DD, today, yesterday, 7d or 12h");
            const std::optional<ReportWhen> when = ParseReportWhen(value);
            if (!when)
                return fail(name + " needs a time such as 2026-12-14, today, yesterday, 7d or 12h, not \"" + value +
                            "\"");
            (name == "--since" ? o.m_ReportSince : o.m_ReportUntil) = when;
            // Filled only for the Day kind; for another kind it stays empty and m_ReportSince
            // alone carries the value.
            if (name == "--since" && when->m_Kind == ReportWhen::Kind::Day)
                o.m_ReportSinceMs = when->m_Ms;
            saw = true;
        } else if (name == "--label") {
            if (sawLabel)
                return fail("--label is given twice");
            if (!takeValue(&o.m_Label))
                return fail("--label needs the unit's label");
            if (const std::string why = LabelProblem(o.m_Label); !why.empty())
                return fail("--label " + why);
            sawLabel = true;
        } else if (name == "--failed" && noValue()) {
            o.m_ReportFailed = true;
        } else if (name == "--log") {
            if (sawLog)
                return fail("--log is given twice");
            if (!takeValue(&o.m_Log) || o.m_Log.empty())
                return fail("--log needs the run log file to append to");
            sawLog = true;
        } else if (name == "--trace") {
            if (sawTrace)
                return fail("--trace is given twice");
            if (!takeValue(&o.m_Trace) || o.m_Trace.empty())
                return fail("--trace needs the file to write the wire trace to");
            sawTrace = true;
        } else if (name == "--match") {
            if (sawMatch)
                return fail("--match is given twice");
            if (!takeValue(&o.m_Match))
                return fail("--match needs VID:PID (such as 0403:6001) or a pattern");
            std::string why;
            // Parsed here only to check it: m_Match keeps the text and the parsed form is dropped.
            if (!ParsePortMatch(o.m_Match, &why))
                return fail(why);
            sawMatch = true;
        } else if (name == "--csv" && noValue()) {
            o.m_ReportCsv = true;
        } else if ((name == "--verbose" || name == "-v") && noValue()) {
            sawVerbose = true;
        } else if ((name == "--quiet" || name == "-q") && noValue()) {
            sawQuiet = true;
        } else if ((name == "--help" || name == "-h") && noValue()) {
            sawHelp = true;
        } else if ((name == "--version" || name == "-V") && noValue()) {
            sawVersion = true;
        } else if (name.rfind("-", 0) == 0 && name.size() > 1) {
            // A flag with a value, such as --json=1, fails its noValue() condition above and falls
            // through to here. SplitOption has already cut the value off, so the name still
            // compares equal to --json and gets this message instead of being called unknown.
            if (inlineValue && (name == "--no-remember" || name == "--repeat" || name == "--json" || name == "--list-ports" || name == "--convert" ||
                                name == "--help" || name == "--version" || name == "--csv" || name == "--verbose" ||
                                name == "--quiet"))
                return fail(name + " takes no value");
            return fail("unknown option " + name);
        } else if (reportListOpen && !args[i].empty()) {
            // --report A B C: several logs at once.
            if (std::find(o.m_ReportLogs.begin(), o.m_ReportLogs.end(), args[i]) != o.m_ReportLogs.end())
                return fail("--report " + args[i] + " is given twice");
            // A lone "-" can also get this far, since a dash needs a second character to count as
            // an option.
            o.m_ReportLogs.push_back(args[i]);
            listOpen = true;
        } else {
            return fail("unexpected argument \"" + args[i] + "\"");
        }
    }

    // The rules from here on need the whole command line. This one runs before help and version
    // are looked at, so -v -q --help is still refused, as is --help beside an argument the loop
    // rejected.
    if (sawVerbose && sawQuiet)
        return fail("-v and -q cannot be combined");
    o.m_Verbosity = sawVerbose ? Verbosity::Verbose : sawQuiet ? Verbosity::Quiet : Verbosity::Normal;

    o.m_AutoPort = std::find(o.m_Ports.begin(), o.m_Ports.end(), AUTO_PORT) != o.m_Ports.end();

    // Help and version win over everything else, as users expect.
    if (sawHelp) {
        o.m_Command = Command::Help;
    } else if (sawVersion) {
        o.m_Command = Command::Version;
    } else if ((sawSince || sawUntil || o.m_ReportCsv || o.m_ReportFailed) && !sawReport) {
        // The option named follows this fixed order, not the order typed: --csv --since 7d without
        // --report complains about --since.
        return fail(std::string(sawSince ? "--since" : sawUntil ? "--until" : o.m_ReportCsv ? "--csv" : "--failed") +
                    " belongs to --report");
    } else if (sawReport) {
        if (sawListPorts || sawConvert)
            return fail(std::string("--report cannot be combined with ") + (sawListPorts ? "--list-ports" : "--convert"));
        // Picks the first option in this order that was given, or null when there is none:
        // --report run.log --json --port COM3 names --port. --label is left out because a report
        // uses it to select a unit.
        const char* update = sawPort ? "--port" : sawMatch ? "--match" : sawFirmware ? "--firmware" : sawWait ? "--wait" : o.m_Repeat ? "--repeat"
                             : o.m_Json ? "--json" : !o.m_Remember ? "--no-remember" : sawVerbose ? "-v" : sawQuiet ? "-q"
                             : sawLog ? "--log" : sawTrace ? "--trace" : nullptr;
        if (update)
            return fail(std::string(update) + " belongs to an update, not to --report");
        o.m_Command = Command::Report;
    } else if (sawLabel && (sawListPorts || sawConvert)) {
        return fail(std::string("--label belongs to an update or to --report, not to ") +
                    (sawListPorts ? "--list-ports" : "--convert"));
    } else if (sawListPorts && sawConvert) {
        return fail("--list-ports and --convert cannot be combined");
    } else if (sawListPorts || sawConvert) {
        // Exactly one of the two commands is set here, so choosing by sawListPorts names the right
        // one throughout this branch.
        if (sawFirmware || sawWait)
            return fail(std::string(sawFirmware ? "--firmware" : "--wait") + " belongs to an update, not to " +
                        (sawListPorts ? "--list-ports" : "--convert"));
        if (sawConvert && sawPort)
            return fail("--port belongs to an update, not to --convert");
        // --convert with a port was refused just above, so only --list-ports can get here with
        // auto.
        if (o.m_AutoPort)
            return fail("--port auto belongs to an update, not to --list-ports");
        if (sawMatch)
            return fail(std::string("--match belongs to an update, not to ") + (sawListPorts ? "--list-ports" : "--convert"));
        if (o.m_Repeat || o.m_Json || sawVerbose || sawQuiet || sawLog || sawTrace)
            return fail(std::string(o.m_Repeat ? "--repeat" : o.m_Json ? "--json" : sawVerbose ? "-v" : sawQuiet ? "-q"
                                    : sawLog ? "--log" : "--trace") +
                        " belongs to an update, not to " + (sawListPorts ? "--list-ports" : "--convert"));
        if (sawListPorts && o.m_Ports.size() > 1)
            return fail("--list-ports takes one --port");
        o.m_Command = sawListPorts ? Command::ListPorts : Command::Convert;
    } else {
        // Compares the spelling only; OutputClash later compares what the two names refer to,
        // before the run writes anything.
        if (sawLog && sawTrace && o.m_Log == o.m_Trace)
            return fail("--log and --trace name the same file");
        // --port auto is a station of every adapter there is: one port alone.
        if (o.m_AutoPort && o.m_Ports.size() > 1)
            return fail("--port auto cannot be combined with another --port");
        if (sawMatch && !o.m_AutoPort)
            return fail("--match belongs to --port auto");
        if (!sawPort)
            return fail("--port is missing: name the serial port of the unit (see --list-ports)");
        if (o.m_AutoPort && sawWait)
            return fail("--wait and --port auto cannot be combined: a station waits for each next unit until Ctrl-C");
        // At this point m_Repeat can only come from --repeat, since --port auto sets it further
        // down; that is why auto has its own check before this one.
        if (o.m_Repeat && sawWait)
            return fail("--wait and --repeat cannot be combined: a station waits for each next unit until Ctrl-C");
        // A label names one unit: the one of a lone run.
        if (sawLabel && (o.m_Ports.size() > 1 || o.m_Repeat || o.m_AutoPort))
            return fail("--label names one unit: it belongs to a run of one port, without --repeat or --port auto");
        // A station: every adapter waits for its next unit until Ctrl-C.
        if (o.m_AutoPort)
            o.m_Repeat = true;
        o.m_Command = Command::Update;
    }
    // The only place that sets m_Ok to true; it is false by default, so an earlier return counts
    // as a failure.
    r.m_Ok = true;
    return r;
}

} // namespace qd::cli
