/*
 * Merges the records of several run logs by end time and prints them as CSV rows, as failed-unit
 * lines or as one totals report. All logs are opened first; each then keeps just its next matching
 * record in memory, which the merge loop takes and advance replaces. Texts are escaped on the way
 * to the output, and damage met in any log is remembered until the end, where it decides the exit
 * code.
 */
#include "cli/report_command.h"

#include "station/console_text.h"
#include "station/exit_codes.h"
#include "core/run_log.h"
#include "core/run_report.h"
#include "platform/file_io.h"
#include "platform/run_log_file.h"

#include <memory>

namespace qd::cli {

namespace {

// At most this many damaged lines are named one by one.
constexpr size_t DAMAGED_SHOWN = 10;

// The record as it may reach a terminal: control characters of the texts
// shown as \xNN (ShownText), the line feeds of the message kept.
RunRecord Shown(RunRecord r)
{
    // The message is not in this list because its line feeds would be escaped with the other
    // control characters; the loop below escapes it line by line.
    for (std::string* t : {&r.m_Port, &r.m_Label, &r.m_Reply, &r.m_Expected, &r.m_LoaderVersion,
                           &r.m_FirmwareVersion, &r.m_FirmwareFile, &r.m_Host, &r.m_Program, &r.m_ProgramVersion,
                           &r.m_Adapter.m_Name, &r.m_Adapter.m_HardwareId, &r.m_Adapter.m_ById,
                           &r.m_Adapter.m_VendorId, &r.m_Adapter.m_ProductId, &r.m_Adapter.m_Serial})
        *t = ShownText(*t);
    std::string message;
    size_t at = 0;
    // For "ab\ncd" the first pass takes two characters and moves to 3, and the second finds no
    // line feed and takes the rest. After a closing line feed the start equals the size, which
    // substr accepts and answers with an empty piece.
    for (;;) {
        const size_t lf = r.m_Message.find('\n', at);
        message += ShownText(std::string_view(r.m_Message).substr(at, lf == std::string::npos ? lf : lf - at));
        if (lf == std::string::npos)
            break;
        message += '\n';
        at = lf + 1;
    }
    r.m_Message = message;
    return r;
}

} // namespace

namespace {

// One log being read, with its next record.
struct OpenLog {
    std::string m_Path;
    std::string m_Shown;
    // Declared before m_Reader, whose callback refers to it: members are destroyed in reverse
    // order, so the reader goes first.
    FileReader m_File;
    std::unique_ptr<RunLogReader> m_Reader;
    // Empty once the log has no more matching records, which takes it out of the merge.
    std::optional<RunRecord> m_Head;
    size_t m_DamagedCount = 0;
};

} // namespace

int RunReport(const ReportRequest& request, std::FILE* out, std::FILE* err)
{
    // Held by pointer so that each OpenLog keeps its address while the vector grows; the read
    // callbacks refer to its m_File.
    std::vector<std::unique_ptr<OpenLog>> logs;
    for (const std::string& path : request.m_Logs) {
        auto log = std::make_unique<OpenLog>();
        log->m_Path = path;
        log->m_Shown = ShownText(path);
        if (!log->m_File.Open(path)) {
            const int error = log->m_File.LastError();
            const std::string why =
                error == NOT_REGULAR_FILE_ERROR ? NOT_REGULAR_FILE_TEXT : RunLogSystemErrorText(error);
            std::fprintf(err, "qd-update: cannot read the log %s (%s).\n", log->m_Shown.c_str(), why.c_str());
            // One log that cannot be opened ends the report before anything, even a header,
            // reaches the output.
            return EXIT_LOG_FILE;
        }
        FileReader& file = log->m_File;
        log->m_Reader = std::make_unique<RunLogReader>(
            [&file](char* buffer, size_t capacity) { return file.Read(buffer, capacity); });
        logs.push_back(std::move(log));
    }

    bool damaged = false;
    // The next record of a log that the filter takes; problems on the way are told.
    auto advance = [&](OpenLog& log) {
        // Moving the record out leaves the optional engaged, so without this reset a finished log
        // would be picked again.
        log.m_Head.reset();
        RunLogReader::Entry e;
        while (log.m_Reader->Next(&e)) {
            switch (e.m_Kind) {
            case RunLogReader::Entry::Kind::Record:
                if (request.m_Filter.Takes(e.m_Record)) {
                    log.m_Head = std::move(e.m_Record);
                    return;
                }
                break;
            case RunLogReader::Entry::Kind::Damaged:
                damaged = true;
                // The count goes on past the limit: with 12 damaged lines, ten are named and the
                // line after the loop reports 2 more.
                if (log.m_DamagedCount++ < DAMAGED_SHOWN)
                    std::fprintf(err, "qd-update: %s\n", ShownText(DescribeDamagedLine(log.m_Path, e.m_Problem)).c_str());
                break;
            case RunLogReader::Entry::Kind::Torn:
                std::fprintf(err, "qd-update: %s\n", ShownText(DescribeTornLine(log.m_Path, e.m_Problem)).c_str());
                break;
            }
        }
        // Reached only when the reader has nothing more to give, so it is told once per log.
        if (log.m_Reader->Failed()) {
            damaged = true;
            std::fprintf(err, "qd-update: the log %s could not be read to its end (%s).\n", log.m_Shown.c_str(),
                         RunLogSystemErrorText(log.m_File.LastError()).c_str());
        }
        if (log.m_DamagedCount > DAMAGED_SHOWN)
            std::fprintf(err, "qd-update: %s: %zu more damaged lines are skipped.\n", log.m_Shown.c_str(),
                         log.m_DamagedCount - DAMAGED_SHOWN);
    };
    for (auto& log : logs)
        advance(*log);

    ReportTally tally;
    if (request.m_Csv)
        std::fputs(CsvHeader().c_str(), out);
    else if (request.m_Failed)
        std::fputs(FailedUnitsHeader().c_str(), out);
    for (;;) {
        // The logs merged by the records' end times; a log's own order stays.
        OpenLog* next = nullptr;
        // The strict comparison lets the log named first win when end times are equal. With heads
        // at 100 and 200, and 300 behind the 100, the order is 100, 200, 300.
        for (auto& log : logs)
            if (log->m_Head && (!next || log->m_Head->m_EndMs < next->m_Head->m_EndMs))
                next = log.get();
        if (!next)
            break;
        const RunRecord r = Shown(std::move(*next->m_Head));
        if (request.m_Csv)
            std::fputs(CsvRow(r).c_str(), out);
        else if (request.m_Failed)
            std::fputs(FailedUnitLine(r).c_str(), out);
        else
            tally.Add(r);
        advance(*next);
    }
    if (!request.m_Csv && !request.m_Failed) {
        const std::string report = FormatReport(tally.Totals());
        std::fwrite(report.data(), 1, report.size(), out);
    }
    std::fflush(out);
    return damaged ? EXIT_LOG_FILE : EXIT_OK;
}

ReportRequest ReportRequestOf(const CliOptions& o, int64_t nowMs)
{
    ReportRequest r;
    r.m_Logs = o.m_ReportLogs;
    if (o.m_ReportSince)
        r.m_Filter.m_SinceMs = SinceBound(*o.m_ReportSince, nowMs);
    if (o.m_ReportUntil)
        r.m_Filter.m_UntilMs = UntilBound(*o.m_ReportUntil, nowMs);
    if (!o.m_Label.empty())
        r.m_Filter.m_Label = o.m_Label;
    // Sets the filter as well as the layout: together with CSV, the rows stay CSV but hold failed
    // units only.
    r.m_Filter.m_FailedOnly = o.m_ReportFailed;
    r.m_Csv = o.m_ReportCsv;
    r.m_Failed = o.m_ReportFailed;
    return r;
}

int RunReport(const std::string& logPath, std::optional<int64_t> sinceMs, bool csv, std::FILE* out, std::FILE* err)
{
    ReportRequest request;
    request.m_Logs = {logPath};
    request.m_Filter.m_SinceMs = sinceMs;
    request.m_Csv = csv;
    return RunReport(request, out, err);
}

} // namespace qd::cli
