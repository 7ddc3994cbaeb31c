#include "station/adapter_identity.h"

#include "serial/port_catalog.h"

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

AdapterIdentity AdapterOf(const PortIdentity& identity)
{
    AdapterIdentity a;
    a.m_Name = identity.product;
    const size_t slash = identity.byIdPath.find_last_of('/');
    a.m_ById = slash == std::string::npos ? identity.byIdPath : identity.byIdPath.substr(slash + 1);
    a.m_VendorId = identity.vendorId;
    a.m_ProductId = identity.productId;
    a.m_Serial = identity.serial;
    return a;
}

AdapterIdentity LookUpAdapter(const PortCatalog& catalog, const std::string& device, int port)
{
    return LookUpAdapter(catalog.Identity(port), device, port);
}

AdapterIdentity LookUpAdapter(const PortIdentity& known, const std::string& device, int port)
{
    AdapterIdentity a = AdapterOf(known);
    if (a.Known() || !a.m_VendorId.empty() || !a.m_Serial.empty())
        return a;
    return LookUpAdapter(device, port);
}

} // namespace qd
