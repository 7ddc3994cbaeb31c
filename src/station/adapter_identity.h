// Which USB serial adapter a port is: the port catalog's identity, else what
// the system's own look-up knows (serial/port_list.h, LookUpSystemAdapter).
// The type itself is core/adapter_identity.h.
#pragma once

#include "core/adapter_identity.h"

#include <string>

namespace qd {
class PortCatalog;
} // namespace qd

namespace qd {

// What the catalog knows of port `port`'s adapter, else what the platform's
// own look-up above knows (Windows: SetupAPI).
AdapterIdentity LookUpAdapter(const PortCatalog& catalog, const std::string& device, int port);
// The same with the catalog's identity of the port already at hand (a port list's).
AdapterIdentity LookUpAdapter(const AdapterIdentity& known, const std::string& device, int port);

} // namespace qd
