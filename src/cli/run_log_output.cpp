#include "cli/run_log_output.h"

#include "station/console_text.h"
#include "cli/cli_texts.h"
#include "core/sha256.h"
#include "platform/file_io.h"
#include "platform/run_log_file.h"
#include "platform/run_log_place.h"

#include <chrono>
#include <utility>

namespace qd::cli {

long long UnixMsNow()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string FileSha256(const std::string& path)
{
    FileReader file;
    if (!file.Open(path))
        return std::string();
    Sha256 hash;
    char buffer[16384];
    for (;;) {
        const long long n = file.Read(buffer, sizeof buffer);
        if (n < 0)
            return std::string();
        if (n == 0)
            break;
        hash.Update(buffer, static_cast<size_t>(n));
    }
    return ToHex(hash.Final());
}

RunLogContext MakeRunLogContext(const std::string& path, const FirmwareSource& firmware)
{
    RunLogContext c;
    c.m_Path = path;
    c.m_FirmwareVersion = firmware.m_Version;
    c.m_FirmwareFile = firmware.m_HexName;
    if (firmware.m_Ok)
        c.m_HexSha256 = FileSha256(firmware.m_HexPath);
    c.m_Host = HostName();
    c.m_ProgramVersion = PROGRAM_VERSION;
    return c;
}

std::string AppendRunRecord(const std::string& path, const RunRecord& record)
{
    const RunLogWriteResult w = AppendRunLogLine(path, FormatRunRecord(record));
    if (w.Ok())
        return std::string();
    return "the result of " + ShownText(record.m_Port) + " unit " + std::to_string(record.m_Unit) +
           " was not written to the run log " + ShownText(path) + ": " + w.Reason();
}

LoggedReport::LoggedReport(UnitReport& inner, RunLogContext context, std::string port, AdapterIdentity adapter,
                           std::FILE* err, long long (*now)())
    : m_Inner(inner), m_Context(std::move(context)), m_Port(std::move(port)), m_Adapter(std::move(adapter)), m_Err(err),
      m_Now(now)
{
}

void LoggedReport::On(const RunEvent& event)
{
    if (const auto* image = std::get_if<run_event::ImageReady>(&event))
        m_Context.m_ImageSha256 = Sha256Hex(image->m_Image->data(), image->m_Image->size());
    m_Inner.On(event);
    const auto* done = std::get_if<run_event::Result>(&event);
    if (!done)
        return;
    const UnitResult& result = *done->m_Result;
    const std::string warning =
        AppendRunRecord(m_Context.m_Path, MakeRunRecord(m_Context, m_Port, 1, m_Adapter, result, m_Now()));
    if (!warning.empty()) {
        std::fputs(("qd-update: " + warning + "\n").c_str(), m_Err);
        std::fflush(m_Err);
    }
}

} // namespace qd::cli
