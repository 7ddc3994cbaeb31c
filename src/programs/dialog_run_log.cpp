#include "programs/dialog_run_log.h"

#include "station/console_text.h"
#include "station/exit_codes.h"
#include "station/run_record.h"
#include "station/run_texts.h"
#include "core/run_log.h"
#include "platform/run_log_file.h"
#include "platform/run_log_place.h"

namespace qd {

DialogRunLog::DialogRunLog(std::string path, bool makeFolders, std::string program)
    : m_Path(std::move(path)), m_MakeFolders(makeFolders), m_Program(std::move(program))
{
}

std::string DialogRunLog::DefaultPath()
{
    return DefaultRunLogPath(SETTINGS_COMPANY, SETTINGS_APP_NAME);
}

void DialogRunLog::Append(const DialogRun& run)
{
    m_LastWritten = false;
    if (m_Path.empty())
        return;
    const RunResult& r = run.m_Result;
    RunRecord rec;
    rec.m_Port = run.m_Port;
    rec.m_Unit = 1;
    rec.m_Ok = r.m_Ok;
    rec.m_ExitCode = ExitCodeOf(r);
    // The box as a terminal shows it, and what the unit answered after its sentence.
    rec.m_Message = WithReplyDetail(TrimBoxPadding(run.m_Shown), r);
    if (rec.m_Message.empty())
        rec.m_Message = r.m_Ok ? "updated" : "failed";
    rec.m_Page = r.m_Page;
    rec.m_Pages = r.m_Pages;
    rec.m_PagesSent = r.m_PagesAccepted;
    rec.m_Resends = r.m_Resends;
    rec.m_ElapsedMs = r.m_ElapsedMs;
    rec.m_LoaderVersion = r.m_Version;
    rec.m_Reply = r.m_Reply;
    rec.m_Expected = r.m_Expected;
    rec.m_ReplyCut = r.m_ReplyCut;
    if (r.m_BadByte >= 0)
        rec.m_Byte = r.m_BadByte;
    rec.m_FirmwareVersion = run.m_FirmwareVersion;
    rec.m_FirmwareFile = run.m_HexFileName;
    rec.m_HexSha256 = FileSha256(run.m_HexPath);
    rec.m_ImageSha256 = run.m_ImageSha256;
    rec.m_Host = HostName();
    rec.m_Program = m_Program;
    rec.m_ProgramVersion = PROGRAM_VERSION;
    rec.m_EndMs = UnixMsNow();
    rec.m_StartMs = rec.m_EndMs - static_cast<int64_t>(r.m_ElapsedMs);

    if (m_MakeFolders && !MakeFoldersForFile(m_Path))
        return;
    // The window waits for the line: a log another program keeps locked
    // costs the line, never more than a second of the window.
    m_LastWritten = AppendRunLogLine(m_Path, FormatRunRecord(rec), LOCK_WAIT_MS).Ok();
}

} // namespace qd
