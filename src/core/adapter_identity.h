// Which adapter a port is: what the system knows of it that stays the same
// from one plug-in to the next. The one type of every port listing, the
// station's adapter key, the JSON outputs and the run log. The platform's
// port listing fills it (Linux: sysfs and /dev/serial/by-id; Windows:
// SetupAPI). Empty fields are unknown.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qd {

struct AdapterIdentity {
    std::string m_Name;       // what people read: the friendly name, or the USB product string
    std::string m_HardwareId; // Windows: the first hardware id, "USB\VID_0403&PID_6001&REV_0600"
    std::string m_ById;       // Linux: the /dev/serial/by-id link's name
    std::string m_ByIdPath;   // Linux: the by-id link itself, as the listing found it
    std::string m_VendorId;   // USB idVendor, four hex digits: "0403"
    std::string m_ProductId;  // USB idProduct: "6001"
    std::string m_Serial;     // the adapter's serial number

    bool Empty() const
    {
        return m_Name.empty() && m_HardwareId.empty() && m_ById.empty() && m_ByIdPath.empty() &&
               m_VendorId.empty() && m_ProductId.empty() && m_Serial.empty();
    }
    bool Known() const { return !m_Name.empty() || !m_HardwareId.empty() || !m_ById.empty(); }
    // Name and value of every field that is known, in a fixed order (the
    // by-id link as its name only).
    std::vector<std::pair<const char*, std::string>> Fields() const;
    // Everything known in one line: "USB Serial Port (COM5) [USB\VID_0403&PID_6001]",
    // "FT232R USB UART 0403:6001 serial A10K3XYZ (usb-FTDI_...-if00-port0)".
    std::string Describe() const;
    // One short text for a line: the name, else the by-id name, else the hardware id.
    std::string Short() const;

    bool operator==(const AdapterIdentity&) const = default;
};

// The identity with the by-id link's name filled in from the link where it
// is not yet.
AdapterIdentity WithByIdName(AdapterIdentity identity);

} // namespace qd
