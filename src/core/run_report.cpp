/*
 * Filters run records, counts them and writes them out, either as text tables or as CSV.
 * TotalRecords builds the counts by day, firmware and exit code through RowOf, and FormatReport
 * lays them out with Table. FormatRecordsCsv takes the records themselves, not the totals, and
 * passes each cell through CsvField.
 */
#include "core/run_report.h"

#include "core/utc_time.h"

#include <algorithm>

namespace qd {

namespace {

// Finds the row for a key or appends an empty one, so rows stand in the order their keys first
// appear. The pointer holds only until the next row is added to the same vector.
ReportTotals::Row* RowOf(std::vector<ReportTotals::Row>& rows, const std::string& key)
{
    for (ReportTotals::Row& r : rows)
        if (r.m_Key == key)
            return &r;
    rows.push_back({key, {}, 0, 0});
    return &rows.back();
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string Padded(std::string text, size_t width)
{
    if (text.size() < width)
        text.append(width - text.size(), ' ');
    return text;
}

// Each row needs as many cells as the header, as the cells are indexed by header column. A column
// is as wide as its longest cell plus two blanks: under "EXIT" a code "3" is padded to six places.
// The last column is not padded, so lines have no trailing blanks.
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

std::string CsvField(const std::string& value, bool text)
{
    // Spreadsheets take a cell that starts with one of these characters as a formula; the
    // apostrophe makes it text. It goes in before the quoting, so =A,B becomes "'=A,B".
    std::string v = value;
    if (text && !v.empty() && (v[0] == '=' || v[0] == '+' || v[0] == '-' || v[0] == '@'))
        v.insert(v.begin(), '\'');
    if (v.find_first_of(",\"\r\n") == std::string::npos)
        return v;
    // Within quotes a quote is doubled: a"b becomes "a""b".
    std::string q = "\"";
    for (char c : v) {
        if (c == '"')
            q += '"';
        q += c;
    }
    return q + "\"";
}

} // namespace

std::vector<RunRecord> RecordsSince(const std::vector<RunRecord>& records, std::optional<int64_t> sinceMs)
{
    std::vector<RunRecord> out;
    // The end of a run decides, not its start, and a run that ended exactly at the limit is
    // included.
    for (const RunRecord& r : records)
        if (!sinceMs || r.m_EndMs >= *sinceMs)
            out.push_back(r);
    return out;
}

ReportTotals TotalRecords(const std::vector<RunRecord>& records)
{
    ReportTotals t;
    for (const RunRecord& r : records) {
        ++t.m_Units;
        t.m_Updated += r.m_Ok;
        // Both rows are looked up before either is changed; that is sound because they lie in
        // different vectors, so adding one cannot move the other. A run belongs to the UTC day on
        // which it ended.
        for (ReportTotals::Row* row : {RowOf(t.m_Days, UtcDay(r.m_EndMs)), RowOf(t.m_Firmware, r.m_FirmwareVersion)}) {
            ++row->m_Units;
            row->m_Updated += r.m_Ok;
        }
        if (!r.m_Ok) {
            ReportTotals::Row* row = RowOf(t.m_Failures, std::to_string(r.m_ExitCode));
            // The first failure with an exit code supplies the text for its row; later messages
            // under the same code are only counted.
            if (row->m_Units++ == 0)
                row->m_Text = FirstLine(r.m_Message);
        }
    }
    std::sort(t.m_Days.begin(), t.m_Days.end(), [](const auto& a, const auto& b) { return a.m_Key < b.m_Key; });
    // Most frequent failures first. The stable sort leaves equal counts in order of first
    // appearance: codes 5, 3, 3, 5 list 5 before 3. The firmware rows are not sorted at all.
    std::stable_sort(t.m_Failures.begin(), t.m_Failures.end(),
                     [](const auto& a, const auto& b) { return a.m_Units > b.m_Units; });
    return t;
}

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
    // With no failures this table is left out, while the two above appear even without rows, as
    // bare headers.
    if (!t.m_Failures.empty()) {
        rows.clear();
        for (const auto& r : t.m_Failures)
            rows.push_back({r.m_Key, std::to_string(r.m_Units), r.m_Text});
        out += '\n';
        out += Table({"EXIT", "UNITS", "FAILURE"}, rows);
    }
    return out;
}

std::string FormatRecordsCsv(const std::vector<RunRecord>& records)
{
    // The names must stay in step with `cells` below, which is matched to them by position alone.
    std::string out = "start,end,host,program,program_version,port,unit,ok,exit_code,message,page,pages,pages_sent,"
                      "resends,elapsed_ms,loader_version,firmware_version,firmware_file,hex_sha256,image_sha256,"
                      "adapter_name,adapter_hardware_id,adapter_by_id,adapter_vendor_id,adapter_product_id,"
                      "adapter_serial\r\n";
    for (const RunRecord& r : records) {
        // The flag marks free text for CsvField's apostrophe. An uncounted "resends" gives an
        // empty cell, distinct from a counted 0.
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
            {r.m_Message, true},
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
        };
        for (size_t i = 0; i < cells.size(); ++i) {
            if (i)
                out += ',';
            out += CsvField(cells[i].first, cells[i].second);
        }
        // Rows end in CR LF. A message of several lines keeps its own line feeds inside quotes, so
        // one record can span several lines of the file.
        out += "\r\n";
    }
    return out;
}

} // namespace qd
