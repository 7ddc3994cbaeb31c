/*
 * Reads SetupAPI's port devices on each call and picks `port`'s.
 */
#include "station/adapter_identity_win32.h"

namespace qd {

AdapterIdentity LookUpAdapter(const std::string&, int port)
{
    return IdentityOfPort(ReadPortDevices(SetupApiPortDevices()), port);
}

} // namespace qd
