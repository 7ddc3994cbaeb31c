#include "platform/companion_windows.h"

namespace qd {

namespace {

// The companion test program exists only for Windows: here the walk finds
// no window, so nothing is ever asked to release a port.
class NoWindows : public WindowWalker {
public:
    WindowHandle GetTopWindow() override { return 0; }
    WindowHandle GetNextWindow(WindowHandle) override { return 0; }
    bool IsWindow(WindowHandle) override { return false; }
    bool IsWindowVisible(WindowHandle) override { return false; }
    int GetWindowText(WindowHandle, char* buffer, int maxCount) override
    {
        if (buffer && maxCount > 0)
            buffer[0] = '\0';
        return 0;
    }
    bool PostMessage(WindowHandle, unsigned, uintptr_t, intptr_t) override { return false; }
};

} // namespace

WindowWalker& PlatformWindowWalker()
{
    static NoWindows walker;
    return walker;
}

} // namespace qd
