#include "cli/terminal.h"

#include "platform/file_io.h"
#include "serial/network_port.h"

#include <windows.h>

#include <io.h>
#include <stdio.h>

#include <mutex>
#include <set>
#include <string>

namespace qd::cli {

namespace {

// How long a close event is held back so that the run can close the port and
// remove the page image; well inside the time Windows grants the handler.
constexpr DWORD CLOSE_GRACE_MS = 2000;

volatile LONG g_Interrupted = 0;

BOOL WINAPI OnConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        InterlockedExchange(&g_Interrupted, 1);
        // The close event ends the process when this returns; give the run
        // the moment it needs to close the port and remove the page image.
        if (event == CTRL_CLOSE_EVENT)
            Sleep(CLOSE_GRACE_MS);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

int TerminalColumns()
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
        return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

void InstallInterruptHandlers() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

bool InterruptRequested() { return InterlockedCompareExchange(&g_Interrupted, 0, 0) != 0; }

bool DeviceVanished(const std::string& device)
{
    // A network port is in no list of serial ports; its dropped connection
    // says so itself.
    if (IsNetworkPortName(device))
        return false;
    // A port is there while the system's list of serial ports (the
    // SERIALCOMM key) names its COM port; unplugging a USB adapter removes
    // its entry. A port that list never named (a driver that does not
    // register there) is not said to vanish, nor is any when the list
    // cannot be read.
    const std::string name = DeviceIdentityKey(device).substr(5); // "COM5"
    if (name.size() < 4 || name.compare(0, 3, "COM") != 0)
        return false;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    bool listed = false;
    for (DWORD i = 0; !listed; ++i) {
        char valueName[512];
        DWORD nameLength = sizeof valueName;
        BYTE data[64] = {};
        DWORD dataLength = sizeof data - 1;
        DWORD type = 0;
        const LONG r = RegEnumValueA(key, i, valueName, &nameLength, nullptr, &type, data, &dataLength);
        if (r == ERROR_MORE_DATA)
            continue;
        if (r != ERROR_SUCCESS)
            break;
        if (type != REG_SZ)
            continue;
        std::string com(reinterpret_cast<const char*>(data));
        for (char& c : com)
            c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        listed = com == name;
    }
    RegCloseKey(key);
    // The ports the list has named, asked from the ports' threads.
    static std::mutex mutex;
    static std::set<std::string> seen;
    std::lock_guard<std::mutex> lock(mutex);
    if (listed) {
        seen.insert(name);
        return false;
    }
    return seen.count(name) > 0;
}

std::string DeviceIdentityKey(const std::string& device)
{
    // "\\.\COM5", "COM5" and "com5" are one port.
    std::string key;
    for (char c : device)
        key.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
    if (key.rfind("\\\\.\\", 0) == 0)
        key.erase(0, 4);
    return "port:" + key;
}


bool EnableTerminalSequences()
{
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(err, &mode))
        return false;
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
           SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

} // namespace qd::cli

#include "cli/output_writer.h"

namespace qd::cli {

bool WriteOutput(std::FILE* file, const std::string& text, const std::function<bool()>&)
{
    // A console or pipe write here cannot be given up halfway; the writer is
    // left behind instead when Ctrl-C came (cli/output_writer.cpp).
    const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fflush(file) == 0 && ok;
}

} // namespace qd::cli

namespace qd::cli {

bool OutputReaderGone(std::FILE*) { return false; }

} // namespace qd::cli
