// The SetupAPI calls that name a COM port's adapter, behind a seam so that
// the reading of the device list is tested with a table of devices (and
// under Wine, whose device list has no serial adapters).
#pragma once

#include "core/adapter_identity.h"
#include "serial/port_list.h"

#include <string>
#include <vector>

namespace qd {

// One device of the Ports class as SetupAPI describes it.
struct PortDeviceRecord {
    std::string m_PortName;     // "COM5", from the device's registry key
    std::string m_FriendlyName; // "USB Serial Port (COM5)"
    std::string m_HardwareId;   // the first of the hardware ids
    // The device's instance id ("USB\VID_0403&PID_6001\A50285BI") and its
    // parent's (a composite device's, for one of its interfaces).
    std::string m_InstanceId;
    std::string m_ParentInstanceId;
};

class PortDeviceSource {
public:
    virtual ~PortDeviceSource() = default;
    // Starts a walk over the present devices of the Ports class; false when
    // the list cannot be had.
    virtual bool Open() = 0;
    // Device `index`: false after the last one.
    virtual bool Device(unsigned index) = 0;
    // A text property of the current device (SPDRP_FRIENDLYNAME,
    // SPDRP_HARDWAREID) as UTF-16, multi-strings with their inner NULs;
    // empty when it has none.
    virtual std::wstring Property(unsigned long property) = 0;
    // "PortName" of the current device's hardware key; empty when none.
    virtual std::wstring PortName() = 0;
    // The current device's instance id, and its parent's; empty when unknown.
    virtual std::wstring InstanceId() { return std::wstring(); }
    virtual std::wstring ParentInstanceId() { return std::wstring(); }
    virtual void Close() = 0;
};

// SetupAPI itself.
PortDeviceSource& SetupApiPortDevices();

// Every device of the Ports class that has a port name.
std::vector<PortDeviceRecord> ReadPortDevices(PortDeviceSource& source);

// The adapter of port number `port` among the records; empty when none names it.
AdapterIdentity IdentityOfPort(const std::vector<PortDeviceRecord>& records, int port);

// The COM ports the SERIALCOMM key lists (their data: "COM5"), each once, in
// the order of their numbers, with what the records say of them: the friendly
// name as the description, the adapter, and the bus (BTHENUM: Bluetooth; a USB
// vendor id: USB).
std::vector<PortEntry> ListComPorts(const std::vector<std::string>& comNames,
                                    const std::vector<PortDeviceRecord>& records);

} // namespace qd
