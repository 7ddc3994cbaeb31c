#include "core/clock.h"

#include <gtest/gtest.h>

#include <time.h>

namespace qd {
namespace {

uint64_t MonotonicMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000 + static_cast<uint64_t>(t.tv_nsec) / 1000000;
}

TEST(SystemClockTest, TicksAreMonotonicMillisecondsInThirtyTwoBits)
{
    const uint32_t before = static_cast<uint32_t>(MonotonicMs());
    const uint32_t tick = SystemClock().TickCount();
    const uint32_t after = static_cast<uint32_t>(MonotonicMs());
    EXPECT_LE(static_cast<uint32_t>(tick - before), static_cast<uint32_t>(after - before));
}

// Lower bounds only: a pause may last longer on a busy machine, never shorter.
TEST(SystemClockTest, PausesLastAtLeastTheirLength)
{
    Clock& clock = SystemClock();
    const uint64_t start = MonotonicMs();
    clock.Sleep(5);
    EXPECT_GE(MonotonicMs() - start, 5u);

    const uint32_t tick = clock.TickCount();
    SpinDelay(clock, 3);
    EXPECT_GE(static_cast<uint32_t>(clock.TickCount() - tick), 3u);
}

uint64_t MonotonicNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

// Short pauses, many times: a pause that ends on its tick but started late in
// a millisecond would be up to a millisecond short in real time.
TEST(SystemClockTest, PausesAreMinimumsInRealTime)
{
    Clock& clock = SystemClock();
    for (uint32_t ms : {1u, 2u, 3u, 10u}) {
        for (int i = 0; i < 10; ++i) {
            const uint64_t start = MonotonicNs();
            SpinDelay(clock, ms);
            const uint64_t took = MonotonicNs() - start;
            EXPECT_GE(took, ms * 1000000ull) << ms << " ms, turn " << i;
        }
    }
}

TEST(SystemClockTest, SleepUntilReachesTheDeadline)
{
    Clock& clock = SystemClock();
    for (uint32_t ahead : {0u, 1u, 7u}) {
        const uint32_t deadline = clock.TickCount() + ahead;
        clock.SleepUntil(deadline);
        EXPECT_TRUE(DeadlineReached(clock.TickCount(), deadline)) << ahead;
    }
    const uint32_t now = clock.TickCount();
    const uint64_t start = MonotonicNs();
    clock.SleepUntil(now - 1000); // passed: back at once
    EXPECT_LT(MonotonicNs() - start, 1000000000ull);
}

} // namespace
} // namespace qd
