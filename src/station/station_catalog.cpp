/*
 * Passes the port list's calls on to the platform's catalog and keeps a second list, m_Named, for
 * devices that catalog gives no number. AddDeviceByName fills the list, and nothing here takes a
 * name out again. DevicesByName picks out the present ones afresh at each call, so an unplugged
 * device comes back under its old name. No lock is taken here.
 */
#include "station/station_catalog.h"

#include "serial/network_port.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace qd::station {

bool StationCatalog::OpenList() { return m_Inner.OpenList(); }

long StationCatalog::EnumValue(uint32_t index, char* name, uint32_t nameSize, char* data, uint32_t dataSize)
{
    return m_Inner.EnumValue(index, name, nameSize, data, dataSize);
}

void StationCatalog::CloseList() { m_Inner.CloseList(); }

std::string StationCatalog::Label(int port) const { return m_Inner.Label(port); }

std::string StationCatalog::DevicePath(int port) const { return m_Inner.DevicePath(port); }

int StationCatalog::AddExtraDevice(const std::string& device) { return m_Inner.AddExtraDevice(device); }

bool StationCatalog::AddDeviceByName(const std::string& device)
{
    if (device.empty())
        return false;
    if (std::find(m_Named.begin(), m_Named.end(), device) != m_Named.end())
        return true;
    // Any number but 0 means the platform holds the device, so it stays out of m_Named.
    if (m_Inner.AddExtraDevice(device) != 0)
        return true;
    // Checked last: with 64 names kept, a new one is refused, but one already kept or given a
    // number still succeeds.
    if (m_Named.size() >= static_cast<size_t>(MAX_NAMED_DEVICES))
        return false;
    m_Named.push_back(device);
    return true;
}

std::vector<std::string> StationCatalog::DevicesByName() const
{
    std::vector<std::string> present;
    for (const std::string& d : m_Named) {
        std::error_code ec;
        // A network port has no path to look up. With ec, a failed lookup counts as absent instead
        // of throwing.
        if (IsNetworkPortName(d) || std::filesystem::exists(d, ec))
            present.push_back(d);
    }
    return present;
}

AdapterIdentity StationCatalog::Identity(int port) const { return m_Inner.Identity(port); }

std::string StationCatalog::OpenFailureHint(int port, const OpenError& error)
{
    return m_Inner.OpenFailureHint(port, error);
}

std::string StationCatalog::AccessProblem(int port) const { return m_Inner.AccessProblem(port); }

std::string StationCatalog::SharedWith(int port) const { return m_Inner.SharedWith(port); }

std::string StationCatalog::StableDevice(int port) const { return m_Inner.StableDevice(port); }

int StationCatalog::PortOfDevice(const std::string& device) const { return m_Inner.PortOfDevice(device); }

bool StationCatalog::SlotChangesDevice(int port) const { return m_Inner.SlotChangesDevice(port); }

} // namespace qd::station
