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

} // namespace
} // namespace qd
