/*
 * Prefers the catalog's identity of a port and asks the system's look-up only when that gives no
 * known adapter, no vendor id and no serial number.
 */
#include "station/adapter_identity.h"

#include "serial/port_catalog.h"
#include "serial/port_list.h"

namespace qd {

AdapterIdentity LookUpAdapter(const PortCatalog& catalog, const std::string& device, int port)
{
    return LookUpAdapter(catalog.Identity(port), device, port);
}

AdapterIdentity LookUpAdapter(const AdapterIdentity& known, const std::string& device, int port)
{
    AdapterIdentity a = WithByIdName(known);
    if (a.Known() || !a.m_VendorId.empty() || !a.m_Serial.empty())
        return a;
    return LookUpSystemAdapter(port);
}

} // namespace qd
