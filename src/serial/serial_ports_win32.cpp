// Windows: the ports the SERIALCOMM key lists, named "COMn".
#include "serial/serial_ports.h"

#include "serial/crs232.h"
#include "serial/port_devices_win32.h"

namespace qd {

// A SERIALCOMM value carries the COM name in its data; its own name is the driver's, such as
// \Device\Serial0.
bool CatalogValueNamesAreDevices() { return false; }

std::vector<PortEntry> ListSystemPorts()
{
    std::vector<std::string> names;
    for (const PortListValue& v : ReadPortList(PlatformPortCatalog()))
        names.push_back(v.m_Data);
    return ListComPorts(names, ReadPortDevices(SetupApiPortDevices()));
}

SerialPorts& PlatformSerialPorts()
{
    // Built on the first call; the factory's static is complete before this one, so it is
    // destroyed later.
    static SystemSerialPorts ports(ListSystemPorts, PlatformPortCatalog(), PlatformSerialFactory(),
                                   CatalogValueNamesAreDevices());
    return ports;
}

} // namespace qd
