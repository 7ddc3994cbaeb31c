// Which USB serial adapter a port is: what the system knows of it that stays
// the same from one plug-in to the next. One file per platform fills it
// (adapter_identity_posix.cpp, adapter_identity_win32.cpp).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qd {
class PortCatalog;
struct PortIdentity;
} // namespace qd

namespace qd {

struct AdapterIdentity {
    std::string m_Name;       // what people read: the friendly name, or the product string
    std::string m_HardwareId; // Windows: the first hardware id, "USB\VID_0403&PID_6001&REV_0600"
    std::string m_ById;       // Linux: the /dev/serial/by-id name
    std::string m_VendorId;   // "0403"
    std::string m_ProductId;  // "6001"
    std::string m_Serial;     // the adapter's serial number
    bool Known() const { return !m_Name.empty() || !m_HardwareId.empty() || !m_ById.empty(); }
    // Name and value of every field that is known, in a fixed order.
    std::vector<std::pair<const char*, std::string>> Fields() const;
    // Everything known in one line: "USB Serial Port (COM5) [USB\VID_0403&PID_6001]",
    // "FT232R USB UART 0403:6001 serial A10K3XYZ (usb-FTDI_...-if00-port0)".
    std::string Describe() const;
    // One short text for a line: the name, else the by-id name, else the hardware id.
    std::string Short() const;
};

// What the system knows of the adapter behind `device` (a device path, or
// port number `port` on Windows). Empty when nothing is known.
AdapterIdentity LookUpAdapter(const std::string& device, int port);

// The port catalog's identity of an adapter (Linux: sysfs and by-id), with
// the by-id link's name only.
AdapterIdentity AdapterOf(const PortIdentity& identity);

// What the catalog knows of port `port`'s adapter, else what the platform's
// own look-up above knows (Windows: SetupAPI).
AdapterIdentity LookUpAdapter(const PortCatalog& catalog, const std::string& device, int port);
// The same with the catalog's identity of the port already at hand (a port list's).
AdapterIdentity LookUpAdapter(const PortIdentity& known, const std::string& device, int port);

} // namespace qd
