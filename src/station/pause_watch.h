// The clock that tells a run's pauses (qd-update -v), and the report that
// has it tell them from the ready byte to the result.
#pragma once

#include "core/clock.h"
#include "engine/run_events.h"

#include <atomic>
#include <cstdint>

namespace qd {

// A clock that passes every call on and, while a sink is set, tells it each
// pause (Sleep) with the time it took on the tick count. The waits for a
// deadline (the ready poll's rhythm, the rest of a pause) are not pauses of
// their own and are not told.
class PauseWatchClock : public Clock {
public:
    explicit PauseWatchClock(Clock& inner) : m_Inner(inner) {}
    uint32_t TickCount() override { return m_Inner.TickCount(); }
    void Idle() override { m_Inner.Idle(); }
    void Sleep(uint32_t ms) override;
    void SleepUntil(uint32_t deadline) override { m_Inner.SleepUntil(deadline); }
    // Null: tell nobody.
    void SetSink(RunSink* sink) { m_Sink.store(sink); }

private:
    Clock& m_Inner;
    std::atomic<RunSink*> m_Sink{nullptr};
};

// Passes every event on and tells the clock's pauses to the same sink from
// the ready byte to the result: the transfer's pauses, one line each. The
// settle pause before the wait is the engine's own event.
class PauseWatchReport : public RunSink {
public:
    PauseWatchReport(RunSink& inner, PauseWatchClock& clock) : m_Inner(inner), m_Clock(clock) {}
    ~PauseWatchReport() override { m_Clock.SetSink(nullptr); }
    void Note(const std::string& text) override { m_Inner.Note(text); }
    void PortOpened(const DcbRecord& dcb) override { m_Inner.PortOpened(dcb); }
    void ImageReady(const std::vector<uint8_t>& image) override { m_Inner.ImageReady(image); }
    void WaitingForLoader() override { m_Inner.WaitingForLoader(); }
    void StillWaiting(uint32_t elapsedMs) override { m_Inner.StillWaiting(elapsedMs); }
    void LoaderAnswered() override
    {
        m_Inner.LoaderAnswered();
        m_Clock.SetSink(&m_Inner);
    }
    void Identifying() override { m_Inner.Identifying(); }
    void Identified(const std::string& version) override { m_Inner.Identified(version); }
    void Page(int page, int pages, int send) override { m_Inner.Page(page, pages, send); }
    void Resend(int page, int pages, int send, uint8_t byte) override { m_Inner.Resend(page, pages, send, byte); }
    void PageAccepted(int page, int pages) override { m_Inner.PageAccepted(page, pages); }
    void Paused(uint32_t askedMs, uint32_t takenMs) override { m_Inner.Paused(askedMs, takenMs); }
    void Result(const RunResult& result) override
    {
        m_Clock.SetSink(nullptr);
        m_Inner.Result(result);
    }

private:
    RunSink& m_Inner;
    PauseWatchClock& m_Clock;
};

} // namespace qd
