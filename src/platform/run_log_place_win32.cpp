/*
 * Builds the default log path from the local application data folder, makes missing folders from
 * the top down, and reads the computer's name. A failure in the folder chain travels up as the
 * thread's last error, which MakeFoldersForFile hands to its caller.
 */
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
    // When the buffer is too small the call returns the size it needs, so a value that does not
    // fit is treated like a missing one instead of being cut.
    if (n == 0 || n >= sizeof base)
        return std::string();
    return std::string(base) + "\\" + company + "\\" + appName + "\\units.log";
}

namespace {

std::wstring WideOfLogPath(const std::string& s)
{
    if (s.empty())
        return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

bool MakeFolderChain(const std::wstring& folder)
{
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            return true;
        // The attribute query succeeded and left no error of its own, so one is set here for
        // MakeFoldersForFile to report.
        SetLastError(ERROR_DIRECTORY);
        return false;
    }
    const size_t slash = folder.find_last_of(L"\\/");
    // Stop at the drive ("C:") or a share's root.
    if (slash != std::wstring::npos && slash > 2 && !MakeFolderChain(folder.substr(0, slash)))
        return false;
    return CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

} // namespace

bool MakeFoldersForFile(const std::string& path, int* error)
{
    const std::wstring wide = WideOfLogPath(path);
    const size_t slash = wide.find_last_of(L"\\/");
    if (slash == std::wstring::npos || slash <= 2)
        return true;
    if (MakeFolderChain(wide.substr(0, slash)))
        return true;
    if (error)
        *error = static_cast<int>(GetLastError());
    return false;
}

std::string HostName()
{
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    // Holds the buffer's size going in and the name's length, without the terminator, coming out.
    DWORD size = sizeof name;
    if (!GetComputerNameA(name, &size))
        return std::string();
    return std::string(name, size);
}

} // namespace qd
