// qd-update --report LOG [--since DATE] [--csv]: what a run log holds, as
// totals per day, per firmware version and per failure, or as CSV.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace qd::cli {

// Prints to `out`, warnings and errors to `err`. Returns EXIT_OK, or
// EXIT_LOG_FILE when the log cannot be read or has damaged lines (the good
// records are still counted). A torn last line is a warning only.
int RunReport(const std::string& logPath, std::optional<int64_t> sinceMs, bool csv, std::FILE* out, std::FILE* err);

} // namespace qd::cli
