// The key of a device on Linux: its character device's numbers (which
// sys/sysmacros.h splits), else its resolved path.
#include "cli/terminal.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace qd::cli {

std::string DeviceIdentityKey(const std::string& device)
{
    struct stat st {};
    if (::stat(device.c_str(), &st) == 0 && S_ISCHR(st.st_mode))
        return "char:" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    char resolved[PATH_MAX];
    if (::realpath(device.c_str(), resolved))
        return std::string("path:") + resolved;
    return "name:" + device;
}

} // namespace qd::cli
