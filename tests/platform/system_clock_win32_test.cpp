// The Windows clock against the performance counter: ticks in 1 ms steps,
// pauses that are never shorter than asked, and the system's 1 ms timer
// period asked for only while a pause sleeps.
#include "core/clock.h"
#include "platform/system_clock_win32.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <memory>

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

// What the clock asked of the system's timer period.
struct PeriodCalls {
    int begun = 0;
    int held = 0;
    bool grant = true;
};
PeriodCalls g_Period;

unsigned int __stdcall FakeBeginPeriod(unsigned int ms)
{
    EXPECT_EQ(ms, 1u);
    ++g_Period.begun;
    if (!g_Period.grant)
        return 97; // TIMERR_NOCANDO
    ++g_Period.held;
    return 0;
}

unsigned int __stdcall FakeEndPeriod(unsigned int ms)
{
    EXPECT_EQ(ms, 1u);
    --g_Period.held;
    return 0;
}

TEST(SystemClockWin32Test, TheFineTimerPeriodIsHeldOnlyWhileAPauseSleeps)
{
    g_Period = PeriodCalls{};
    const std::unique_ptr<Clock> clock = MakePerformanceClock(FakeBeginPeriod, FakeEndPeriod);
    EXPECT_EQ(g_Period.held, 0) << "the clock held the 1 ms timer period while nothing paused";
    clock->TickCount();
    EXPECT_EQ(g_Period.begun, 0);

    struct Pause {
        const char* name;
        std::function<void(Clock&)> run;
        int begins; // 0: the pause is over before it starts
    };
    const Pause pauses[] = {
        {"Sleep(3)", [](Clock& c) { c.Sleep(3); }, 1},
        {"SleepUntil 3 ms ahead", [](Clock& c) { c.SleepUntil(c.TickCount() + 3); }, 1},
        {"Idle", [](Clock& c) { c.Idle(); }, 1},
        {"SpinDelay(2)", [](Clock& c) { SpinDelay(c, 2); }, 1},
        {"Sleep(0)", [](Clock& c) { c.Sleep(0); }, 0},
        {"SleepUntil a passed deadline", [](Clock& c) { c.SleepUntil(c.TickCount() - 5); }, 0},
    };
    for (const Pause& p : pauses) {
        const int before = g_Period.begun;
        p.run(*clock);
        EXPECT_EQ(g_Period.begun - before, p.begins) << p.name;
        EXPECT_EQ(g_Period.held, 0) << p.name << ": the period is handed back as the pause ends";
    }

    // A period the system did not grant is not handed back.
    g_Period.grant = false;
    clock->Sleep(2);
    EXPECT_EQ(g_Period.held, 0);
}

} // namespace
} // namespace qd
