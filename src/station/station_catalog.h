// The station's port list: the platform's, and beside it any number of
// devices named on the command line once the platform has no slot left for
// them (the Linux list keeps four). These take the numbers from
// FIRST_STATION_PORT up, which no dialog offers; only the station, which
// opens its ports through DevicePath, uses them.
#pragma once

#include "serial/port_catalog.h"

#include <string>
#include <vector>

namespace qd::station {

inline constexpr int FIRST_STATION_PORT = 101;
inline constexpr int STATION_PORT_COUNT = 64;

class StationCatalog : public PortCatalog {
public:
    explicit StationCatalog(PortCatalog& inner) : m_Inner(inner) {}

    bool OpenList() override;
    // The platform's ports, then the station's own devices that are present.
    long EnumValue(uint32_t index, char* name, uint32_t nameSize, char* data, uint32_t dataSize) override;
    void CloseList() override;
    std::string Label(int port) const override;
    std::string DevicePath(int port) const override;
    // The platform's slot when it has one free, else one of the station's.
    int AddExtraDevice(const std::string& device) override;
    AdapterIdentity Identity(int port) const override;
    std::string OpenFailureHint(int port, const OpenError& error) override;
    std::string AccessProblem(int port) const override;
    std::string SharedWith(int port) const override;
    bool RemembersDevices() const override { return m_Inner.RemembersDevices(); }
    std::string StableDevice(int port) const override;
    int PortOfDevice(const std::string& device) const override;
    bool SlotChangesDevice(int port) const override;

private:
    const std::string* Own(int port) const;

    PortCatalog& m_Inner;
    std::vector<std::string> m_Own;   // device paths, in the order given
    std::vector<std::string> m_Shown; // those present at OpenList
    long m_InnerEnd = -1;             // the index at which the platform's list ended; -1 before
};

} // namespace qd::station
