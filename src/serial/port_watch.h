// Adapters that come and go: what the port catalog lists at one moment, each
// port with the identity of its adapter, and what changed between two such
// moments. A station that runs a unit per adapter rescans the catalog (at
// most every 500 ms, or when the system says a device came or went) and
// starts a run for each added adapter that matches --match; a removed
// adapter's run ends with the port-lost result. An adapter plugged in again
// is known by its identity, whatever device node it gets this time.
#pragma once

#include "serial/port_catalog.h"

#include <optional>
#include <string>
#include <vector>

namespace qd {

// What tells an adapter from every other across plug-ins, the one key of
// every station: its by-id link, else its USB vendor, product and serial
// number where all are known, else (a built-in port) the device itself.
std::string AdapterKey(const AdapterIdentity& identity, const std::string& device);

// Whether a port is a serial adapter's (a by-id link, or a USB vendor and
// product); a built-in port has none.
bool HasAdapterIdentity(const AdapterIdentity& identity);

struct WatchedPort {
    int m_Port = 0;          // the catalog's number
    std::string m_Device;    // the catalog's name for it (a path on Linux, COMn on Windows)
    AdapterIdentity m_Identity;
    std::string Key() const; // AdapterKey

    bool operator==(const WatchedPort&) const;
};

// Every port the catalog lists now, in its order; empty when the list cannot
// be opened.
std::vector<WatchedPort> SnapshotPorts(PortCatalog& catalog);

struct PortChanges {
    std::vector<WatchedPort> m_Added;   // in the order of `now`
    std::vector<WatchedPort> m_Removed; // in the order of `before`
    bool Empty() const { return m_Added.empty() && m_Removed.empty(); }
};

// An adapter whose key is in both lists with the same device is unchanged;
// one that went and came back on another device between the two moments is
// both removed (its old device) and added (its new one).
PortChanges ComparePorts(const std::vector<WatchedPort>& before, const std::vector<WatchedPort>& now);

// --match VID:PID (four hex digits each, either case) or a PATTERN (`*` any
// run of characters, `?` one) tried on the device, its by-id link and the
// adapter's product string.
struct PortMatch {
    std::string m_VendorId;  // lower case; empty for a pattern
    std::string m_ProductId;
    std::string m_Pattern;
};

std::optional<PortMatch> ParsePortMatch(const std::string& text, std::string* error);
bool PortMatches(const PortMatch& match, const WatchedPort& port);

} // namespace qd
