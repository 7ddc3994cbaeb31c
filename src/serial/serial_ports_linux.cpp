// Linux: the ports sysfs lists, named by their device paths.
#include "serial/serial_ports.h"

#include "serial/crs232.h"
#include "serial/port_catalog_linux.h"

namespace qd {

bool CatalogValueNamesAreDevices() { return true; }

std::vector<PortEntry> ListSystemPorts() { return ListTtyPorts(); }

SerialPorts& PlatformSerialPorts()
{
    static SystemSerialPorts ports(ListSystemPorts, PlatformPortCatalog(), PlatformSerialFactory(),
                                   CatalogValueNamesAreDevices());
    return ports;
}

} // namespace qd
