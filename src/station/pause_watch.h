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
    void On(const RunEvent& event) override
    {
        if (std::holds_alternative<run_event::Result>(event))
            m_Clock.SetSink(nullptr);
        m_Inner.On(event);
        if (std::holds_alternative<run_event::LoaderAnswered>(event))
            m_Clock.SetSink(&m_Inner);
    }

private:
    RunSink& m_Inner;
    PauseWatchClock& m_Clock;
};

} // namespace qd
