// Which serial port the user means, the list of ports this computer has, and
// the hint that follows a port that cannot be opened.
#pragma once

#include "serial/serial_device.h"

#include <string>
#include <vector>

namespace qd {
class PortCatalog;
class SerialPorts;
}

namespace qd {

struct PortArgument {
    bool m_IsNumber = false; // "COM5", "com5" or "\\.\COM5"
    int m_Number = 0;
    std::string m_Path;      // otherwise: the device path as given
};

PortArgument ParsePortArgument(const std::string& text);

struct PortTarget {
    int m_Number = 0;        // the number the port is opened by and remembered as; 0: none
    std::string m_Name;      // how messages name it: "COM5" or the path as given
    std::string m_Device;    // the device that number opens
    std::string m_Error;     // why there is no number; empty when there is one
};

// Gives a device path its number in the catalog (a fixed one for ttyS, ttyUSB
// and ttyACM nodes, else one of the extra numbers); where the platform opens
// devices by their paths, a path the catalog has no number for is the
// device itself with none (m_Number 0).
PortTarget ResolvePort(const std::string& text, PortCatalog& catalog);

// --list-ports and the hint for a port that is not there: "ttyUSB0
// /dev/ttyUSB0  FT232R ..." lines under a LABEL and a DEVICE (and ADAPTER,
// when any adapter is known) heading: the ports by their names, as --port
// takes them; or a sentence saying there are none.
struct NamedPort {
    std::string m_Label;
    std::string m_Device;
    std::string m_Adapter; // empty when nothing is known
};
std::string FormatNamedPortList(const std::vector<NamedPort>& ports);

// The ports `ports` lists, by their names, with what the system knows of
// each adapter (`catalog` answers for the ports the dialog numbers).
std::vector<NamedPort> ListNamedPorts(SerialPorts& ports, const PortCatalog& catalog);

// The first line of a failed open: the dialog's sentence with the port's
// name in it, trailing blanks dropped.
std::string UnableToOpenSentence(const PortTarget& target);

// What the user can do about it; the port list for a port that is not there.
std::string OpenFailureHint(const OpenError& error, const PortTarget& target, const std::vector<NamedPort>& ports);

} // namespace qd
