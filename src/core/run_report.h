// What qd-update --report prints from a run log: totals per day, per
// firmware version and per failure, or the records as CSV (RFC 4180) for a
// spreadsheet.
#pragma once

#include "core/run_log.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qd {

// The records that ended at or after sinceMs (all without one).
std::vector<RunRecord> RecordsSince(const std::vector<RunRecord>& records, std::optional<int64_t> sinceMs);

struct ReportTotals {
    struct Row {
        std::string m_Key;      // the day, the firmware version, or the exit code
        std::string m_Text;     // per failure: the first line of the first such result's message
        int64_t m_Units = 0;
        int64_t m_Updated = 0;
    };
    int64_t m_Units = 0;
    int64_t m_Updated = 0;
    std::vector<Row> m_Days;      // in date order, by the record's end (UTC)
    std::vector<Row> m_Firmware;  // in order of first appearance; "" for an unknown version
    std::vector<Row> m_Failures;  // per exit code, most frequent first
};

ReportTotals TotalRecords(const std::vector<RunRecord>& records);

// The totals as aligned tables, ending in a line feed.
std::string FormatReport(const ReportTotals& totals);

// A header line and one line per record; lines end in CR LF; a field holding
// a comma, a double quote, CR or LF is quoted and its quotes doubled. A text
// field that a spreadsheet would take for a formula (=, +, -, @ first) gets
// a leading apostrophe.
std::string FormatRecordsCsv(const std::vector<RunRecord>& records);

} // namespace qd
