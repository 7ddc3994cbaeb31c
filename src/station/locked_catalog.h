// The station's one port catalog, asked from several threads at once: the
// rescans beside the port threads, and a port thread's wording, which lists
// the ports after a port was not found. One caller at a time, a walk of the
// list from OpenList to CloseList included; Locked() holds it across several
// calls that belong together. Every call of the catalog is passed on.
#pragma once

#include "serial/port_catalog.h"

#include <mutex>

namespace qd {

class LockedCatalog : public PortCatalog {
public:
    explicit LockedCatalog(PortCatalog& inner) : m_Inner(inner) {}

    template <class F>
    auto Locked(F f) const -> decltype(f())
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        return f();
    }

    bool OpenList() override;
    long EnumValue(uint32_t index, char* name, uint32_t nameSize, char* data, uint32_t dataSize) override;
    void CloseList() override;
    std::string Label(int port) const override;
    std::string DevicePath(int port) const override;
    int AddExtraDevice(const std::string& device) override;
    bool AddDeviceByName(const std::string& device) override;
    std::vector<std::string> DevicesByName() const override;
    AdapterIdentity Identity(int port) const override;
    std::string OpenFailureHint(int port, const OpenError& error) override;
    std::string AccessProblem(int port) const override;
    std::string SharedWith(int port) const override;
    bool RemembersDevices() const override;
    std::string StableDevice(int port) const override;
    int PortOfDevice(const std::string& device) const override;
    bool SlotChangesDevice(int port) const override;

private:
    PortCatalog& m_Inner;
    mutable std::recursive_mutex m_Mutex;
};

} // namespace qd
