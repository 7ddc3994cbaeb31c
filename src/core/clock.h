// Millisecond tick source and pauses. Every time limit and pause of the
// updater goes through this interface so that the same logic runs on the
// real monotonic clock in the programs and on virtual time in tests.
#pragma once

#include <cstdint>

namespace qd {

class Clock {
public:
    virtual ~Clock() = default;

    // Milliseconds since an arbitrary start; differences are taken in
    // unsigned 32-bit arithmetic, so the wrap of the counter does no harm.
    virtual uint32_t TickCount() = 0;

    // Called from inside every polling loop (waiting for a byte, spinning a
    // pause). The real clock gives the processor away for about a
    // millisecond; a virtual clock moves time forward.
    virtual void Idle() = 0;

    // A plain pause that dispatches nothing.
    virtual void Sleep(uint32_t ms) = 0;
};

// Pause of at least ms milliseconds measured on the tick count.
void SpinDelay(Clock& clock, uint32_t ms);

// The monotonic clock of the running system.
Clock& SystemClock();

// Virtual time for tests: nothing moves unless Advance, Idle or Sleep is called.
class VirtualClock : public Clock {
public:
    explicit VirtualClock(uint32_t start = 0, uint32_t idleStep = 1)
        : m_Now(start), m_IdleStep(idleStep) {}
    uint32_t TickCount() override { return m_Now; }
    void Idle() override { m_Now += m_IdleStep; }
    void Sleep(uint32_t ms) override { m_Now += ms; }
    void Advance(uint32_t ms) { m_Now += ms; }
    void Set(uint32_t now) { m_Now = now; }

private:
    uint32_t m_Now;
    uint32_t m_IdleStep;
};

} // namespace qd
