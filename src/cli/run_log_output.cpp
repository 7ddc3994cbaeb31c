/*
 * Turns unit results into run log lines and hands them to a shared writer. A context is made once
 * per run, records are posted with it, and finishing waits until they are dealt with; LoggedReport
 * goes through the last two steps itself when a lone run's result arrives.
 */
#include "cli/run_log_output.h"

#include "station/console_text.h"
#include "cli/cli_texts.h"
#include "cli/terminal.h"
#include "core/sha256.h"
#include "platform/file_io.h"
#include "platform/run_log_file.h"
#include "platform/run_log_place.h"

#include <chrono>
#include <utility>

namespace qd::cli {

RunLogContext MakeRunLogContext(const std::string& path, const FirmwareSource& firmware, std::function<bool()> stop)
{
    RunLogContext c;
    c.m_Path = path;
    c.m_Writer = std::make_shared<RunLogWriter>(path, stop ? std::move(stop) : [] { return InterruptRequested(); });
    c.m_FirmwareVersion = firmware.m_Version;
    c.m_FirmwareFile = firmware.m_HexName;
    // Without usable firmware there is no file to hash, and the hash field keeps its default.
    if (firmware.m_Ok)
        c.m_HexSha256 = FileSha256(firmware.m_HexPath);
    c.m_Host = HostName();
    c.m_ProgramVersion = PROGRAM_VERSION;
    return c;
}

void PostRunRecord(const RunLogContext& context, const RunRecord& record,
                   std::function<void(const std::string& warning)> warn)
{
    // Built before posting, because the callback may run on the writer's thread after the caller's
    // record is gone; it owns this text.
    std::string what = "the result of " + ShownText(record.m_Port) + " unit " + std::to_string(record.m_Unit) +
                       " was not written to the run log " + ShownText(context.m_Path) + ": ";
    auto done = [what = std::move(what), warn = std::move(warn)](const RunLogWriteResult& w) {
        if (!w.Ok() && warn)
            warn(what + w.Reason());
    };
    if (context.m_Writer) {
        context.m_Writer->Post(FormatRunRecord(record), std::move(done));
        return;
    }
    // A context made by hand: written here and now.
    done(AppendRunLogLine(context.m_Path, FormatRunRecord(record)));
}

void FinishRunLog(const RunLogContext& context)
{
    if (context.m_Writer)
        context.m_Writer->Finish();
}

LoggedReport::LoggedReport(UnitReport& inner, RunLogContext context, std::string port, AdapterIdentity adapter,
                           std::FILE* err, long long (*now)())
    : m_Inner(inner), m_Context(std::move(context)), m_Port(std::move(port)), m_Adapter(std::move(adapter)), m_Err(err),
      m_Now(now)
{
}

void LoggedReport::On(const RunEvent& event)
{
    // The hash is taken now, while the event's image is at hand, and kept in this report's own
    // context for the record made at the result.
    if (const auto* image = std::get_if<run_event::ImageReady>(&event))
        m_Context.m_ImageSha256 = Sha256Hex(image->m_Image->data(), image->m_Image->size());
    // Passed on before the log is touched, so a wait for the log's lock cannot hold back the
    // result.
    m_Inner.On(event);
    const auto* done = std::get_if<run_event::Result>(&event);
    if (!done)
        return;
    const UnitResult& result = *done->m_Result;
    // The one line of a lone run, waited for here (the port is closed):
    // the wait for the lock is bounded and Ctrl-C ends it.
    std::string warning;
    // The callback writes to a local by reference, which holds only because FinishRunLog returns
    // after every callback has run; the warning must not be read before that. m_Now is called
    // directly, so it must not be null.
    PostRunRecord(m_Context, MakeRunRecord(m_Context, m_Port, 1, m_Adapter, result, m_Now()),
                  [&warning](const std::string& w) { warning = w; });
    FinishRunLog(m_Context);
    if (!warning.empty()) {
        std::fputs(("qd-update: " + warning + "\n").c_str(), m_Err);
        std::fflush(m_Err);
    }
}

} // namespace qd::cli
