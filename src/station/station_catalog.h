// The station's port list: the platform's, and beside it the devices named
// on the command line or added in the window that the platform has no number
// for (the Linux list keeps four slots for such devices; Windows numbers
// only its COM ports). Those are known by their names alone: listed
// (DevicesByName) while they are there, opened, labelled and logged by
// their names; no number is made up for them.
#pragma once

#include "serial/port_catalog.h"

#include <string>
#include <vector>

namespace qd::station {

// The most devices the station keeps by their names alone: what the command
// line and the window's Add port can add beyond the platform's slots.
inline constexpr int MAX_NAMED_DEVICES = 64;

class StationCatalog : public PortCatalog {
public:
    explicit StationCatalog(PortCatalog& inner) : m_Inner(inner) {}

    // The platform's list; the devices by name are DevicesByName's.
    bool OpenList() override;
    long EnumValue(uint32_t index, char* name, uint32_t nameSize, char* data, uint32_t dataSize) override;
    void CloseList() override;
    std::string Label(int port) const override;
    std::string DevicePath(int port) const override;
    // The platform's number for the device; 0 where it has none.
    int AddExtraDevice(const std::string& device) override;
    // The platform's slot when it has one for the device, else kept by its
    // name (up to MAX_NAMED_DEVICES). The same device twice is taken once.
    bool AddDeviceByName(const std::string& device) override;
    // The devices kept by name that are there: a network port until it is
    // opened, a path while something is at it (a link to nothing: unplugged).
    std::vector<std::string> DevicesByName() const override;
    AdapterIdentity Identity(int port) const override;
    std::string OpenFailureHint(int port, const OpenError& error) override;
    std::string AccessProblem(int port) const override;
    std::string SharedWith(int port) const override;
    bool RemembersDevices() const override { return m_Inner.RemembersDevices(); }
    std::string StableDevice(int port) const override;
    int PortOfDevice(const std::string& device) const override;
    bool SlotChangesDevice(int port) const override;

private:
    PortCatalog& m_Inner;
    std::vector<std::string> m_Named; // devices without a number, in the order given
};

} // namespace qd::station
