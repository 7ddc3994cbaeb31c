#include "station/locked_catalog.h"

namespace qd {

bool LockedCatalog::OpenList()
{
    m_Mutex.lock(); // held until CloseList
    const bool ok = m_Inner.OpenList();
    if (!ok)
        m_Mutex.unlock();
    return ok;
}

long LockedCatalog::EnumValue(uint32_t index, char* name, uint32_t nameSize, char* data, uint32_t dataSize)
{
    return Locked([&] { return m_Inner.EnumValue(index, name, nameSize, data, dataSize); });
}

void LockedCatalog::CloseList()
{
    m_Inner.CloseList();
    m_Mutex.unlock();
}

std::string LockedCatalog::Label(int port) const { return Locked([&] { return m_Inner.Label(port); }); }
std::string LockedCatalog::DevicePath(int port) const { return Locked([&] { return m_Inner.DevicePath(port); }); }
int LockedCatalog::AddExtraDevice(const std::string& device)
{
    return Locked([&] { return m_Inner.AddExtraDevice(device); });
}
bool LockedCatalog::AddDeviceByName(const std::string& device)
{
    return Locked([&] { return m_Inner.AddDeviceByName(device); });
}
std::vector<std::string> LockedCatalog::DevicesByName() const { return Locked([&] { return m_Inner.DevicesByName(); }); }
AdapterIdentity LockedCatalog::Identity(int port) const { return Locked([&] { return m_Inner.Identity(port); }); }
std::string LockedCatalog::OpenFailureHint(int port, const OpenError& error)
{
    return Locked([&] { return m_Inner.OpenFailureHint(port, error); });
}
std::string LockedCatalog::AccessProblem(int port) const { return Locked([&] { return m_Inner.AccessProblem(port); }); }
std::string LockedCatalog::SharedWith(int port) const { return Locked([&] { return m_Inner.SharedWith(port); }); }
bool LockedCatalog::RemembersDevices() const { return Locked([&] { return m_Inner.RemembersDevices(); }); }
std::string LockedCatalog::StableDevice(int port) const { return Locked([&] { return m_Inner.StableDevice(port); }); }
int LockedCatalog::PortOfDevice(const std::string& device) const
{
    return Locked([&] { return m_Inner.PortOfDevice(device); });
}
bool LockedCatalog::SlotChangesDevice(int port) const { return Locked([&] { return m_Inner.SlotChangesDevice(port); }); }

} // namespace qd
