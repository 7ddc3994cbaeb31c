// Which USB serial adapter a port is, where the port listing does not say:
// one file per platform gives the look-up (adapter_identity_posix.cpp,
// adapter_identity_win32.cpp). The type itself is core/adapter_identity.h.
#pragma once

#include "core/adapter_identity.h"

#include <string>

namespace qd {
class PortCatalog;
} // namespace qd

namespace qd {

// What the system knows of the adapter behind `device` (a device path, or
// port number `port` on Windows). Empty when nothing is known.
AdapterIdentity LookUpAdapter(const std::string& device, int port);

// What the catalog knows of port `port`'s adapter, else what the platform's
// own look-up above knows (Windows: SetupAPI).
AdapterIdentity LookUpAdapter(const PortCatalog& catalog, const std::string& device, int port);
// The same with the catalog's identity of the port already at hand (a port list's).
AdapterIdentity LookUpAdapter(const AdapterIdentity& known, const std::string& device, int port);

} // namespace qd
