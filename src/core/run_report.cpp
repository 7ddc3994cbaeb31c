/*
 * Selects run records by time, label and outcome, totals them, and prints them as tables, as rows
 * of failed units or as CSV. A time typed by a person goes through ParseReportWhen and becomes a
 * bound in SinceBound or UntilBound, against which a record's end time is held. ReportTally takes
 * records one at a time, and its Totals go to FormatReport. The header and row functions come in
 * pairs that must keep the same columns in the same order.
 */
#include "core/run_report.h"

#include "core/texts.h"
#include "core/utc_time.h"

#include <algorithm>

namespace qd {

namespace {

constexpr int64_t DAY_MS = 24LL * 3600 * 1000;

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string Padded(std::string text, size_t width)
{
    if (text.size() < width)
        text.append(width - text.size(), ' ');
    return text;
}

// Each column is as wide as its longest cell, header included, plus two blanks: "UNITS" over "7"
// and "12" gives 5 + 2 = 7. The last column is not padded, so no line gains trailing blanks. Every
// row needs at least as many cells as the header, since r[i] is read without a check.
std::string Table(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows)
{
    std::vector<size_t> width(header.size());
    for (size_t i = 0; i < header.size(); ++i) {
        width[i] = header[i].size();
        for (const auto& r : rows)
            width[i] = std::max(width[i], r[i].size());
    }
    auto line = [&](const std::vector<std::string>& cells) {
        std::string s;
        for (size_t i = 0; i < cells.size(); ++i)
            s += i + 1 < cells.size() ? Padded(cells[i], width[i] + 2) : cells[i];
        return s + "\n";
    };
    std::string out = line(header);
    for (const auto& r : rows)
        out += line(r);
    return out;
}

// With `text` set, a value that starts like a formula gets an apostrophe in front, so that a
// spreadsheet shows it as text: =1+2 becomes '=1+2. Numbers and times pass without it. Quotes come
// only where a comma, quote or line break needs them, and inner quotes are doubled: a"b becomes
// "a""b".
std::string CsvField(const std::string& value, bool text)
{
    std::string v = value;
    if (text && !v.empty() && (v[0] == '=' || v[0] == '+' || v[0] == '-' || v[0] == '@'))
        v.insert(v.begin(), '\'');
    if (v.find_first_of(",\"\r\n") == std::string::npos)
        return v;
    std::string q = "\"";
    for (char c : v) {
        if (c == '"')
            q += '"';
        q += c;
    }
    return q + "\"";
}

} // namespace

// The bound is inclusive and looks at when a run ended, not when it started. Without a bound every
// record is copied.
std::vector<RunRecord> RecordsSince(const std::vector<RunRecord>& records, std::optional<int64_t> sinceMs)
{
    std::vector<RunRecord> out;
    for (const RunRecord& r : records)
        if (!sinceMs || r.m_EndMs >= *sinceMs)
            out.push_back(r);
    return out;
}

// Tries the two words, then a date, then a full time, and last a span. The result stays relative
// for the words and the span; they become times only when SinceBound or UntilBound is given the
// present time.
std::optional<ReportWhen> ParseReportWhen(std::string_view text)
{
    if (text == "today")
        return ReportWhen{ReportWhen::Kind::Today, 0};
    if (text == "yesterday")
        return ReportWhen{ReportWhen::Kind::Yesterday, 0};
    if (const auto day = ParseUtcDate(text))
        return ReportWhen{ReportWhen::Kind::Day, *day};
    if (const auto moment = ParseUtcMs(text))
        return ReportWhen{ReportWhen::Kind::Moment, *moment};
    // A span back from now: digits, then d, h or m; at most ten years.
    if (text.size() < 2 || text.size() > 8)
        return std::nullopt;
    // "90m" gives n = 90 and 90 * 60000 = 5400000 ms. The length check allows at most seven
    // digits, so the product with a day's milliseconds stays far inside 64 bits.
    int64_t n = 0;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        n = n * 10 + (text[i] - '0');
    }
    const char unit = text.back();
    const int64_t unitMs = unit == 'd' ? DAY_MS : unit == 'h' ? 3600000 : unit == 'm' ? 60000 : 0;
    // An unknown unit, a span of zero and anything above 3660 days are refused alike.
    if (unitMs == 0 || n == 0 || n * unitMs > 3660 * DAY_MS)
        return std::nullopt;
    return ReportWhen{ReportWhen::Kind::Ago, n * unitMs};
}

int64_t SinceBound(const ReportWhen& w, int64_t nowMs)
{
    // Rounds down to midnight UTC. The second remainder is for times before 1970, where % gives a
    // negative value: for -1 it yields DAY_MS - 1, and today becomes -DAY_MS.
    const int64_t today = nowMs - ((nowMs % DAY_MS) + DAY_MS) % DAY_MS;
    switch (w.m_Kind) {
    case ReportWhen::Kind::Day:
    case ReportWhen::Kind::Moment: return w.m_Ms;
    case ReportWhen::Kind::Today: return today;
    case ReportWhen::Kind::Yesterday: return today - DAY_MS;
    case ReportWhen::Kind::Ago: return nowMs - w.m_Ms;
    }
    return w.m_Ms;
}

// Gives the first millisecond that is no longer taken. A day therefore ends at the next midnight,
// and a moment gets 1 added so that a run that ended exactly then is still in. A span back from
// now gets nothing added, so its own instant is out.
int64_t UntilBound(const ReportWhen& w, int64_t nowMs)
{
    switch (w.m_Kind) {
    case ReportWhen::Kind::Day:
    case ReportWhen::Kind::Today:
    case ReportWhen::Kind::Yesterday: return SinceBound(w, nowMs) + DAY_MS;
    case ReportWhen::Kind::Moment: return w.m_Ms + 1;
    case ReportWhen::Kind::Ago: return nowMs - w.m_Ms;
    }
    return w.m_Ms;
}

// Since is inclusive and until exclusive, so two ranges that meet at one bound share no record.
// The label must match exactly; a filter set to an empty label takes the records that have none.
bool RecordFilter::Takes(const RunRecord& r) const
{
    if (m_SinceMs && r.m_EndMs < *m_SinceMs)
        return false;
    if (m_UntilMs && r.m_EndMs >= *m_UntilMs)
        return false;
    if (m_Label && r.m_Label != *m_Label)
        return false;
    return !(m_FailedOnly && r.m_Ok);
}

// Counts one record in the grand total, in the row of the UTC day it ended on and in the row of
// its firmware version; a failure also counts under its exit code.
void ReportTally::Add(const RunRecord& r)
{
    ++m_Units;
    m_Updated += r.m_Ok;
    const std::string day = UtcDay(r.m_EndMs);
    ReportTotals::Row& d = m_Days.try_emplace(day, ReportTotals::Row{day, {}, 0, 0}).first->second;
    // The index holds positions in m_Firmware rather than pointers, because the vector may move
    // its rows when it grows. Rows keep the order in which the versions first came.
    auto [at, added] = m_FirmwareIndex.try_emplace(r.m_FirmwareVersion, m_Firmware.size());
    if (added)
        m_Firmware.push_back({r.m_FirmwareVersion, {}, 0, 0});
    // The addresses are taken after the push_back above, so they hold for the whole loop.
    for (ReportTotals::Row* row : {&d, &m_Firmware[at->second]}) {
        ++row->m_Units;
        row->m_Updated += r.m_Ok;
    }
    if (!r.m_Ok) {
        auto [fat, fadded] = m_FailureIndex.try_emplace(r.m_ExitCode, m_Failures.size());
        if (fadded)
            m_Failures.push_back({std::to_string(r.m_ExitCode), {}, 0, 0});
        ReportTotals::Row& f = m_Failures[fat->second];
        // The text comes from the first failure with this code; later messages under the same code
        // only add to the count.
        if (f.m_Units++ == 0)
            f.m_Text = FirstLine(r.m_Message);
    }
}

// Works on copies, so the tally can take more records afterwards and be asked again.
ReportTotals ReportTally::Totals() const
{
    ReportTotals t;
    t.m_Units = m_Units;
    t.m_Updated = m_Updated;
    for (const auto& [day, row] : m_Days)
        t.m_Days.push_back(row);
    t.m_Firmware = m_Firmware;
    // Most frequent first; among equals in the order the codes first came.
    t.m_Failures = m_Failures;
    // If the codes first came as 4, 2, 5 with 1, 3 and 1 units, the order becomes 2, 4, 5.
    std::stable_sort(t.m_Failures.begin(), t.m_Failures.end(),
                     [](const auto& a, const auto& b) { return a.m_Units > b.m_Units; });
    return t;
}

ReportTotals TotalRecords(const std::vector<RunRecord>& records)
{
    ReportTally tally;
    for (const RunRecord& r : records)
        tally.Add(r);
    return tally.Totals();
}

// Failed counts are not stored but worked out as units less updated. The day and firmware tables
// appear even with no rows, the failure table only when there is a failure.
std::string FormatReport(const ReportTotals& t)
{
    std::string out = "Units: " + std::to_string(t.m_Units) + "   Updated: " + std::to_string(t.m_Updated) +
                      "   Failed: " + std::to_string(t.m_Units - t.m_Updated) + "\n";
    auto counts = [](const ReportTotals::Row& r, const std::string& key) {
        return std::vector<std::string>{key, std::to_string(r.m_Units), std::to_string(r.m_Updated),
                                        std::to_string(r.m_Units - r.m_Updated)};
    };
    std::vector<std::vector<std::string>> rows;
    for (const auto& r : t.m_Days)
        rows.push_back(counts(r, r.m_Key));
    out += '\n';
    out += Table({"DAY", "UNITS", "UPDATED", "FAILED"}, rows);
    rows.clear();
    for (const auto& r : t.m_Firmware)
        rows.push_back(counts(r, r.m_Key.empty() ? "(unknown)" : r.m_Key));
    out += '\n';
    out += Table({"FIRMWARE", "UNITS", "UPDATED", "FAILED"}, rows);
    if (!t.m_Failures.empty()) {
        rows.clear();
        for (const auto& r : t.m_Failures)
            rows.push_back({r.m_Key, std::to_string(r.m_Units), r.m_Text});
        out += '\n';
        out += Table({"EXIT", "UNITS", "FAILURE"}, rows);
    }
    return out;
}

std::string ResultSentence(std::string_view message)
{
    // The common failure text as a result's message carries it: its box
    // padding dropped, so it starts with its first line after a blank line.
    static const std::string block = [] {
        // Only the first line of the common text, with a blank line before it, is searched for. It
        // is built once, on the first call.
        const std::string common = text::CommonFailureText();
        const size_t first = common.find_first_not_of('\n');
        return "\n\n" + common.substr(first, common.find('\n', first) - first);
    }();
    // Everything from the match on is dropped, whatever follows it. A message without the block
    // keeps all its lines and loses only line feeds and blanks at its end.
    const size_t at = message.find(block);
    std::string_view kept = at == std::string_view::npos ? message : message.substr(0, at);
    while (!kept.empty() && (kept.back() == '\n' || kept.back() == ' '))
        kept.remove_suffix(1);
    return std::string(kept);
}

namespace {
// The --failed columns: the time, then the port, the label and the three
// numbers padded to where most values end, so that the rows line up under
// their heading; a longer value pushes only its own row on.
constexpr size_t FAILED_TIME_WIDTH = 24, FAILED_PORT_WIDTH = 12, FAILED_LABEL_WIDTH = 8, FAILED_NUMBER_WIDTH = 4;

// The two blanks come on top of the width, so even an overlong value stays apart from the next:
// "COM5" at width 12 takes 14 places.
std::string Column(std::string value, size_t width)
{
    if (value.size() < width)
        value.append(width - value.size(), ' ');
    return value + "  ";
}
} // namespace

std::string FailedUnitsHeader()
{
    return Column("TIME", FAILED_TIME_WIDTH) + Column("PORT", FAILED_PORT_WIDTH) + Column("LABEL", FAILED_LABEL_WIDTH) +
           Column("UNIT", FAILED_NUMBER_WIDTH) + Column("EXIT", FAILED_NUMBER_WIDTH) + Column("PAGE", FAILED_NUMBER_WIDTH) +
           "REASON\n";
}

std::string FailedUnitLine(const RunRecord& r)
{
    std::string reason = ResultSentence(r.m_Message);
    // A reason of several lines would break the rule of one row for each unit.
    std::replace(reason.begin(), reason.end(), '\n', ' ');
    return Column(FormatUtcMs(r.m_EndMs), FAILED_TIME_WIDTH) + Column(r.m_Port, FAILED_PORT_WIDTH) +
           Column(r.m_Label.empty() ? "-" : r.m_Label, FAILED_LABEL_WIDTH) +
           Column(std::to_string(r.m_Unit), FAILED_NUMBER_WIDTH) + Column(std::to_string(r.m_ExitCode), FAILED_NUMBER_WIDTH) +
           Column(std::to_string(r.m_Page), FAILED_NUMBER_WIDTH) + reason + "\n";
}

std::string CsvHeader()
{
    return "start,end,host,program,program_version,port,unit,ok,exit_code,message,page,pages,pages_sent,"
           "resends,elapsed_ms,loader_version,firmware_version,firmware_file,hex_sha256,image_sha256,"
           "adapter_name,adapter_hardware_id,adapter_by_id,adapter_vendor_id,adapter_product_id,"
           "adapter_serial,label,reply,expected,byte,trace\r\n";
}

std::string CsvRow(const RunRecord& r)
{
    // The cells must stand in the order of CsvHeader's names, so a new column needs a change in
    // both. The flag marks free text for CsvField's apostrophe; numbers, times and hashes go
    // without. An absent resend count or byte gives an empty cell, not 0.
    const std::vector<std::pair<std::string, bool>> cells = {
        {FormatUtcMs(r.m_StartMs), false},
        {FormatUtcMs(r.m_EndMs), false},
        {r.m_Host, true},
        {r.m_Program, true},
        {r.m_ProgramVersion, true},
        {r.m_Port, true},
        {std::to_string(r.m_Unit), false},
        {r.m_Ok ? "true" : "false", false},
        {std::to_string(r.m_ExitCode), false},
        {ResultSentence(r.m_Message), true},
        {std::to_string(r.m_Page), false},
        {std::to_string(r.m_Pages), false},
        {std::to_string(r.m_PagesSent), false},
        {r.m_Resends ? std::to_string(*r.m_Resends) : "", false},
        {std::to_string(r.m_ElapsedMs), false},
        {r.m_LoaderVersion, true},
        {r.m_FirmwareVersion, true},
        {r.m_FirmwareFile, true},
        {r.m_HexSha256, false},
        {r.m_ImageSha256, false},
        {r.m_Adapter.m_Name, true},
        {r.m_Adapter.m_HardwareId, true},
        {r.m_Adapter.m_ById, true},
        {r.m_Adapter.m_VendorId, true},
        {r.m_Adapter.m_ProductId, true},
        {r.m_Adapter.m_Serial, true},
        {r.m_Label, true},
        {r.m_Reply, true},
        {r.m_Expected, true},
        {r.m_Byte ? std::to_string(*r.m_Byte) : "", false},
        {r.m_Trace, true},
    };
    std::string out;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i)
            out += ',';
        out += CsvField(cells[i].first, cells[i].second);
    }
    return out + "\r\n";
}

std::string FormatRecordsCsv(const std::vector<RunRecord>& records)
{
    std::string out = CsvHeader();
    for (const RunRecord& r : records)
        out += CsvRow(r);
    return out;
}

} // namespace qd
