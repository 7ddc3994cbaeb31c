// Serial ports on Linux: found in sysfs, numbered 1 to 22 in fixed ranges so
// that a number always names the same device node (see docs/serial.md):
//   1-4 ttyS0-3, 5-12 ttyUSB0-7, 13-18 ttyACM0-5, 19-22 extra devices in the
//   order they were added.
// The list is presented like the Windows registry key: one value per present
// device, named by its path, with "COMn" as its data. Slots 19-22 that hold no
// device are labelled "(none)". Identities come from sysfs (the USB device
// above the tty) and from the links in <dev>/serial/by-id.
#pragma once

#include "serial/port_catalog.h"
#include "serial/port_list.h"

#include <string>
#include <vector>

namespace qd {

class LinuxPortCatalog : public PortCatalog {
public:
    // `sysClassTty` is where the tty class lives in sysfs, `devFolder` where
    // its device nodes are; tests point both at folders of their own.
    explicit LinuxPortCatalog(std::string sysClassTty = "/sys/class/tty", std::string devFolder = "/dev");

    bool OpenList() override;
    long EnumValue(uint32_t index, char* name, uint32_t nameSize, char* data, uint32_t dataSize) override;
    void CloseList() override;
    std::string Label(int port) const override;
    std::string DevicePath(int port) const override;
    // A path of any character device: a pseudo-terminal, a symlink such as
    // /dev/serial/by-id/..., or a node in one of the fixed ranges (which keeps
    // its fixed number).
    int AddExtraDevice(const std::string& path) override;
    // Adds each path of a ':'-separated list; returns how many were taken.
    int AddExtraDevices(const std::string& list);

    AdapterIdentity Identity(int port) const override;
    std::string OpenFailureHint(int port, const OpenError& error) override;
    bool RemembersDevices() const override { return true; }
    std::string StableDevice(int port) const override;
    int PortOfDevice(const std::string& device) const override;
    bool SlotChangesDevice(int port) const override;
    std::string AccessProblem(int port) const override;
    std::string SharedWith(int port) const override;

    // The text of a slot for extra devices that holds none: it is no COM port.
    static constexpr const char* FREE_SLOT_LABEL = "(none)";

    static constexpr int FIRST_EXTRA_PORT = 19;
    static constexpr int EXTRA_PORT_COUNT = 4;

protected:
    // errno of an open of `device` for reading and writing as far as the
    // access rights decide (EACCES: refused); 0 when they allow it.
    virtual int AccessError(const std::string& device) const;

private:
    struct Entry {
        std::string path;
        std::string data;
    };
    friend std::vector<PortEntry> ListTtyPorts(const std::string& sysClassTty, const std::string& devFolder);
    bool SysfsSaysPresent(const std::string& ttyName) const;
    // What sysfs and the by-id links know of tty `ttyName`'s adapter, opened as `device`.
    AdapterIdentity IdentityOfTty(const std::string& ttyName, const std::string& device) const;
    int FixedPortOfPath(const std::string& path) const;

    // The sysfs device folder of a tty node's USB adapter; empty when it has none.
    std::string UsbDeviceFolder(const std::string& ttyName) const;

    std::string m_SysClassTty;
    std::string m_DevFolder;
    std::vector<std::string> m_Extras;
    std::vector<Entry> m_Entries;
};

// Every serial tty that `sysClassTty` lists, by its node in `devFolder`,
// whatever its name: UARTs that answer (as the catalog tells them), USB
// adapters and modems, RFCOMM links, any other tty with a device behind it.
// Virtual consoles and pseudo-terminals, which have none, are not ports.
std::vector<PortEntry> ListTtyPorts(const std::string& sysClassTty = "/sys/class/tty",
                                    const std::string& devFolder = "/dev");

// The fixed device name of port n ("ttyUSB0" for 5); empty outside the
// fixed ranges.
// A by-id link's name without the bus word and the interface every adapter
// shares: "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0" is "FTDI_FT232R_USB_UART_A50285BI".
std::string ByIdLabel(const std::string& name);

std::string FixedTtyName(int port);
// The port number of a fixed device name; 0 when it has none.
int PortOfTtyName(const std::string& name);

} // namespace qd
