#include "core/clock.h"

#include <cerrno>
#include <time.h>

namespace qd {

namespace {

void SleepNanoseconds(long long ns)
{
    timespec want{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    timespec left{};
    while (::nanosleep(&want, &left) != 0 && errno == EINTR)
        want = left;
}

class MonotonicClock : public Clock {
public:
    uint32_t TickCount() override
    {
        timespec t{};
        ::clock_gettime(CLOCK_MONOTONIC, &t);
        // Truncated to 32 bits like the Windows tick count; callers take
        // unsigned differences.
        const unsigned long long ms =
            static_cast<unsigned long long>(t.tv_sec) * 1000u + static_cast<unsigned long long>(t.tv_nsec) / 1000000u;
        return static_cast<uint32_t>(ms);
    }

    // A quarter of a millisecond: short enough that a pause ends close to
    // its tick, long enough not to keep a core busy while polling.
    void Idle() override { SleepNanoseconds(IDLE_NS); }

    void Sleep(uint32_t ms) override { SleepNanoseconds(static_cast<long long>(ms) * 1000000); }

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
