// Windows: the ports the SERIALCOMM key lists, named "COMn".
#include "serial/serial_ports.h"

#include "serial/crs232.h"

namespace qd {

SerialPorts& PlatformSerialPorts()
{
    static CatalogSerialPorts ports(PlatformPortCatalog(), PlatformSerialFactory(), false);
    return ports;
}

} // namespace qd
