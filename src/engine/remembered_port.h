// The remembered port as the dialog and qd-update read and write it
// ("Settings"/"ComPort"),
// kept to one adapter where port numbers are not (Linux): beside the number,
// "Settings"/"ComDevice" keeps the device (its /dev/serial/by-id link where
// there is one), and reading ComPort gives the number that device has now.
// Where the catalog ties numbers to ports (Windows) it only passes through.
#pragma once

#include "platform/settings_store.h"

#include <memory>

namespace qd {

class PortCatalog;

inline constexpr const char* PORT_SECTION = "Settings";
inline constexpr const char* PORT_ENTRY = "ComPort";
inline constexpr const char* PORT_DEVICE_ENTRY = "ComDevice";

class RememberedPortSettings : public SettingsStore {
public:
    RememberedPortSettings(std::unique_ptr<SettingsStore> inner, PortCatalog& ports);

    int GetInt(const std::string& section, const std::string& entry, int def) override;
    bool WriteInt(const std::string& section, const std::string& entry, int value) override;
    std::string GetString(const std::string& section, const std::string& entry, const std::string& def) override;
    bool WriteString(const std::string& section, const std::string& entry, const std::string& value) override;

private:
    std::unique_ptr<SettingsStore> m_Inner;
    PortCatalog& m_Ports;
};

} // namespace qd
