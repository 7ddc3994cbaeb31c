#include "core/clock.h"

#include <cerrno>
#include <time.h>

namespace qd {

namespace {

uint64_t MonotonicMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000u + static_cast<uint64_t>(t.tv_nsec) / 1000000u;
}

timespec MonotonicNow()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

timespec PlusNanoseconds(timespec t, long long ns)
{
    const long long total = static_cast<long long>(t.tv_nsec) + ns;
    t.tv_sec += static_cast<time_t>(total / 1000000000);
    t.tv_nsec = static_cast<long>(total % 1000000000);
    return t;
}

// Sleeps until the monotonic clock reads `until`. Returns false when a signal
// cut the sleep short.
bool SleepUntilInstant(const timespec& until)
{
    const int r = ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
    return r != EINTR;
}

class MonotonicClock : public Clock {
public:
    // Truncated to 32 bits like the Windows tick count; callers take
    // unsigned differences.
    uint32_t TickCount() override { return static_cast<uint32_t>(MonotonicMs()); }

    // A quarter of a millisecond: short enough that a loop of these ends
    // close to its tick.
    void Idle() override
    {
        const timespec until = PlusNanoseconds(MonotonicNow(), IDLE_NS);
        while (!SleepUntilInstant(until)) {
        }
    }

    // The end is fixed on the same clock as the ticks, so a pause of ms is ms
    // on the tick count too, and signals do not stretch it.
    void Sleep(uint32_t ms) override
    {
        const timespec until = PlusNanoseconds(MonotonicNow(), static_cast<long long>(ms) * 1000000);
        while (!SleepUntilInstant(until)) {
        }
    }

    void SleepUntil(uint32_t deadline) override
    {
        const uint64_t now = MonotonicMs();
        const int32_t ahead = static_cast<int32_t>(deadline - static_cast<uint32_t>(now));
        if (ahead <= 0)
            return;
        // The instant at which the tick count turns to the deadline.
        const uint64_t at = now + static_cast<uint32_t>(ahead);
        const timespec until{static_cast<time_t>(at / 1000), static_cast<long>(at % 1000) * 1000000};
        SleepUntilInstant(until);
    }

private:
    static constexpr long long IDLE_NS = 250000;
};

} // namespace

Clock& SystemClock()
{
    static MonotonicClock clock;
    return clock;
}

} // namespace qd
