// The Windows clock against the performance counter: ticks in 1 ms steps, and
// pauses that are never shorter than asked.
#include "core/clock.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace qd {
namespace {

double CounterMs()
{
    static const double frequency = [] {
        LARGE_INTEGER f{};
        ::QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER c{};
    ::QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) * 1000.0 / frequency;
}

// GetTickCount moves in steps of about 15.6 ms; these ticks follow the
// performance counter to the millisecond over a span of a few milliseconds.
// Each tick is read between two counter readings, so a pre-emption only
// widens the window the tick must fall into.
TEST(SystemClockWin32Test, TicksFollowThePerformanceCounter)
{
    Clock& clock = SystemClock();
    for (int turn = 0; turn < 5; ++turn) {
        const double a0 = CounterMs();
        const uint32_t k0 = clock.TickCount();
        const double a1 = CounterMs();
        while (CounterMs() < a1 + 5) {
        }
        const double b0 = CounterMs();
        const uint32_t k1 = clock.TickCount();
        const double b1 = CounterMs();
        const double ticks = static_cast<double>(k1 - k0);
        EXPECT_GE(ticks, b0 - a1 - 1) << "turn " << turn;
        EXPECT_LE(ticks, b1 - a0 + 1) << "turn " << turn;
    }
}

TEST(SystemClockWin32Test, PausesMeasuredOnThePerformanceCounterAreNeverShort)
{
    Clock& clock = SystemClock();
    for (uint32_t ms : {1u, 2u, 5u, 10u, 16u, 20u}) {
        for (int i = 0; i < 8; ++i) {
            const double start = CounterMs();
            SpinDelay(clock, ms);
            EXPECT_GE(CounterMs() - start, static_cast<double>(ms)) << ms << " ms, turn " << i;

            const double sleepStart = CounterMs();
            clock.Sleep(ms);
            EXPECT_GE(CounterMs() - sleepStart, static_cast<double>(ms)) << "Sleep " << ms << " ms, turn " << i;
        }
    }
}

TEST(SystemClockWin32Test, SleepUntilReachesTheDeadline)
{
    Clock& clock = SystemClock();
    for (uint32_t ahead : {0u, 1u, 7u, 20u}) {
        const uint32_t deadline = clock.TickCount() + ahead;
        clock.SleepUntil(deadline);
        EXPECT_TRUE(DeadlineReached(clock.TickCount(), deadline)) << ahead;
    }
}

} // namespace
} // namespace qd
