// Linux: the ports sysfs lists, named by their device paths.
#include "serial/serial_ports.h"

#include "serial/crs232.h"

namespace qd {

SerialPorts& PlatformSerialPorts()
{
    static CatalogSerialPorts ports(PlatformPortCatalog(), PlatformSerialFactory(), true);
    return ports;
}

} // namespace qd
