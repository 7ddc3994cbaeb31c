#include "cli/adapter_identity.h"

namespace qd::cli {

// The port catalog's sysfs reading provides this on Linux.
AdapterIdentity LookUpAdapter(const std::string&, int) { return AdapterIdentity(); }

} // namespace qd::cli
