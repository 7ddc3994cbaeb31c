// The walk over the desktop's top-level windows, used to find the maker's
// serial test program. Win32 has the real walk; elsewhere there are no such
// windows; tests put a scripted window list behind it.
#pragma once

#include <cstdint>

namespace qd {

using WindowHandle = uintptr_t;

class WindowWalker {
public:
    virtual ~WindowWalker() = default;
    virtual WindowHandle GetTopWindow() = 0;                 // first top-level window, 0 when none
    virtual WindowHandle GetNextWindow(WindowHandle w) = 0;  // next in Z order, 0 after the last
    virtual bool IsWindow(WindowHandle w) = 0;
    virtual bool IsWindowVisible(WindowHandle w) = 0;
    // Copies at most maxCount - 1 characters of the title and a terminator;
    // returns the number of characters copied.
    virtual int GetWindowText(WindowHandle w, char* buffer, int maxCount) = 0;
    virtual bool PostMessage(WindowHandle w, unsigned message, uintptr_t wParam, intptr_t lParam) = 0;
};

WindowWalker& PlatformWindowWalker();

} // namespace qd
