/*
 * Puts what a catalog knows of a port into text for a person, and takes a USB serial number out of
 * a Windows device instance ID. The description grows line by line, and a part with nothing to say
 * leaves no gap behind. The two jobs share no state, and each answers with an empty string when
 * its input gives it nothing to work from.
 */
#include "serial/port_catalog.h"

#include "core/strings.h"

#include <vector>

namespace qd {

std::string DescribePort(const PortCatalog& catalog, int port)
{
    const std::string device = catalog.DevicePath(port);
    if (device.empty())
        return std::string();
    const AdapterIdentity id = catalog.Identity(port);
    std::string text = id.m_ByIdPath.empty() ? device : id.m_ByIdPath;
    if (!id.m_ByIdPath.empty() && id.m_ByIdPath != device)
        text += "\n" + device;
    // Each piece adds its separator just when something precedes it, so the line reads "USB
    // 0403:6001, FT232R, serial A1" in full and "serial A1" when that is all there is.
    std::string usb;
    if (!id.m_VendorId.empty() || !id.m_ProductId.empty())
        usb = "USB " + id.m_VendorId + ":" + id.m_ProductId;
    if (!id.m_Name.empty())
        usb += (usb.empty() ? "" : ", ") + id.m_Name;
    if (!id.m_Serial.empty())
        usb += (usb.empty() ? "serial " : ", serial ") + id.m_Serial;
    if (!usb.empty())
        text += "\n" + usb;
    for (const std::string& more : {catalog.AccessProblem(port), catalog.SharedWith(port)})
        if (!more.empty())
            text += "\n\n" + more;
    return text;
}

namespace {

std::vector<std::string> Split(const std::string& text, char at)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(at, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

bool Printable(const std::string& s)
{
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E)
            return false;
    return true;
}

} // namespace

std::string UsbSerialFromInstanceId(const std::string& instanceId)
{
    const std::vector<std::string> parts = Split(instanceId, '\\');
    // The exact count also makes the indexing below valid.
    if (parts.size() != 3 || parts[2].empty())
        return std::string();
    std::string serial;
    if (EqualsIgnoreCase(parts[0], "USB")) {
        // A made-up instance part holds '&'; a serial number never does.
        if (parts[2].find('&') != std::string::npos || !StartsWithIgnoreCase(parts[1], "VID_"))
            return std::string();
        serial = parts[2];
    } else if (EqualsIgnoreCase(parts[0], "FTDIBUS")) {
        // "FTDIBUS\VID_0403+PID_6001+A1B2C3D4A\0000" has three fields here, and the last gives
        // "A1B2C3D4". Requiring two characters leaves at least one after the cut.
        const std::vector<std::string> fields = Split(parts[1], '+');
        if (fields.size() != 3 || !StartsWithIgnoreCase(fields[0], "VID_") || fields[2].size() < 2)
            return std::string();
        serial = fields[2].substr(0, fields[2].size() - 1); // the port letter goes
    } else {
        return std::string();
    }
    return Printable(serial) ? serial : std::string();
}

} // namespace qd
