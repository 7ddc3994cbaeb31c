/*
 * Starts the trace file's writer at construction and ends it once, through Finish or at the latest
 * the destructor, which drops the warning.
 */
#include "cli/run_trace.h"

#include "cli/console_text.h"
#include "cli/run_log_output.h"
#include "cli/station_sinks.h"

namespace qd::cli {

RunTrace::RunTrace(std::string path, uint32_t everyMs)
    : m_Path(std::move(path)), m_Trace(WIRE_TRACE_DEFAULT_CAP, {}, IsoTime(UnixMsNow())), m_File(m_Trace, m_Path, everyMs)
{
    m_File.Start();
}

RunTrace::~RunTrace() { Finish(); }

std::string RunTrace::Finish()
{
    // Held across the last write, so a second caller waits for it and gets the same warning.
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Finished)
        return m_Warning;
    m_Finished = true;
    const SafeWriteResult w = m_File.Finish();
    if (!w.Ok())
        m_Warning = "the wire trace was not written to " + ShownText(m_Path) + ": " + w.Reason();
    return m_Warning;
}

} // namespace qd::cli
