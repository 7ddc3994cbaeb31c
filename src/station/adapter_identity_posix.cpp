#include "station/adapter_identity.h"

namespace qd {

// The port catalog's sysfs reading provides this on Linux.
AdapterIdentity LookUpAdapter(const std::string&, int) { return AdapterIdentity(); }

} // namespace qd
