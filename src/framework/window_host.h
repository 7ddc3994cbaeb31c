// What a dialog needs of the window system, one object per open dialog
// window. Backends (headless for tests, Win32, Qt) implement it; the dialog
// classes only ever talk to this interface.
#pragma once

#include "framework/win_types.h"

#include <string>

namespace fw {

class CDialog;

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

struct Size {
    int cx = 0, cy = 0;
};

class WindowHost {
public:
    virtual ~WindowHost() = default;

    // Controls, addressed by id.
    virtual void SetItemText(int id, const std::string& text) = 0;
    virtual std::string GetItemText(int id) = 0;
    virtual void EnableItem(int id, bool enable) = 0;
    virtual bool IsItemEnabled(int id) = 0;
    virtual void SetCheck(int id, bool checked) = 0;
    virtual bool GetCheck(int id) = 0;
    virtual void SetFocusItem(int id) = 0;

    // The window itself.
    virtual void SetCaption(const std::string& text) = 0;
    virtual Rect GetWindowRect() = 0;
    virtual void MoveWindow(int x, int y, int cx, int cy, bool repaint) = 0;
    virtual Size PrimaryScreenSize() = 0;
    virtual void SetBigIcon() = 0;
    virtual bool IsIconic() = 0;
    virtual void Invalidate(bool erase) = 0;
    virtual void UpdateWindow() = 0;
    // Draws the styles that OnCtlColor gives again (after m_Waiting changed).
    virtual void RefreshItemStyle(int id) = 0;

    // The one window timer and the message queue.
    virtual UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs) = 0;
    virtual bool KillTimer(UINT_PTR id) = 0;
    virtual bool PostMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;
    // Takes the next message of the thread's queue, waiting if there is none,
    // and dispatches it.
    virtual void PumpMessage() = 0;

    // Modal boxes and dialogs. They keep dispatching messages while open.
    virtual int MessageBox(const std::string& text, const std::string& caption, UINT type) = 0;
    virtual int RunModalChild(CDialog& child) = 0;
    // The system's dialog for choosing an existing file (`filter` as Qt
    // writes name filters); the path chosen, empty when the user cancelled.
    // Backends without one choose nothing.
    virtual std::string ChooseOpenFile(const std::string& caption, const std::string& folder,
                                       const std::string& filter)
    {
        return {};
    }
    virtual void EndDialog(int result) = 0;

    // The system menu.
    virtual bool HasSystemMenu() = 0;
    virtual void AppendSystemMenuSeparator() = 0;
    virtual void AppendSystemMenuItem(UINT commandId, const std::string& text) = 0;
    virtual void EnableSystemMenuItem(UINT commandId, bool enable) = 0;
    // A key that runs an entry of the system menu while it is enabled
    // (`keys` as Qt writes them, "Ctrl+O"). Backends without such keys
    // ignore it.
    virtual void SetSystemMenuShortcut(UINT commandId, const std::string& keys) {}

    // The hourglass while long work runs on the UI thread.
    virtual void BeginWaitCursor() = 0;
    virtual void EndWaitCursor() = 0;

    // Hands a mailto: or http:// target to the desktop.
    virtual void OpenExternal(const std::string& target) = 0;
    // Rich-text box: text appended at the end, links detected by the control.
    virtual void SetRichText(int id, const std::string& text) = 0;
};

// Runs top-level modal dialogs; the program picks one backend at start.
class Backend {
public:
    virtual ~Backend() = default;
    virtual int RunModal(CDialog& dialog) = 0;
    // Caption of boxes shown without one: the application's name.
    std::string appName;

    static Backend* Current();
    static void SetCurrent(Backend* backend);
};

} // namespace fw
