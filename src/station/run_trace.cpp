/*
 * Makes the run's trace in one of two forms, has its file kept up by a writer, and reports a
 * failed last write as a warning.
 */
#include "station/run_trace.h"

#include "station/console_text.h"
#include "core/utc_time.h"

#include <chrono>

namespace qd {

RunTrace::RunTrace(std::string path, uint32_t everyMs, bool perUnit, size_t budgetBytes) : m_Path(std::move(path))
{
    std::string started = FormatUtcMs(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    if (perUnit) {
        m_Units = std::make_unique<UnitTraces>(budgetBytes, std::function<uint64_t()>{}, std::move(started));
        // The trace must exist before the writer built on it; m_File is declared after both
        // traces, so it is destroyed first.
        m_File = std::make_unique<WireTraceFile>(*m_Units, m_Path, everyMs);
    } else {
        m_Trace = std::make_unique<WireTrace>(budgetBytes, std::function<uint64_t()>{}, std::move(started));
        m_File = std::make_unique<WireTraceFile>(*m_Trace, m_Path, everyMs);
    }
    m_File->Start();
}

RunTrace::~RunTrace() { Finish(); }

std::string RunTrace::Finish()
{
    // Held through the last write, so a second caller, the destructor included, waits and gets the
    // stored warning without writing again.
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Finished)
        return m_Warning;
    m_Finished = true;
    const SafeWriteResult w = m_File->Finish();
    if (!w.Ok())
        m_Warning = "the wire trace was not written to " + ShownText(m_Path) + ": " + w.Reason();
    return m_Warning;
}

} // namespace qd
