// Windows: the ports the SERIALCOMM key lists, named "COMn".
#include "serial/serial_ports.h"

#include "serial/crs232.h"

namespace qd {

bool CatalogValueNamesAreDevices() { return false; }

SerialPorts& PlatformSerialPorts()
{
    static CatalogSerialPorts ports(PlatformPortCatalog(), PlatformSerialFactory(), CatalogValueNamesAreDevices());
    return ports;
}

} // namespace qd
