// Virtual time as the core's waits use it: sleeping to a deadline across the
// wrap of the tick count, and pauses that end on their tick.
#include "core/clock.h"

#include <gtest/gtest.h>

#include <string>

namespace qd {
namespace {

struct SleepUntilCase {
    const char* name;
    uint32_t now;
    uint32_t deadline;
    uint32_t expected;
};

class VirtualSleepUntil : public ::testing::TestWithParam<SleepUntilCase> {};

TEST_P(VirtualSleepUntil, MovesForwardToTheDeadlineOnly)
{
    const SleepUntilCase& c = GetParam();
    VirtualClock clock(c.now);
    clock.SleepUntil(c.deadline);
    EXPECT_EQ(clock.TickCount(), c.expected);
    EXPECT_TRUE(DeadlineReached(clock.TickCount(), c.deadline));
}

INSTANTIATE_TEST_SUITE_P(Cases, VirtualSleepUntil,
                         ::testing::Values(SleepUntilCase{"Ahead", 1000, 1250, 1250},
                                           SleepUntilCase{"Now", 1000, 1000, 1000},
                                           SleepUntilCase{"Passed", 1000, 990, 1000},
                                           SleepUntilCase{"AcrossTheWrap", 0xFFFFFFF0u, 0x10, 0x10},
                                           SleepUntilCase{"PassedBeforeTheWrap", 0x10, 0xFFFFFFF0u, 0x10}),
                         [](const auto& info) { return std::string(info.param.name); });

// A clock whose idle step is coarse must not stretch a pause: the pause ends
// on its tick, not on the next step after it.
TEST(SpinDelay, EndsOnItsTickWhateverTheIdleStep)
{
    VirtualClock clock(500, 7);
    SpinDelay(clock, 20);
    EXPECT_EQ(clock.TickCount(), 520u);
    SpinDelay(clock, 0);
    EXPECT_EQ(clock.TickCount(), 520u);
    clock.Set(0xFFFFFFFBu);
    SpinDelay(clock, 10);
    EXPECT_EQ(clock.TickCount(), 5u);
}

} // namespace
} // namespace qd
