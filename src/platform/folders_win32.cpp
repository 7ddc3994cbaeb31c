/*
 * Answers questions about folders, processes and file times through the ANSI Win32 calls. The
 * functions share no state and can be called in any order. When a system call fails, the caller
 * gets a fallback path or false instead of an error code.
 */
#include "platform/folders.h"

#include <windows.h>

namespace qd {

std::string PlatformProgramFolder()
{
    const char* commandLine = ::GetCommandLineA();
    return FolderOfPath(ProgramPathFromCommandLine(commandLine ? commandLine : ""), false);
}

std::string PlatformTempFolder(bool* fresh)
{
    if (fresh)
        *fresh = false; // the user's own temporary folder, never one of ours
    char shortForm[260];
    // Success returns the length without the closing null; a buffer that is too small returns the
    // size needed. So n at or above the buffer size means shortForm holds no usable path.
    const DWORD n = ::GetTempPathA(sizeof shortForm, shortForm);
    if (n == 0 || n >= sizeof shortForm)
        return "C:\\";
    char longForm[260];
    const DWORD m = ::GetLongPathNameA(shortForm, longForm, sizeof longForm);
    if (m == 0)
        return "C:\\";
    // A long form that does not fit: the short form names the same folder.
    if (m >= sizeof longForm)
        return shortForm;
    return longForm;
}

void RemoveFreshTempFolder(const std::string& folder)
{
    if (!folder.empty())
        ::RemoveDirectoryA(folder.c_str());
}

unsigned long CurrentProcessId() { return static_cast<unsigned long>(::GetCurrentProcessId()); }

bool ProcessIsRunning(unsigned long id)
{
    if (id == 0)
        return false;
    // This limited right is enough for GetExitCodeProcess and is granted for more processes than
    // full query access.
    const HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
    if (!h)
        // Access denied: there is such a process, only not one of ours.
        return ::GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    // A process object can outlive its process while someone holds a handle to it, so opening it
    // proves nothing; the exit code decides.
    const bool running = ::GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    ::CloseHandle(h);
    return running;
}

bool FileModifiedLocalTime(const std::string& path, std::tm* out)
{
    if (!out)
        return false;
    // Access 0 with full sharing asks only for attributes, so a file that another program has open
    // can still be queried. The backup flag lets a folder be opened too.
    const HANDLE h = ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    FILETIME written{};
    const BOOL got = ::GetFileTime(h, nullptr, nullptr, &written);
    ::CloseHandle(h);
    FILETIME local{};
    SYSTEMTIME st{};
    if (!got || !::FileTimeToLocalFileTime(&written, &local) || !::FileTimeToSystemTime(&local, &st))
        return false;
    *out = std::tm{};
    // std::tm counts years from 1900 and months from 0: March 2024 becomes 124 and 2.
    out->tm_year = st.wYear - 1900;
    out->tm_mon = st.wMonth - 1;
    out->tm_mday = st.wDay;
    out->tm_hour = st.wHour;
    out->tm_min = st.wMinute;
    out->tm_sec = st.wSecond;
    out->tm_wday = st.wDayOfWeek;
    // Negative means unknown: SYSTEMTIME carries no daylight saving flag.
    out->tm_isdst = -1;
    return true;
}

} // namespace qd
