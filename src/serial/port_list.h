// This system's serial ports by their names, as the system gives them: one
// small function per platform (ListTtyPorts in port_catalog_linux.cpp,
// ListComPorts in port_devices_win32.cpp, each called from its platform's
// port_catalog file). Everything else that lists ports
// (the dialog's numbered buttons, the station's tiles) is a mapping on top.
#pragma once

#include "core/adapter_identity.h"

#include <string>
#include <vector>

namespace qd {

enum class PortTransport {
    BuiltIn,   // a UART on the board
    Usb,       // a USB serial adapter or CDC port
    Bluetooth, // an RFCOMM link
    Network,   // rfc2217:// or tcp://
};

// "built-in", "usb", "bluetooth", "network".
const char* TransportName(PortTransport transport);

struct PortEntry {
    std::string m_Name;        // what it is opened by: "/dev/ttyUSB0", "COM5", "tcp://host:port"
    std::string m_Description; // what the system calls it: "FT232R USB UART", "USB Serial Port (COM5)"; else the name
    PortTransport m_Transport = PortTransport::BuiltIn;
    AdapterIdentity m_Identity;
};

// The ports present now, in the order of their names.
std::vector<PortEntry> ListSystemPorts();

// What the system knows of COM port `port`'s adapter beyond the port
// catalog's identity (Windows: SetupAPI); empty where the catalog's is all
// there is (Linux).
AdapterIdentity LookUpSystemAdapter(int port);

} // namespace qd
