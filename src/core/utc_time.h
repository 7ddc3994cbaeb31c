// UTC times as the logs write them: ISO 8601 with milliseconds and a Z
// ("2026-12-14T10:28:07.221Z"), computed without the C library's time zone
// functions so that every platform gives the same text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qd {

// Milliseconds since 1970-01-01T00:00:00Z (the Unix epoch); years 0000 to 9999.
std::string FormatUtcMs(int64_t unixMs);
// The exact form FormatUtcMs writes; none for anything else or a date that
// does not exist.
std::optional<int64_t> ParseUtcMs(std::string_view text);
// "YYYY-MM-DD": the start of that day (UTC); none for anything else.
std::optional<int64_t> ParseUtcDate(std::string_view text);
// The day of a time, "YYYY-MM-DD".
std::string UtcDay(int64_t unixMs);

} // namespace qd
