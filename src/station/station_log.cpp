/*
 * Turns each unit's result into a line of text, queues it for the writer, and counts how the
 * writing went. Append formats the line on the caller's thread; the writer's callback later
 * updates m_Status. m_Mutex guards that status and the folder flag, which several port threads may
 * reach at once.
 */
#include "station/station_log.h"

#include "platform/run_log_file.h"
#include "platform/run_log_place.h"
#include "station/run_record.h"

namespace qd::station {

RunRecord MakeRunRecord(const UnitRecord& unit, const std::string& program, const std::string& programVersion,
                        const std::string& host)
{
    RunRecordContext context;
    context.m_FirmwareVersion = unit.m_FirmwareVersion;
    context.m_FirmwareFile = unit.m_HexName;
    context.m_HexSha256 = unit.m_HexSha256;
    context.m_ImageSha256 = unit.m_ImageSha256;
    context.m_Host = host;
    context.m_Program = program;
    context.m_ProgramVersion = programVersion;
    context.m_Label = unit.m_Label;
    context.m_Trace = unit.m_Trace;
    const std::string port = unit.m_Port.m_Device.empty() ? unit.m_Port.m_Label : unit.m_Port.m_Device;
    RunRecord rec = qd::MakeRunRecord(context, port, unit.m_Unit, unit.m_Port.m_Identity, unit.m_Result, unit.m_EndMs);
    // The shared builder is given only the end time, so the start is set here.
    rec.m_StartMs = unit.m_StartMs;
    return rec;
}

StationRunLog::StationRunLog(std::string path, bool makeFolders, std::string program, std::string programVersion,
                             std::string host, std::function<bool()> stop, uint32_t lockWaitMs)
    : m_Path(std::move(path)), m_MakeFolders(makeFolders), m_Program(std::move(program)),
      m_ProgramVersion(std::move(programVersion)), m_Host(std::move(host)), m_Writer(m_Path, std::move(stop), lockWaitMs)
{
}

StationRunLog::~StationRunLog() { m_Writer.Finish(); }

void StationRunLog::Append(const UnitRecord& unit)
{
    const std::string line = FormatRunRecord(MakeRunRecord(unit, m_Program, m_ProgramVersion, m_Host));
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        int error = 0;
        // On failure the flag stays set, so this line is lost and counted, but the next unit tries
        // the folders again.
        if (m_MakeFolders && !MakeFoldersForFile(m_Path, &error)) {
            ++m_Status.m_NotWritten;
            m_Status.m_Problem = "its folder could not be made: " + RunLogSystemErrorText(error);
            return;
        }
        m_MakeFolders = false;
    }
    // Posted after the lock is released, because the callback takes the same mutex. After two
    // failures and a success the status reads 1 written, 2 not written and no problem.
    m_Writer.Post(line, [this](const RunLogWriteResult& w) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (w.Ok()) {
            ++m_Status.m_Written;
            m_Status.m_Problem.clear();
        } else {
            ++m_Status.m_NotWritten;
            m_Status.m_Problem = w.Reason();
        }
    });
}

void StationRunLog::Stop() { m_Writer.Stop(); }

void StationRunLog::Finish() { m_Writer.Finish(); }

StationRunLog::Status StationRunLog::GetStatus() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Status;
}

} // namespace qd::station
