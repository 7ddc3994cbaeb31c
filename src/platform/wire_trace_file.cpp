/*
 * Saves a growing trace from a background thread: Start launches Loop, which calls Write after
 * each interval, and Finish stops and joins that thread before a last Write. m_StopMutex guards
 * the stop flag, m_WriteMutex the gathered text and its writing.
 */
#include "platform/wire_trace_file.h"

#include <chrono>
#include <cstdlib>

namespace qd {

std::string WireTracePathFromEnvironment()
{
    const char* path = std::getenv(WIRE_TRACE_VARIABLE);
    return path ? std::string(path) : std::string();
}

WireTraceFile::WireTraceFile(WireTrace& trace, std::string path, uint32_t everyMs)
    : m_Trace(&trace), m_Path(std::move(path)), m_EveryMs(everyMs)
{
}

WireTraceFile::WireTraceFile(UnitTraces& units, std::string path, uint32_t everyMs)
    : m_Units(&units), m_Path(std::move(path)), m_EveryMs(everyMs)
{
}

WireTraceFile::~WireTraceFile() { Finish(); }

void WireTraceFile::Start()
{
    // m_Thread and m_Finished are read without a lock, so Start and Finish must not run
    // concurrently.
    if (m_EveryMs == 0 || m_Thread.joinable() || m_Finished)
        return;
    m_Thread = std::thread([this] { Loop(); });
}

void WireTraceFile::Loop()
{
    std::unique_lock<std::mutex> lock(m_StopMutex);
    while (!m_Stop) {
        if (m_StopSignal.wait_for(lock, std::chrono::milliseconds(m_EveryMs), [this] { return m_Stop; }))
            break;
        // Unlocked while writing, so Finish can set m_Stop without waiting for the disk.
        lock.unlock();
        Write();
        lock.lock();
    }
}

SafeWriteResult WireTraceFile::Write()
{
    std::lock_guard<std::mutex> lock(m_WriteMutex);
    if (m_Units) {
        if (!m_Units->Text(&m_Text))
            return {};
    } else {
        const size_t before = m_Text.size();
        m_Trace->TakeText(&m_Text);
        // With 500 bytes held and none added, the write is skipped; an empty first take still
        // writes.
        if (m_Text.size() == before && before > 0)
            return {};
    }
    // The trace is private to the user: it may show what a unit holds.
    SafeWriteOptions options;
    options.m_NewFileMode = 0600;
    return WriteFileSafely(m_Path, m_Text.data(), m_Text.size(), options);
}

SafeWriteResult WireTraceFile::Finish()
{
    if (m_Finished)
        return m_Result;
    {
        std::lock_guard<std::mutex> lock(m_StopMutex);
        m_Stop = true;
    }
    m_StopSignal.notify_all();
    // Joined before the trace is ended, so no periodic Write can follow the last one.
    if (m_Thread.joinable())
        m_Thread.join();
    if (m_Units)
        m_Units->Finish();
    else
        m_Trace->Finish();
    m_Result = Write();
    m_Finished = true;
    return m_Result;
}

} // namespace qd
