#include "station/station_log.h"

#include "platform/run_log_file.h"
#include "platform/run_log_place.h"

namespace qd::station {

RunRecord MakeRunRecord(const UnitRecord& unit, const std::string& program, const std::string& programVersion,
                        const std::string& host)
{
    const RunResult& r = unit.m_Result;
    RunRecord rec;
    rec.m_Port = unit.m_Port.m_Device.empty() ? unit.m_Port.m_Label : unit.m_Port.m_Device;
    rec.m_Unit = unit.m_Unit;
    rec.m_Ok = r.m_Ok;
    rec.m_ExitCode = r.m_Ok ? 0 : r.m_ExitCode;
    rec.m_Message = r.m_Message;
    rec.m_Page = r.m_Page;
    rec.m_Pages = r.m_Pages;
    rec.m_PagesSent = r.m_PagesAccepted;
    rec.m_Resends = r.m_Resends;
    rec.m_ElapsedMs = r.m_ElapsedMs;
    rec.m_LoaderVersion = r.m_Version;
    const AdapterIdentity& a = unit.m_Port.m_Identity;
    rec.m_Adapter.m_Name = a.m_Name;
    rec.m_Adapter.m_HardwareId = a.m_HardwareId;
    rec.m_Adapter.m_ById = a.m_ById;
    rec.m_Adapter.m_VendorId = a.m_VendorId;
    rec.m_Adapter.m_ProductId = a.m_ProductId;
    rec.m_Adapter.m_Serial = a.m_Serial;
    rec.m_FirmwareVersion = unit.m_FirmwareVersion;
    rec.m_FirmwareFile = unit.m_HexName;
    rec.m_HexSha256 = unit.m_HexSha256;
    rec.m_ImageSha256 = unit.m_ImageSha256;
    rec.m_Host = host;
    rec.m_Program = program;
    rec.m_ProgramVersion = programVersion;
    rec.m_StartMs = unit.m_StartMs;
    rec.m_EndMs = unit.m_EndMs;
    return rec;
}

StationRunLog::StationRunLog(std::string path, bool makeFolders, std::string program, std::string programVersion,
                             std::string host)
    : m_Path(std::move(path)), m_MakeFolders(makeFolders), m_Program(std::move(program)),
      m_ProgramVersion(std::move(programVersion)), m_Host(std::move(host))
{
}

void StationRunLog::Append(const UnitRecord& unit)
{
    const std::string line = FormatRunRecord(MakeRunRecord(unit, m_Program, m_ProgramVersion, m_Host));
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::string problem;
    int error = 0;
    if (m_MakeFolders && !MakeFoldersForFile(m_Path, &error)) {
        problem = "its folder could not be made: " + RunLogSystemErrorText(error);
    } else {
        m_MakeFolders = false;
        const RunLogWriteResult w = AppendRunLogLine(m_Path, line);
        if (!w.Ok())
            problem = w.Reason();
    }
    if (problem.empty()) {
        ++m_Status.m_Written;
        m_Status.m_Problem.clear();
    } else {
        ++m_Status.m_NotWritten;
        m_Status.m_Problem = problem;
    }
}

StationRunLog::Status StationRunLog::GetStatus() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Status;
}

} // namespace qd::station
