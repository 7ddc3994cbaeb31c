#include "core/clock.h"

namespace qd {

void SpinDelay(Clock& clock, uint32_t ms)
{
    if (ms == 0)
        return;
    const uint32_t start = clock.TickCount();
    // Sleep lasts ms in real time, which is ms on the tick count as well; the
    // loop only matters for a clock whose ticks and sleeps differ.
    clock.Sleep(ms);
    while (static_cast<uint32_t>(clock.TickCount() - start) < ms)
        clock.SleepUntil(start + ms);
}

} // namespace qd
