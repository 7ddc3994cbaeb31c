// Linux: the ports sysfs lists, named by their device paths.
#include "serial/serial_ports.h"

#include "serial/crs232.h"

namespace qd {

bool CatalogValueNamesAreDevices() { return true; }

SerialPorts& PlatformSerialPorts()
{
    static CatalogSerialPorts ports(PlatformPortCatalog(), PlatformSerialFactory(), CatalogValueNamesAreDevices());
    return ports;
}

} // namespace qd
