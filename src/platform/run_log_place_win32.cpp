#include "platform/run_log_place.h"

#include <windows.h>

#include <cstdlib>

namespace qd {

std::string DefaultRunLogPath(const std::string& company, const std::string& appName)
{
    if (company.empty() || appName.empty() || company.find_first_of("\\/") != std::string::npos ||
        appName.find_first_of("\\/") != std::string::npos)
        return std::string();
    char base[MAX_PATH] = {};
    const DWORD n = GetEnvironmentVariableA("LOCALAPPDATA", base, sizeof base);
    if (n == 0 || n >= sizeof base)
        return std::string();
    return std::string(base) + "\\" + company + "\\" + appName + "\\units.log";
}

std::string HostName()
{
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    if (!GetComputerNameA(name, &size))
        return std::string();
    return std::string(name, size);
}

} // namespace qd
