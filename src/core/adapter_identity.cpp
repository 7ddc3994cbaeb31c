/*
 * Renders what is known of an adapter as name and value pairs, as one full line or as one short
 * text, leaving out what is unknown. WithByIdName fills the by-id name from the link's path, which
 * the other three never show.
 */
#include "core/adapter_identity.h"

namespace qd {

std::vector<std::pair<const char*, std::string>> AdapterIdentity::Fields() const
{
    std::vector<std::pair<const char*, std::string>> f;
    auto add = [&f](const char* name, const std::string& value) {
        if (!value.empty())
            f.emplace_back(name, value);
    };
    add("name", m_Name);
    add("hardware_id", m_HardwareId);
    add("by_id", m_ById);
    add("vendor_id", m_VendorId);
    add("product_id", m_ProductId);
    add("serial", m_Serial);
    return f;
}

std::string AdapterIdentity::Describe() const
{
    std::string d = m_Name;
    auto add = [&d](const std::string& part) {
        if (!part.empty())
            d += (d.empty() ? "" : " ") + part;
    };
    // The hardware id wins over the USB pair. With only the vendor known, the pair still keeps its
    // colon: "0403:".
    if (!m_HardwareId.empty())
        add("[" + m_HardwareId + "]");
    else if (!m_VendorId.empty() || !m_ProductId.empty())
        add(m_VendorId + ":" + m_ProductId);
    if (!m_Serial.empty())
        add("serial " + m_Serial);
    if (!m_ById.empty())
        add("(" + m_ById + ")");
    return d;
}

std::string AdapterIdentity::Short() const
{
    if (!m_Name.empty())
        return m_Name;
    if (!m_ById.empty())
        return m_ById;
    return m_HardwareId;
}

AdapterIdentity WithByIdName(AdapterIdentity identity)
{
    if (identity.m_ById.empty()) {
        // "/dev/serial/by-id/usb-X" gives "usb-X"; a path without a slash is taken whole.
        const size_t slash = identity.m_ByIdPath.find_last_of('/');
        identity.m_ById = slash == std::string::npos ? identity.m_ByIdPath : identity.m_ByIdPath.substr(slash + 1);
    }
    return identity;
}

} // namespace qd
