#include "core/clock.h"

namespace qd {

void SpinDelay(Clock& clock, uint32_t ms)
{
    if (ms == 0)
        return;
    const uint32_t start = clock.TickCount();
    while (static_cast<uint32_t>(clock.TickCount() - start) < ms)
        clock.Idle();
}

} // namespace qd
