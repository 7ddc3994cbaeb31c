#include "cli/terminal.h"

#include <windows.h>

#include <io.h>
#include <stdio.h>

namespace qd::cli {

namespace {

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
            Sleep(2000);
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

std::string DescribeSystemError(int code)
{
    char buffer[512] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                   static_cast<DWORD>(code), 0, buffer, sizeof buffer, nullptr);
    std::string text(buffer, n);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text.empty() ? "error " + std::to_string(code) : text;
}

bool DeviceVanished(const std::string&) { return false; }

unsigned long ProcessId() { return static_cast<unsigned long>(GetCurrentProcessId()); }

} // namespace qd::cli
