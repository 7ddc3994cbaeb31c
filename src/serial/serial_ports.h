// The serial ports of this computer by their names: what qd-update and the
// station list, describe and open. A name is what the system calls the
// device: a path on Linux ("/dev/ttyUSB0"), "COM5" on Windows. Underneath is
// the platform's own listing (port_list.h, ListSystemPorts). The dialog's
// numbered port buttons are its own mapping on top (port_catalog.h); a
// port's number here is only that.
#pragma once

#include "serial/port_catalog.h"
#include "serial/port_list.h"
#include "serial/serial_device.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qd {

struct SerialPortInfo {
    std::string m_Device;    // the name it is opened by: "/dev/ttyUSB0", "COM5"
    std::string m_Label;     // its short name: "ttyUSB0", "COM5"
    AdapterIdentity m_Identity; // what the system knows of its adapter
    int m_Number = 0;        // the dialog's number for it; 0: it has none
    std::string m_Description; // what the system calls it (PortEntry); empty where it does not say
    PortTransport m_Transport = PortTransport::BuiltIn;
};

class SerialPorts {
public:
    virtual ~SerialPorts() = default;
    // The ports present now, in the system's order of names.
    virtual std::vector<SerialPortInfo> List() = 0;
    // Opens the port called `device` exclusively with the given settings;
    // null and `error` filled when it cannot be opened.
    virtual std::unique_ptr<SerialDevice> Open(const std::string& device, const DcbRecord& dcb, OpenError* error) = 0;
};

// The ports of a catalog, opened through `factory` by name. `nameIsValueName`:
// the list's value names are the devices' names (Linux); otherwise its data
// is ("COM5", Windows). A port keeps the dialog's number (1 to 22) and is
// listed with none above it; the catalog's devices by name
// (PortCatalog::DevicesByName) follow with none.
class CatalogSerialPorts : public SerialPorts {
public:
    CatalogSerialPorts(PortCatalog& catalog, SerialDeviceFactory& factory, bool nameIsValueName);
    std::vector<SerialPortInfo> List() override;
    std::unique_ptr<SerialDevice> Open(const std::string& device, const DcbRecord& dcb, OpenError* error) override;

private:
    PortCatalog& m_Catalog;
    SerialDeviceFactory& m_Factory;
    bool m_NameIsValueName;
};

// The system's ports by their names (`list`: ListSystemPorts), each with
// the number `catalog` has for it, and beside them the catalog's own devices
// that the system does not list (pseudo-terminals and links named on the
// command line, network ports). Linux lists every serial tty, whether or not
// the dialog's ranges have a number for it. A device of the catalog that is
// a port of the system's under another name (a /dev/serial/by-id link) is
// listed once, by the catalog's name, with what the system says of it.
class SystemSerialPorts : public SerialPorts {
public:
    SystemSerialPorts(std::function<std::vector<PortEntry>()> list, PortCatalog& catalog, SerialDeviceFactory& factory,
                      bool nameIsValueName);
    std::vector<SerialPortInfo> List() override;
    std::unique_ptr<SerialDevice> Open(const std::string& device, const DcbRecord& dcb, OpenError* error) override;

private:
    std::function<std::vector<PortEntry>()> m_List;
    CatalogSerialPorts m_Catalog;
    bool m_NamesArePaths;
};

// One value of a catalog's port list: its name and data as the list gives
// them ("/dev/ttyUSB0" and "COM5" on Linux, "\Device\VCP0" and "COM5" on
// Windows) and the data's COM number (0: none).
struct PortListValue {
    std::string m_Name;
    std::string m_Data;
    int m_Number = 0;
};

// Every value of the catalog's list, in its order; a value too long to read
// is passed over and the ones after it count. Empty when the list cannot be
// opened. The one walk of the list for every listing but the dialog's own
// (whose walk ends at such a value, as its port buttons always have).
std::vector<PortListValue> ReadPortList(PortCatalog& catalog);

// Whether this platform's catalogs name their ports' devices by the value
// names (Linux: "/dev/ttyUSB0"), or by the data ("COM5", Windows: the value
// name there is the driver's, like "\Device\VCP0", and cannot be opened).
bool CatalogValueNamesAreDevices();

// This platform's ports.
SerialPorts& PlatformSerialPorts();

} // namespace qd
