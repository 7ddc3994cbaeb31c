#include "station/run_trace.h"

#include "station/console_text.h"
#include "core/utc_time.h"

#include <chrono>

namespace qd {

RunTrace::RunTrace(std::string path, uint32_t everyMs)
    : m_Path(std::move(path)), m_Trace(WIRE_TRACE_DEFAULT_CAP, {}, FormatUtcMs(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                       std::chrono::system_clock::now().time_since_epoch())
                                                       .count())), m_File(m_Trace, m_Path, everyMs)
{
    m_File.Start();
}

RunTrace::~RunTrace() { Finish(); }

std::string RunTrace::Finish()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Finished)
        return m_Warning;
    m_Finished = true;
    const SafeWriteResult w = m_File.Finish();
    if (!w.Ok())
        m_Warning = "the wire trace was not written to " + ShownText(m_Path) + ": " + w.Reason();
    return m_Warning;
}

} // namespace qd
