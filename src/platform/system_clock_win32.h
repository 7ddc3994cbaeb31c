// The Windows system clock (SystemClock() on Windows) with the system's
// timer period calls handed in, so that tests can see when a pause holds
// the 1 ms period.
#pragma once

#include "core/clock.h"

#include <memory>

namespace qd {

// timeBeginPeriod and timeEndPeriod: 0 when granted.
using TimePeriodCall = unsigned int(__stdcall*)(unsigned int);

std::unique_ptr<Clock> MakePerformanceClock(TimePeriodCall beginPeriod, TimePeriodCall endPeriod);

} // namespace qd
