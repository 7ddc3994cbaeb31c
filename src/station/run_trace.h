// qd-update's wire trace (--trace FILE): one trace for the whole run, every
// port's lines in it under the port's name (the trace's PORT column), written
// to its file by a thread of its own (platform/wire_trace_file.h) and a last
// time when the run ends. Each unit's run wraps its device factory and clock
// (serial/tracing_serial_device.h) so that its bytes and pauses are recorded;
// the exchange itself is unchanged.
#pragma once

#include "core/wire_trace.h"
#include "platform/wire_trace_file.h"

#include <mutex>
#include <string>

namespace qd {

class RunTrace {
public:
    // everyMs: how often the file is brought up to date while the run goes on.
    explicit RunTrace(std::string path, uint32_t everyMs = 5000);
    ~RunTrace();
    RunTrace(const RunTrace&) = delete;
    RunTrace& operator=(const RunTrace&) = delete;

    // Ends the trace and writes it whole; the warning for stderr (without the
    // program name) when the file could not be written, else empty.
    std::string Finish();

    WireTrace& Trace() { return m_Trace; }

private:
    const std::string m_Path;
    WireTrace m_Trace;
    WireTraceFile m_File;
    std::mutex m_Mutex;
    bool m_Finished = false;
    std::string m_Warning;
};

} // namespace qd
