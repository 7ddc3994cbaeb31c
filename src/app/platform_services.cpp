/*
 * Fills a Services with borrowed pointers and owns none of them, so the caller's settings must
 * outlive its use.
 */
#include "app/services.h"

#include "core/clock.h"
#include "platform/companion_windows.h"
#include "serial/port_catalog.h"

namespace qd {

Services PlatformServices(SettingsStore* settings)
{
    Services s;
    s.clock = &SystemClock();
    s.serial = nullptr;
    s.ports = &PlatformPortCatalog();
    s.settings = settings;
    s.windows = &PlatformWindowWalker();
    return s;
}

} // namespace qd
