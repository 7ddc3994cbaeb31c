#include "station/station_catalog.h"

#include "serial/network_port.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace qd::station {

const std::string* StationCatalog::Own(int port) const
{
    const int i = port - FIRST_STATION_PORT;
    return i >= 0 && i < static_cast<int>(m_Own.size()) ? &m_Own[static_cast<size_t>(i)] : nullptr;
}

bool StationCatalog::OpenList()
{
    m_InnerEnd = -1;
    m_Shown.clear();
    for (const std::string& d : m_Own) {
        std::error_code ec;
        // A network port is there until it is opened; a link to nothing: unplugged.
        if (IsNetworkPortName(d) || std::filesystem::exists(d, ec))
            m_Shown.push_back(d);
    }
    return m_Inner.OpenList();
}

long StationCatalog::EnumValue(uint32_t index, char* name, uint32_t nameSize, char* data, uint32_t dataSize)
{
    if (m_InnerEnd < 0) {
        const long rc = m_Inner.EnumValue(index, name, nameSize, data, dataSize);
        if (rc != PORT_LIST_NO_MORE_ITEMS)
            return rc;
        m_InnerEnd = static_cast<long>(index);
    }
    const long i = static_cast<long>(index) - m_InnerEnd;
    if (i < 0 || i >= static_cast<long>(m_Shown.size()))
        return PORT_LIST_NO_MORE_ITEMS;
    const std::string& device = m_Shown[static_cast<size_t>(i)];
    int port = 0;
    for (size_t k = 0; k < m_Own.size(); ++k)
        if (m_Own[k] == device)
            port = FIRST_STATION_PORT + static_cast<int>(k);
    const std::string number = "COM" + std::to_string(port);
    if (device.size() + 1 > nameSize || number.size() + 1 > dataSize)
        return PORT_LIST_MORE_DATA;
    std::snprintf(name, nameSize, "%s", device.c_str());
    std::snprintf(data, dataSize, "%s", number.c_str());
    return 0;
}

void StationCatalog::CloseList() { m_Inner.CloseList(); }

std::string StationCatalog::Label(int port) const
{
    if (const std::string* d = Own(port))
        return IsNetworkPortName(*d) ? *d : std::filesystem::path(*d).filename().string();
    return m_Inner.Label(port);
}

std::string StationCatalog::DevicePath(int port) const
{
    if (const std::string* d = Own(port))
        return *d;
    return m_Inner.DevicePath(port);
}

int StationCatalog::AddExtraDevice(const std::string& device)
{
    if (device.empty())
        return 0;
    for (size_t k = 0; k < m_Own.size(); ++k)
        if (m_Own[k] == device)
            return FIRST_STATION_PORT + static_cast<int>(k);
    if (const int n = m_Inner.AddExtraDevice(device))
        return n;
    if (m_Own.size() >= static_cast<size_t>(STATION_PORT_COUNT))
        return 0;
    m_Own.push_back(device);
    return FIRST_STATION_PORT + static_cast<int>(m_Own.size()) - 1;
}

AdapterIdentity StationCatalog::Identity(int port) const { return Own(port) ? AdapterIdentity{} : m_Inner.Identity(port); }

std::string StationCatalog::OpenFailureHint(int port, const OpenError& error)
{
    return Own(port) ? std::string() : m_Inner.OpenFailureHint(port, error);
}

std::string StationCatalog::AccessProblem(int port) const
{
    return Own(port) ? std::string() : m_Inner.AccessProblem(port);
}

std::string StationCatalog::SharedWith(int port) const { return Own(port) ? std::string() : m_Inner.SharedWith(port); }

std::string StationCatalog::StableDevice(int port) const
{
    if (const std::string* d = Own(port))
        return *d;
    return m_Inner.StableDevice(port);
}

int StationCatalog::PortOfDevice(const std::string& device) const
{
    for (size_t k = 0; k < m_Own.size(); ++k)
        if (m_Own[k] == device)
            return FIRST_STATION_PORT + static_cast<int>(k);
    return m_Inner.PortOfDevice(device);
}

bool StationCatalog::SlotChangesDevice(int port) const { return Own(port) ? true : m_Inner.SlotChangesDevice(port); }

} // namespace qd::station
