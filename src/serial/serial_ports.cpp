/*
 * Builds one list of serial ports, sorted by name, out of the port catalog and the system's own
 * listing, and opens a port by its name. ReadPortList walks the catalog, CatalogSerialPorts::List
 * turns its values into ports without repeated devices, and SystemSerialPorts::List merges the
 * system's entries into that result. Opening takes no part in the listing: the name goes straight
 * through to the factory. The lists are built afresh on each call, so nothing is cached between
 * them.
 */
#include "serial/serial_ports.h"

#include "serial/crs232.h"
#include "serial/network_port.h"
#include "serial/port_list.h"

#include "core/strings.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace qd {

const char* TransportName(PortTransport transport)
{
    switch (transport) {
    case PortTransport::Usb:
        return "usb";
    case PortTransport::Bluetooth:
        return "bluetooth";
    case PortTransport::Network:
        return "network";
    case PortTransport::BuiltIn:
        break;
    }
    return "built-in";
}

int ComPortNumber(const std::string& name)
{
    // Accepts COM1 to COM999 in either case; "COM0" and "COM05" give 0 because of the leading
    // zero. The length limit also keeps atoi far from overflow.
    if (name.size() < 4 || !StartsWithIgnoreCase(name, "com") || name[3] == '0' || name.size() > 6)
        return 0;
    for (size_t i = 3; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9')
            return 0;
    return std::atoi(name.c_str() + 3);
}

// Both references are kept, so the catalog and the factory must outlive this object.
CatalogSerialPorts::CatalogSerialPorts(PortCatalog& catalog, SerialDeviceFactory& factory, bool nameIsValueName)
    : m_Catalog(catalog), m_Factory(factory), m_NameIsValueName(nameIsValueName)
{
}

std::vector<PortListValue> ReadPortList(PortCatalog& catalog)
{
    std::vector<PortListValue> values;
    if (!catalog.OpenList())
        return values;
    // No more values than a machine can have ports: a list that never ends
    // does not hold its reader.
    constexpr uint32_t MAX_VALUES = 4096;
    // The index advances on an oversized value too, so the limit holds even if every value is
    // reported as too long.
    for (uint32_t i = 0; i < MAX_VALUES; ++i) {
        char name[512];
        char data[64];
        const long rc = catalog.EnumValue(i, name, sizeof name, data, sizeof data);
        if (rc == PORT_LIST_MORE_DATA)
            continue;
        if (rc != 0)
            break;
        values.push_back({name, data, ComPortNumber(data)});
    }
    catalog.CloseList();
    return values;
}

std::vector<SerialPortInfo> CatalogSerialPorts::List()
{
    std::vector<SerialPortInfo> ports;
    for (const PortListValue& v : ReadPortList(m_Catalog)) {
        SerialPortInfo p;
        const int number = v.m_Number;
        // A port above the dialog's range stays in the list without a number: COM30 gets m_Number
        // 0, while its identity is still looked up under 30.
        p.m_Number = number <= MAX_PORT_NUMBER ? number : 0;
        p.m_Device = m_NameIsValueName ? v.m_Name : v.m_Data;
        p.m_Label = p.m_Number ? m_Catalog.Label(p.m_Number) : std::string();
        // Without a '/', find_last_of gives npos, and npos + 1 wraps to 0, so the whole name
        // becomes the label.
        if (p.m_Label.empty())
            p.m_Label = m_NameIsValueName ? p.m_Device.substr(p.m_Device.find_last_of('/') + 1) : p.m_Device;
        // The list's own number answers for its port, the dialog's or not.
        if (number)
            p.m_Identity = m_Catalog.Identity(number);
        // The first value for a device wins; a later one with the same name is dropped, whatever
        // its number.
        if (p.m_Device.empty() ||
            std::any_of(ports.begin(), ports.end(), [&](const SerialPortInfo& q) { return q.m_Device == p.m_Device; }))
            continue;
        ports.push_back(std::move(p));
    }
    // The devices known by their names alone: no number, nothing known of
    // an adapter (the system's listing says what it knows of them).
    for (const std::string& device : m_Catalog.DevicesByName()) {
        if (device.empty() ||
            std::any_of(ports.begin(), ports.end(), [&](const SerialPortInfo& q) { return q.m_Device == device; }))
            continue;
        SerialPortInfo p;
        p.m_Device = device;
        p.m_Label = device.substr(device.find_last_of('/') + 1);
        ports.push_back(std::move(p));
    }
    std::stable_sort(ports.begin(), ports.end(),
                     [](const SerialPortInfo& a, const SerialPortInfo& b) { return NaturalLess(a.m_Device, b.m_Device); });
    return ports;
}

std::unique_ptr<SerialDevice> CatalogSerialPorts::Open(const std::string& device, const DcbRecord& dcb, OpenError* error)
{
    // The 0 says that no dialog number goes with this name.
    return m_Factory.OpenNamed(device, 0, dcb, error);
}

SystemSerialPorts::SystemSerialPorts(std::function<std::vector<PortEntry>()> list, PortCatalog& catalog,
                                     SerialDeviceFactory& factory, bool nameIsValueName)
    : m_List(std::move(list)), m_Catalog(catalog, factory, nameIsValueName), m_NamesArePaths(nameIsValueName)
{
}

namespace {

// Two paths of one device node (a link and its target). Only where devices
// are paths: a look at a Windows "COM5" as a file would open the port.
bool SameNode(const std::string& a, const std::string& b)
{
    if (IsNetworkPortName(a) || IsNetworkPortName(b))
        return false;
    // With the error_code form a path that does not exist raises no exception; it just counts as a
    // different node.
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

} // namespace

std::vector<SerialPortInfo> SystemSerialPorts::List()
{
    std::vector<SerialPortInfo> ports = m_Catalog.List();
    // Kept as a count, not an iterator, because the push_back below can reallocate the vector. It
    // marks off the catalog's ports, the ones compared by node, so two system entries are not
    // folded together for sharing one.
    const size_t fromCatalog = ports.size();
    for (PortEntry& e : m_List()) {
        // The name comparison comes first and covers ports added earlier in this loop, so a name
        // the system repeats updates its entry instead of adding another.
        auto at = std::find_if(ports.begin(), ports.end(),
                               [&](const SerialPortInfo& p) { return EqualsIgnoreCase(p.m_Device, e.m_Name); });
        if (at == ports.end() && m_NamesArePaths) {
            const auto catalogEnd = ports.begin() + static_cast<std::ptrdiff_t>(fromCatalog);
            at = std::find_if(ports.begin(), catalogEnd,
                              [&](const SerialPortInfo& p) { return SameNode(p.m_Device, e.m_Name); });
            // Once system ports have been appended, catalogEnd points at the first of them, not at
            // the end. Without this translation a failed search would overwrite that port's
            // details.
            if (at == catalogEnd)
                at = ports.end();
        }
        if (at == ports.end()) {
            SerialPortInfo p;
            p.m_Device = e.m_Name;
            p.m_Label = e.m_Name.substr(e.m_Name.find_last_of('/') + 1);
            ports.push_back(std::move(p));
            at = ports.end() - 1;
        }
        // The catalog's identity takes precedence and the system's fills in just for an empty one,
        // whereas description and transport come from the system for each port it lists.
        if (at->m_Identity.Empty())
            at->m_Identity = std::move(e.m_Identity);
        at->m_Description = std::move(e.m_Description);
        at->m_Transport = e.m_Transport;
    }
    // A network port known from the catalog alone would otherwise keep the default transport,
    // BuiltIn.
    for (SerialPortInfo& p : ports)
        if (IsNetworkPortName(p.m_Device))
            p.m_Transport = PortTransport::Network;
    std::stable_sort(ports.begin(), ports.end(),
                     [](const SerialPortInfo& a, const SerialPortInfo& b) { return NaturalLess(a.m_Device, b.m_Device); });
    return ports;
}

std::unique_ptr<SerialDevice> SystemSerialPorts::Open(const std::string& device, const DcbRecord& dcb, OpenError* error)
{
    return m_Catalog.Open(device, dcb, error);
}

SerialPorts& PlatformSerialPorts()
{
    // Constructed on the first call and shared by all later ones; the language makes that first
    // construction safe between threads, but not the calls to List or Open that follow.
    static SystemSerialPorts ports(ListSystemPorts, PlatformPortCatalog(), PlatformSerialFactory(),
                                   CatalogValueNamesAreDevices());
    return ports;
}

} // namespace qd
