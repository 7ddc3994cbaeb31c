/*
 * Wraps another settings store and treats one integer entry specially: a write stores the port
 * number and then its device, and a read turns that device back into the number the catalog gives
 * it now.
 */
#include "engine/remembered_port.h"

#include "serial/port_catalog.h"

namespace qd {

namespace {
bool IsPortEntry(const std::string& section, const std::string& entry)
{
    return section == PORT_SECTION && entry == PORT_ENTRY;
}
} // namespace

// Takes over the inner store but only refers to the catalog, which must outlive this object.
RememberedPortSettings::RememberedPortSettings(std::unique_ptr<SettingsStore> inner, PortCatalog& ports)
    : m_Inner(std::move(inner)), m_Ports(ports)
{
}

int RememberedPortSettings::GetInt(const std::string& section, const std::string& entry, int def)
{
    const int stored = m_Inner->GetInt(section, entry, def);
    if (!IsPortEntry(section, entry) || !m_Ports.RemembersDevices() || stored == def)
        return stored;
    const std::string device = m_Inner->GetString(PORT_SECTION, PORT_DEVICE_ENTRY, "");
    if (device.empty())
        // Stored before devices were kept: a fixed slot still names its
        // node, a command-line slot may hold anything today.
        return m_Ports.SlotChangesDevice(stored) ? def : stored;
    // With 5 stored and the device now at 7, the result is 7; 0 means no port has it, and def is
    // returned.
    const int now = m_Ports.PortOfDevice(device);
    return now != 0 ? now : def;
}

bool RememberedPortSettings::WriteInt(const std::string& section, const std::string& entry, int value)
{
    const bool written = m_Inner->WriteInt(section, entry, value);
    // The device follows only a successful number write, and its own write then decides the
    // result.
    if (written && IsPortEntry(section, entry) && m_Ports.RemembersDevices())
        return m_Inner->WriteString(PORT_SECTION, PORT_DEVICE_ENTRY, m_Ports.StableDevice(value));
    return written;
}

std::string RememberedPortSettings::GetString(const std::string& section, const std::string& entry,
                                              const std::string& def)
{
    return m_Inner->GetString(section, entry, def);
}

// Text goes through unchanged, so writing the port entry here leaves the stored device as it was.
bool RememberedPortSettings::WriteString(const std::string& section, const std::string& entry, const std::string& value)
{
    return m_Inner->WriteString(section, entry, value);
}

} // namespace qd
