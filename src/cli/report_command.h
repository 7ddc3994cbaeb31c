// qd-update --report LOG... [--since WHEN] [--until WHEN] [--label TEXT]
// [--failed] [--csv]: what run logs hold, as totals per day, per firmware
// version and per failure, as the failed units one by one, or as CSV.
// Several logs (the logs of several stations) are merged by the records' end
// times. The logs are read piece by piece: memory grows with the distinct
// days, versions and exit codes, never with the log.
#pragma once

#include "cli/options.h"
#include "core/run_report.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace qd::cli {

struct ReportRequest {
    std::vector<std::string> m_Logs;
    RecordFilter m_Filter;
    bool m_Csv = false;
    bool m_Failed = false; // each failed unit on a line of its own
};

// Prints to `out`, warnings and errors to `err`. Returns EXIT_OK, or
// EXIT_LOG_FILE when a log cannot be read or has damaged lines (the good
// records are still reported). A torn last line is a warning only.
int RunReport(const ReportRequest& request, std::FILE* out, std::FILE* err);

// The request of a parsed command line, its relative times taken at nowMs.
ReportRequest ReportRequestOf(const CliOptions& options, int64_t nowMs);

// One log, by the end day's start: the report as it always was.
int RunReport(const std::string& logPath, std::optional<int64_t> sinceMs, bool csv, std::FILE* out, std::FILE* err);

} // namespace qd::cli
