// Writes a wire trace (core/wire_trace.h) to its file, away from the
// transfer: a thread of its own takes the new text from the trace every few
// seconds and writes the whole trace so far through the one safe writer
// (platform/safe_file.h), so the file on disk is always a whole trace up to
// some moment, and after Finish the whole trace of the run with its end line.
#pragma once

#include "core/unit_traces.h"
#include "core/wire_trace.h"
#include "platform/safe_file.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace qd {

// The environment variable that asks the dialog and the station window for
// a wire trace: the path of the file to write.
inline constexpr const char* WIRE_TRACE_VARIABLE = "QD_WIRE_TRACE";

// The path QD_WIRE_TRACE names; empty when it is not set or empty.
std::string WireTracePathFromEnvironment();

class WireTraceFile {
public:
    // everyMs: the writer thread's interval; 0 writes only at Finish.
    WireTraceFile(WireTrace& trace, std::string path, uint32_t everyMs = 5000);
    // A trace kept unit by unit: the file is its whole text now (the oldest
    // units dropped once it is over its budget).
    WireTraceFile(UnitTraces& units, std::string path, uint32_t everyMs = 5000);
    // Finishes if Finish was not called.
    ~WireTraceFile();
    WireTraceFile(const WireTraceFile&) = delete;
    WireTraceFile& operator=(const WireTraceFile&) = delete;

    // Starts the writer thread (with everyMs above 0).
    void Start();
    // Stops the thread at once, ends the trace and writes it whole; the
    // result of that last write (a failed write in between is made good by
    // the next one). Later calls return the same.
    SafeWriteResult Finish();

private:
    SafeWriteResult Write();
    void Loop();

    WireTrace* m_Trace = nullptr;
    UnitTraces* m_Units = nullptr;
    const std::string m_Path;
    const uint32_t m_EveryMs;
    std::string m_Text; // everything taken so far
    std::mutex m_WriteMutex;
    std::mutex m_StopMutex;
    std::condition_variable m_StopSignal;
    bool m_Stop = false;
    bool m_Finished = false;
    std::thread m_Thread;
    SafeWriteResult m_Result;
};

} // namespace qd
