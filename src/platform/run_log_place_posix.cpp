#include "platform/run_log_place.h"

#include "platform/folders.h"

#include <unistd.h>

namespace qd {

std::string DefaultRunLogPath(const std::string& company, const std::string& appName)
{
    if (company.empty() || appName.empty() || company.find('/') != std::string::npos ||
        appName.find('/') != std::string::npos)
        return std::string();
    const std::string base = XdgBaseFolder("XDG_DATA_HOME", ".local/share");
    if (base.empty())
        return std::string();
    return base + "/" + company + "/" + appName + "/units.log";
}

std::string HostName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return std::string();
    return name;
}

} // namespace qd
