// qd-update's wire trace (--trace FILE) and the station window's: one trace
// for the whole run, every port's lines in it under the port's name (the
// trace's PORT column), written to its file by a thread of its own
// (platform/wire_trace_file.h) and a last time when the run ends. Each
// unit's run wraps its device factory and clock
// (serial/tracing_serial_device.h) so that its bytes and pauses are
// recorded; the exchange itself is unchanged. A run of many units (a
// station) keeps its trace unit by unit (core/unit_traces.h): each unit's
// lines in a section of their own, the oldest whole units dropped once the
// trace is over its budget, so that the last units are always there.
#pragma once

#include "core/unit_traces.h"
#include "core/wire_trace.h"
#include "platform/wire_trace_file.h"

#include <memory>
#include <mutex>
#include <string>

namespace qd {

class RunTrace {
public:
    // everyMs: how often the file is brought up to date while the run goes on.
    // perUnit: a trace of sections (Units()), within budgetBytes; else one
    // trace (Trace()) cut at its cap.
    explicit RunTrace(std::string path, uint32_t everyMs = 5000, bool perUnit = false,
                      size_t budgetBytes = WIRE_TRACE_DEFAULT_CAP);
    ~RunTrace();
    RunTrace(const RunTrace&) = delete;
    RunTrace& operator=(const RunTrace&) = delete;

    // Ends the trace and writes it whole; the warning for stderr (without the
    // program name) when the file could not be written, else empty.
    std::string Finish();

    WireTrace& Trace() { return *m_Trace; }           // one trace
    UnitTraces* Units() { return m_Units.get(); }     // unit by unit; null for one trace
    const std::string& Path() const { return m_Path; }

private:
    const std::string m_Path;
    std::unique_ptr<WireTrace> m_Trace;
    std::unique_ptr<UnitTraces> m_Units;
    std::unique_ptr<WireTraceFile> m_File;
    std::mutex m_Mutex;
    bool m_Finished = false;
    std::string m_Warning;
};

} // namespace qd
