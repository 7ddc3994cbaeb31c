#include "station/run_record.h"

#include "core/sha256.h"
#include "platform/file_io.h"

#include <chrono>

namespace qd {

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

AdapterIdentity ToRunLogAdapter(AdapterIdentity a)
{
    a.m_ByIdPath.clear();
    return a;
}

RunRecord MakeRunRecord(const RunRecordContext& c, const std::string& port, int unit, const AdapterIdentity& adapter,
                        const RunResult& result, long long endMs)
{
    RunRecord r;
    r.m_Port = port;
    r.m_Unit = unit;
    r.m_Ok = result.m_Ok;
    r.m_ExitCode = result.m_Ok ? 0 : result.m_ExitCode; // a success is logged as 0, whatever the front end's code
    r.m_Message = result.m_Message;
    r.m_Page = result.m_Page;
    r.m_Pages = result.m_Pages;
    r.m_PagesSent = result.m_PagesAccepted;
    r.m_Resends = result.m_Resends;
    r.m_ElapsedMs = result.m_ElapsedMs;
    r.m_LoaderVersion = result.m_Version;
    r.m_Label = c.m_Label;
    r.m_Trace = c.m_Trace;
    r.m_Reply = result.m_Reply;
    r.m_Expected = result.m_Expected;
    r.m_ReplyCut = result.m_ReplyCut;
    if (result.m_BadByte >= 0)
        r.m_Byte = result.m_BadByte;
    r.m_Adapter = ToRunLogAdapter(adapter);
    r.m_FirmwareVersion = c.m_FirmwareVersion;
    r.m_FirmwareFile = c.m_FirmwareFile;
    r.m_HexSha256 = c.m_HexSha256;
    r.m_ImageSha256 = c.m_ImageSha256;
    r.m_Host = c.m_Host;
    r.m_Program = c.m_Program;
    r.m_ProgramVersion = c.m_ProgramVersion;
    r.m_EndMs = endMs;
    r.m_StartMs = endMs - static_cast<long long>(result.m_ElapsedMs);
    return r;
}

} // namespace qd
