// The command line of qd-update, parsed into one plain record. Parsing does
// no I/O so that every rule can be checked in a table.
#pragma once

#include "core/run_report.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qd::cli {

// --port auto: a port of its own for every adapter present and every one
// plugged in later.
inline constexpr const char* AUTO_PORT = "auto";

// The most --port options one run takes: a hub's worth of units and then some.
inline constexpr size_t MAX_PORTS = 64;

enum class Command { Update, ListPorts, Convert, Report, Help, Version };

enum class ProgressStyle {
    Auto,  // a bar when stderr is a terminal, plain lines otherwise
    Bar,
    Lines,
};

// How much an update says on the way (-v, -q); the result is always shown.
enum class Verbosity {
    Quiet,   // -q: only errors and the result
    Normal,
    Verbose, // -v: also the port's settings, the image's size and SHA-256, each pause, each resend with the unit's byte
};

struct CliOptions {
    Command m_Command = Command::Update;
    std::string m_Port;                     // the first --port: a device path or COMn
    std::vector<std::string> m_Ports;       // every --port, in the order given
    std::string m_Firmware;                 // --firmware: description or HEX file; empty: the default
    std::optional<uint32_t> m_WaitMs;       // --wait, in milliseconds; none: wait for ever
    bool m_Remember = true;                 // --no-remember clears it
    ProgressStyle m_Progress = ProgressStyle::Auto;
    bool m_Repeat = false;                  // --repeat: station mode, the next unit on each port until Ctrl-C
    bool m_Json = false;                    // --json: JSON lines on stdout
    std::string m_ConvertHex;               // --convert HEX OUT
    std::string m_ConvertOut;
    Verbosity m_Verbosity = Verbosity::Normal;
    std::string m_ReportLog;                // --report LOG: the first log
    std::vector<std::string> m_ReportLogs;  // every log of --report, in the order given
    std::optional<int64_t> m_ReportSinceMs; // --since DATE: the start of that day (UTC)
    std::optional<ReportWhen> m_ReportSince; // --since WHEN (today, 7d, a date ...)
    std::optional<ReportWhen> m_ReportUntil; // --until WHEN
    bool m_ReportCsv = false;               // --csv
    bool m_ReportFailed = false;            // --failed: each failed unit
    std::string m_Label;                    // --label TEXT: a lone run's unit label; with --report, the label to select
    std::string m_Log;                      // --log FILE: each unit's result appended
    std::string m_Trace;                    // --trace FILE: the wire trace of the run
    bool m_AutoPort = false;                // --port auto: every adapter present or plugged in later (implies --repeat)
    std::string m_Match;                    // --match VID:PID or PATTERN: which adapters --port auto takes; empty: all
};

struct ParseResult {
    bool m_Ok = false;
    CliOptions m_Options;
    std::string m_Error; // one line, without the program name
};

// `args` excludes the program name.
ParseResult ParseOptions(const std::vector<std::string>& args);

// "2.5" -> 2500; accepts whole seconds and up to three decimals, from 0.001
// to one week. None when the text is not such a number.
std::optional<uint32_t> ParseSeconds(const std::string& text);

} // namespace qd::cli
