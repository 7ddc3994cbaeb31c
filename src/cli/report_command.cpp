#include "cli/report_command.h"

#include "station/console_text.h"
#include "station/exit_codes.h"
#include "core/run_log.h"
#include "core/run_report.h"
#include "platform/file_io.h"
#include "platform/run_log_file.h"


namespace qd::cli {

namespace {

// At most this many damaged lines are named one by one.
constexpr size_t DAMAGED_SHOWN = 10;

// The record as it may reach a terminal: control characters of the texts
// shown as \xNN (ShownText), the line feeds of the message kept.
RunRecord Shown(RunRecord r)
{
    for (std::string* t : {&r.m_Port, &r.m_LoaderVersion, &r.m_FirmwareVersion, &r.m_FirmwareFile, &r.m_Host,
                           &r.m_Program, &r.m_ProgramVersion, &r.m_Adapter.m_Name, &r.m_Adapter.m_HardwareId,
                           &r.m_Adapter.m_ById, &r.m_Adapter.m_VendorId, &r.m_Adapter.m_ProductId,
                           &r.m_Adapter.m_Serial})
        *t = ShownText(*t);
    std::string message;
    size_t at = 0;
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

int RunReport(const std::string& logPath, std::optional<int64_t> sinceMs, bool csv, std::FILE* out, std::FILE* err)
{
    const std::string shownName = ShownText(logPath);
    std::string text;
    int error = 0;
    if (!ReadRunLogText(logPath, &text, &error)) {
        const std::string why = error == NOT_REGULAR_FILE_ERROR ? NOT_REGULAR_FILE_TEXT : RunLogSystemErrorText(error);
        std::fprintf(err, "qd-update: cannot read the log %s (%s).\n", shownName.c_str(), why.c_str());
        return EXIT_LOG_FILE;
    }
    const RunLogContent log = ParseRunLog(text);
    for (size_t i = 0; i < log.m_Damaged.size() && i < DAMAGED_SHOWN; ++i)
        std::fprintf(err, "qd-update: %s\n", ShownText(DescribeDamagedLine(logPath, log.m_Damaged[i])).c_str());
    if (log.m_Damaged.size() > DAMAGED_SHOWN)
        std::fprintf(err, "qd-update: %s: %zu more damaged lines are skipped.\n", shownName.c_str(),
                     log.m_Damaged.size() - DAMAGED_SHOWN);
    if (log.m_TornLastLine)
        std::fprintf(err, "qd-update: %s\n", ShownText(DescribeTornLine(logPath, *log.m_TornLastLine)).c_str());

    std::vector<RunRecord> records = RecordsSince(log.m_Records, sinceMs);
    for (RunRecord& r : records)
        r = Shown(std::move(r));
    const std::string report = csv ? FormatRecordsCsv(records) : FormatReport(TotalRecords(records));
    std::fwrite(report.data(), 1, report.size(), out);
    std::fflush(out);
    return log.m_Damaged.empty() ? EXIT_OK : EXIT_LOG_FILE;
}

} // namespace qd::cli
