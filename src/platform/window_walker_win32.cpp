/*
 * Walks the desktop's top-level windows from the top of the Z order down, through Win32 calls
 * wrapped to take and return integer handles. A walk starts with GetTopWindow and follows
 * GetNextWindow until it gets 0; windows may close meanwhile, so a handle can go stale between
 * calls.
 */
#include "platform/companion_windows.h"

#include <windows.h>
// The walker's method names are also Win32 macros (GetWindowTextA, ...);
// here they must name the methods.
#undef GetNextWindow
#undef GetWindowText
#undef PostMessage

namespace qd {

namespace {

HWND ToHwnd(WindowHandle w) { return reinterpret_cast<HWND>(w); }
WindowHandle FromHwnd(HWND h) { return reinterpret_cast<WindowHandle>(h); }

class DesktopWindows : public WindowWalker {
public:
    WindowHandle GetTopWindow() override { return FromHwnd(::GetTopWindow(nullptr)); }
    WindowHandle GetNextWindow(WindowHandle w) override { return FromHwnd(::GetWindow(ToHwnd(w), GW_HWNDNEXT)); }
    bool IsWindow(WindowHandle w) override { return ::IsWindow(ToHwnd(w)) != 0; }
    bool IsWindowVisible(WindowHandle w) override { return ::IsWindowVisible(ToHwnd(w)) != 0; }
    int GetWindowText(WindowHandle w, char* buffer, int maxCount) override
    {
        if (!buffer || maxCount <= 0)
            return 0;
        // Set first so that a failed call still leaves an empty string; the result is 0 for a
        // failure and for an empty title alike.
        buffer[0] = '\0';
        return ::GetWindowTextA(ToHwnd(w), buffer, maxCount);
    }
    bool PostMessage(WindowHandle w, unsigned message, uintptr_t wParam, intptr_t lParam) override
    {
        // True means the message was queued, not that the window has handled it.
        return ::PostMessageA(ToHwnd(w), message, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam)) != 0;
    }
};

} // namespace

WindowWalker& PlatformWindowWalker()
{
    static DesktopWindows walker;
    return walker;
}

} // namespace qd
