#include "platform/run_log_place.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace qd {

std::string DefaultRunLogPath(const std::string& company, const std::string& appName)
{
    if (company.empty() || appName.empty() || company.find('/') != std::string::npos ||
        appName.find('/') != std::string::npos)
        return std::string();
    std::string base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') {
        base = xdg; // a relative value is to be ignored
    } else {
        const char* home = std::getenv("HOME");
        std::string h = home && home[0] == '/' ? home : "";
        if (h.empty())
            if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
                h = pw->pw_dir;
        if (h.empty())
            return std::string();
        base = h + "/.local/share";
    }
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
