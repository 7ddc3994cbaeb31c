// Where the list of installed serial ports comes from, and what port number n
// means on this platform. On Windows the list is the SERIALCOMM registry key
// and port n is COMn; on Linux the list comes from sysfs and the numbers 1 to 22
// are mapped onto device nodes in fixed ranges (see port_catalog_linux.cpp).
#pragma once

#include "core/adapter_identity.h"
#include "serial/serial_device.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qd {

class PortCatalog {
public:
    virtual ~PortCatalog() = default;

    // Opens the installed-port list; false when it cannot be opened.
    virtual bool OpenList() = 0;
    // Reads value `index` of the list into the two buffers (sizes in
    // characters, terminator included). 0 when a value was read; non-zero
    // at the end of the list or when a value does not fit the buffers.
    virtual long EnumValue(uint32_t index, char* name, uint32_t nameSize, char* data, uint32_t dataSize) = 0;
    virtual void CloseList() = 0;

    // Text of the radio button for port n ("COM5" on Windows, the device's
    // name on Linux).
    virtual std::string Label(int port) const = 0;
    // The device that port n opens ("\\.\COM5", "/dev/ttyUSB0"); empty when
    // the number names no device.
    virtual std::string DevicePath(int port) const = 0;

    // Offers one more device (a path on Linux, "COMn" on Windows) and returns
    // its port number, or 0 when it cannot be offered (no free number, or the
    // platform names its ports itself). Giving the same device twice returns
    // the same number.
    virtual int AddExtraDevice(const std::string& device) { return 0; }
    // Offers one more device by its name: with a number where the platform
    // has one for it (AddExtraDevice), else, in a catalog that keeps devices
    // by their names alone (the station's), without one. False when it
    // cannot be offered.
    virtual bool AddDeviceByName(const std::string& device) { return AddExtraDevice(device) != 0; }
    // The devices this catalog offers by their names alone, without a
    // number, that are there now (in the order they were added).
    virtual std::vector<std::string> DevicesByName() const { return {}; }

    // The identity of port n's adapter; empty where the platform knows none.
    virtual AdapterIdentity Identity(int port) const { return {}; }

    // Why port n could not be opened and what to do about it, for the lines
    // after the dialog's sentence; empty where the sentence stands alone.
    virtual std::string OpenFailureHint(int port, const OpenError& error) { return {}; }

    // Why this user may not open port n (the hint of a refused open); empty
    // when nothing is known against it.
    virtual std::string AccessProblem(int port) const { return {}; }
    // The other programs that have port n open (SharedPortLine); empty for none.
    virtual std::string SharedWith(int port) const { return {}; }

    // Where port numbers are not tied to one device (Linux), the device to
    // remember beside the number (its by-id link where it has one), and the
    // number a remembered device has now; 0 when it is not there.
    virtual bool RemembersDevices() const { return false; }
    virtual std::string StableDevice(int port) const { return {}; }
    virtual int PortOfDevice(const std::string& device) const { return 0; }
    // True when port n may stand for a different device at every start
    // (the slots of devices named on the command line).
    virtual bool SlotChangesDevice(int port) const { return false; }
};

// Port n for a person: its device (the by-id link first where there is one)
// and what the system knows of the adapter, one item a line, then why the
// user may not open it and who else has it open; empty when the number names
// no device.
std::string DescribePort(const PortCatalog& catalog, int port);

// Error codes of EnumValue, as the registry gives them.
inline constexpr long PORT_LIST_MORE_DATA = 234;     // ERROR_MORE_DATA
inline constexpr long PORT_LIST_NO_MORE_ITEMS = 259; // ERROR_NO_MORE_ITEMS

// The number of a port name as Windows gives it ("COM5", any case, 1 to
// 999); 0 for any other text.
int ComPortNumber(const std::string& name);

// The USB serial number in a Windows device instance id, as SetupAPI gives
// it for a COM port or its parent: "USB\VID_0403&PID_6001\A50285BI" gives
// "A50285BI"; FTDI's own bus, "FTDIBUS\VID_0403+PID_6001+A50285BIA\0000",
// gives it without the port letter FTDI appends ("A50285BI"). Empty where the
// id holds none: an instance part that Windows made up itself because the
// device has no serial number ("5&2A3B4C5D&0&2", as on a composite device's
// interface, "USB\VID_2341&PID_8036&MI_00\6&..."), and ids of other buses.
std::string UsbSerialFromInstanceId(const std::string& instanceId);

// The highest port number the dialog offers.
inline constexpr int MAX_PORT_NUMBER = 22;

// The platform's catalog. Extra device paths (given on the command line or in
// the settings) are offered as ports too where the platform allows it.
PortCatalog& PlatformPortCatalog();

} // namespace qd
