// What qd-update --report prints from run logs: totals per day, per
// firmware version and per failure, the failed units one by one, or the
// records as CSV (RFC 4180) for a spreadsheet. Records are taken one at a
// time (ReportTally, the row functions), so a report of any log needs only
// as much memory as it has distinct days, versions and exit codes.
#pragma once

#include "core/run_log.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qd {

// The records that ended at or after sinceMs (all without one).
std::vector<RunRecord> RecordsSince(const std::vector<RunRecord>& records, std::optional<int64_t> sinceMs);

// A --since or --until: a day (YYYY-MM-DD, UTC), a moment in the log's own
// form (2026-12-14T10:28:07.221Z), today or yesterday (UTC days), or a span
// back from now (7d, 12h, 30m).
struct ReportWhen {
    enum class Kind { Day, Moment, Today, Yesterday, Ago };
    Kind m_Kind = Kind::Day;
    int64_t m_Ms = 0; // Day: the day's start; Moment: the moment; Ago: the span
    bool operator==(const ReportWhen&) const = default;
};
std::optional<ReportWhen> ParseReportWhen(std::string_view text);
// The first moment a --since takes in, at `nowMs`.
int64_t SinceBound(const ReportWhen& when, int64_t nowMs);
// The first moment past what an --until takes in (a day: the next day's start).
int64_t UntilBound(const ReportWhen& when, int64_t nowMs);

// Which records a report takes: by their end (UTC ms, [since, until)), by
// label, only the failed ones.
struct RecordFilter {
    std::optional<int64_t> m_SinceMs;
    std::optional<int64_t> m_UntilMs;
    std::optional<std::string> m_Label;
    bool m_FailedOnly = false;
    bool Takes(const RunRecord& r) const;
};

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

// The totals, one record at a time: each Add costs the same however many
// versions came before.
class ReportTally {
public:
    void Add(const RunRecord& r);
    ReportTotals Totals() const;

private:
    int64_t m_Units = 0;
    int64_t m_Updated = 0;
    std::map<std::string, ReportTotals::Row> m_Days;
    std::vector<ReportTotals::Row> m_Firmware;
    std::unordered_map<std::string, size_t> m_FirmwareIndex;
    std::vector<ReportTotals::Row> m_Failures;
    std::unordered_map<int64_t, size_t> m_FailureIndex;
};

ReportTotals TotalRecords(const std::vector<RunRecord>& records);

// The totals as aligned tables, ending in a line feed.
std::string FormatReport(const ReportTotals& totals);

// The result's sentence as a table cell shows it: the message without the
// common failure text (the support contacts), which every failed result
// repeats; what comes before it (the sentence, the reply, a hint) stays.
std::string ResultSentence(std::string_view message);

// --failed: a header line and one line per failed unit: the end time, the
// port, the label, the unit, the exit code, the page and the reason (the
// result's sentence on one line). Fields apart by two blanks; an empty
// label is "-".
std::string FailedUnitsHeader();
std::string FailedUnitLine(const RunRecord& r);

// A header line and one line per record; lines end in CR LF; a field holding
// a comma, a double quote, CR or LF is quoted and its quotes doubled. A text
// field that a spreadsheet would take for a formula (=, +, -, @ first) gets
// a leading apostrophe. The message column holds the result's sentence
// (ResultSentence).
std::string CsvHeader();
std::string CsvRow(const RunRecord& r);
std::string FormatRecordsCsv(const std::vector<RunRecord>& records);

} // namespace qd
