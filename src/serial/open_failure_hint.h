// What a user can do about a serial port that would not open: one sentence
// or two after the "Unable to open serial port" line, the same in qd-update
// and in the Linux dialog. The text is a pure function of the kind of failure
// and of what the platform knows about the port (port_facts_*.cpp gathers that).
#pragma once

#include "serial/serial_device.h"

#include <string>
#include <vector>

namespace qd {

struct PortFacts {
    std::string device;                // the device as the user knows it ("/dev/ttyUSB0")
    std::vector<std::string> holders;  // programs that hold it open ("minicom (process 812)")
    // Access rights: where they come from a group (Linux), the group of the
    // device node; empty where the system has no such rule (Windows).
    std::string group;
    bool listedInGroup = false;        // the user is a member of it, but this session predates that
    std::string systemMessage;         // the system's own words for the error
    std::string presentPorts;          // the ports that exist, one block of text; empty: none
    // Where no group may use the device (mode 0600, or group root): its
    // owner, the only one who may open it; joining a group does not help.
    std::string ownerOnly;
};

// The reason and the advice; never empty.
std::string OpenFailureHint(OpenError::Kind kind, const PortFacts& facts);

// What the platform knows about `device` after an open failed with `error`:
// who holds it, which group may use it, the system's words for the error.
// presentPorts is left for the caller, which knows how it lists ports.
PortFacts PlatformPortFacts(const OpenError& error, const std::string& device);

// The programs other than this one that have `device` open, as
// "socat (process 812)"; a port opened without exclusive access can be
// shared, and the other program then takes the unit's replies. Empty where
// the system does not tell (Windows).
std::vector<std::string> OtherHolders(const std::string& device);

// "socat (process 812) also has /dev/ttyUSB0 open and may be taking the
// unit's replies"; empty without holders.
std::string SharedPortLine(const std::string& device, const std::vector<std::string>& holders);

// "Unable to open serial port COMn     " with the port named as its button
// shows it ("ttyUSB0" on Linux); unchanged where the label is "COMn".
std::string UnableToOpenPortNamed(int port, const std::string& label);

class PortCatalog;

// The dialog's box for port n that would not open: the sentence with the
// port named as its button shows it, and the catalog's hint after a blank
// line where it gives one (exactly the sentence on Windows).
std::string UnableToOpenPortText(PortCatalog& ports, int port, const OpenError& error);

} // namespace qd
