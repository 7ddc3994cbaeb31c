// Millisecond tick source and pauses. Every time limit and pause of the
// updater goes through this interface so that the same logic runs on the
// real monotonic clock in the programs and on virtual time in tests.
#pragma once

#include <atomic>
#include <cstdint>

namespace qd {

class Clock {
public:
    virtual ~Clock() = default;

    // Milliseconds since an arbitrary start; differences are taken in
    // unsigned 32-bit arithmetic, so the wrap of the counter does no harm.
    virtual uint32_t TickCount() = 0;

    // One turn of a loop that has nothing better to wait on: the real clock
    // gives the processor away for about a millisecond; a virtual clock moves
    // time forward by a step. Loops that can wait on something (a deadline,
    // a readable port) use SleepUntil or the device's own wait instead.
    virtual void Idle() = 0;

    // A plain pause that dispatches nothing, at least ms long both on the tick
    // count and in real time.
    virtual void Sleep(uint32_t ms) = 0;

    // Returns once the tick count has reached `deadline` (taken as an unsigned
    // difference: a deadline up to 2^31 ms ahead; one behind returns at once).
    // The real clock sleeps until then without waking in between, but may
    // return earlier when a signal arrives, so that a loop can look at its
    // stop flag; such loops check the tick count themselves.
    virtual void SleepUntil(uint32_t deadline) = 0;
};

// Pause of at least ms milliseconds, on the tick count and in real time. The
// real clock sleeps to the end; nothing wakes in between.
void SpinDelay(Clock& clock, uint32_t ms);

// True once the tick count has reached `deadline`.
inline bool DeadlineReached(uint32_t now, uint32_t deadline) { return static_cast<int32_t>(now - deadline) >= 0; }

// The monotonic clock of the running system.
Clock& SystemClock();

// Virtual time for tests: nothing moves unless Advance, Idle or Sleep is called.
class VirtualClock : public Clock {
public:
    explicit VirtualClock(uint32_t start = 0, uint32_t idleStep = 1)
        : m_Now(start), m_IdleStep(idleStep) {}
    // One time for every thread that shares it (a station's ports): each
    // step is whole, whichever thread takes it.
    uint32_t TickCount() override { return m_Now.load(); }
    void Idle() override { m_Now += m_IdleStep; }
    void Sleep(uint32_t ms) override { m_Now += ms; }
    void SleepUntil(uint32_t deadline) override
    {
        uint32_t now = m_Now.load();
        while (!DeadlineReached(now, deadline) && !m_Now.compare_exchange_weak(now, deadline)) {
        }
    }
    void Advance(uint32_t ms) { m_Now += ms; }
    void Set(uint32_t now) { m_Now = now; }

private:
    std::atomic<uint32_t> m_Now;
    uint32_t m_IdleStep;
};

} // namespace qd
