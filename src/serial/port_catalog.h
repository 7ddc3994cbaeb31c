// Where the list of installed serial ports comes from, and what port number n
// means on this platform. On Windows the list is the SERIALCOMM registry key
// and port n is COMn; on Linux the list comes from sysfs and the numbers 1 to 22
// are mapped onto device nodes in fixed ranges (see port_catalog_linux.cpp).
#pragma once

#include <cstdint>
#include <string>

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
};

// Error codes of EnumValue, as the registry gives them.
inline constexpr long PORT_LIST_MORE_DATA = 234;     // ERROR_MORE_DATA
inline constexpr long PORT_LIST_NO_MORE_ITEMS = 259; // ERROR_NO_MORE_ITEMS

// The highest port number the dialog offers.
inline constexpr int MAX_PORT_NUMBER = 22;

// The platform's catalog. Extra device paths (given on the command line or in
// the settings) are offered as ports too where the platform allows it.
PortCatalog& PlatformPortCatalog();

} // namespace qd
