// Test stand-in for the companion serial test program.
//
//   qd_win32_companion.exe TITLE LOGFILE [PORT]
//
// Shows a window titled TITLE (e.g. "Brinmark PortProbe - COM5"), holds COM
// port PORT open when one is given, and appends one line to LOGFILE for each
// thing that happens:
//   ready COM5 held | ready COM5 not-held (error N) | ready
//   message <wParam> <lParam>              every WM_APP+101 received
//   released COM5                          after a release request for its port
//   reclaimed COM5 held | reclaimed COM5 not-held (error N)
//   closing
// A release request for another port is logged and otherwise ignored, as is
// a reclaim while the port is held.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr UINT WM_PORT_REQUEST = WM_APP + 101;
constexpr WPARAM PORT_RELEASE = 1001;
constexpr WPARAM PORT_RECLAIM = 1002;

std::string g_LogFile;
int g_Port = 0;
HANDLE g_PortHandle = INVALID_HANDLE_VALUE;

void Log(const std::string& line)
{
    // Opened per line so that a reader sees every line at once.
    if (FILE* f = std::fopen(g_LogFile.c_str(), "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

std::string PortName() { return "COM" + std::to_string(g_Port); }

std::string HoldPort()
{
    const std::string device = "\\\\.\\" + PortName();
    g_PortHandle = ::CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (g_PortHandle == INVALID_HANDLE_VALUE)
        return PortName() + " not-held (error " + std::to_string(::GetLastError()) + ")";
    return PortName() + " held";
}

void ReleasePort()
{
    if (g_PortHandle != INVALID_HANDLE_VALUE) {
        ::CloseHandle(g_PortHandle);
        g_PortHandle = INVALID_HANDLE_VALUE;
    }
}

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PORT_REQUEST:
        Log("message " + std::to_string(wParam) + " " + std::to_string(lParam));
        if (g_Port != 0 && lParam == g_Port) {
            if (wParam == PORT_RELEASE && g_PortHandle != INVALID_HANDLE_VALUE) {
                ReleasePort();
                Log("released " + PortName());
            } else if (wParam == PORT_RECLAIM && g_PortHandle == INVALID_HANDLE_VALUE) {
                Log("reclaimed " + HoldPort());
            }
        }
        return 0;
    case WM_DESTROY:
        ReleasePort();
        Log("closing");
        ::PostQuitMessage(0);
        return 0;
    default:
        return ::DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    if (__argc < 3) {
        ::MessageBoxA(nullptr, "usage: qd_win32_companion TITLE LOGFILE [PORT]", "qd_win32_companion", MB_OK);
        return 2;
    }
    const char* title = __argv[1];
    g_LogFile = __argv[2];
    g_Port = __argc > 3 ? std::atoi(__argv[3]) : 0;

    WNDCLASSA wc{};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = instance;
    wc.lpszClassName = "QdCompanionStandIn";
    wc.hCursor = ::LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    if (!::RegisterClassA(&wc))
        return 1;
    HWND hwnd = ::CreateWindowA(wc.lpszClassName, title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 320, 120,
                                nullptr, nullptr, instance, nullptr);
    if (!hwnd)
        return 1;
    ::ShowWindow(hwnd, SW_SHOWNOACTIVATE);

    Log(g_Port != 0 ? "ready " + HoldPort() : std::string("ready"));

    MSG msg;
    while (::GetMessageA(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
    return 0;
}
