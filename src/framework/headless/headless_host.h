// A window host without a screen, for tests: controls are plain records,
// time is virtual (timers fire as the test moves the clock), message boxes
// are answered by a script, and every visible change is logged.
#pragma once

#include "core/clock.h"
#include "framework/dialog.h"
#include "framework/dialog_manager.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fw::headless {

struct ControlState {
    ControlKind kind = ControlKind::Static;
    std::string text;
    bool enabled = true;
    bool checked = false;
    bool group = false;
};

struct BoxRecord {
    std::string text;
    std::string caption;
    UINT type = 0;
    uint32_t tick = 0;
    UINT Icon() const { return type & MB_ICONMASK; }
};

using PostedMessage = fw::PostedMessage;
using SystemMenuItem = fw::SystemMenuEntry;

class HeadlessHost;

// Picks the answer to a message box; may move time on (the box keeps
// dispatching messages while it is open) by calling host.RunFor().
using BoxScript = std::function<int(HeadlessHost& host, const BoxRecord& box)>;
// Drives a modal child dialog; returns the value it ends with.
using ChildScript = std::function<int(HeadlessHost& child)>;

// The rules of the dialog manager (what closes a dialog and when, posted
// messages, timers, the end of a dialog) are DialogManager's, as on Qt.
class HeadlessHost : public WindowHost, private DialogSite {
public:
    HeadlessHost(CDialog& dialog, qd::VirtualClock& clock, HeadlessHost* owner = nullptr);
    ~HeadlessHost() override;

    // Creates the controls from the template and runs OnInitDialog.
    bool Create();

    // What a user does.
    bool Click(int id);                 // false when the control is disabled
    void SystemCommand(UINT commandId); // a system-menu entry; ignored while grayed
    void PressEscape();                 // refused while Cancel is disabled
    void PressEnter();                  // on the control given the focus last

    // Moves virtual time on by ms, dispatching posted messages and timer
    // ticks as they fall due, in the order the window system would.
    void RunFor(uint32_t ms);
    // Dispatches what is queued and due now, without moving time.
    void DispatchPending();
    LRESULT Send(UINT message, WPARAM wParam, LPARAM lParam);

    // What the test looks at.
    const ControlState& Control(int id) const;
    std::string Text(int id) const { return Control(id).text; }
    bool Enabled(int id) const { return Control(id).enabled; }
    bool Checked(int id) const { return Control(id).checked; }
    bool Highlighted(int id) { return m_Dialog.OnCtlColor(id).highlighted; }
    const std::vector<BoxRecord>& Boxes() const { return m_Boxes; }
    const std::vector<std::string>& Log() const { return m_Log; }
    void ClearLog() { m_Log.clear(); }
    const std::deque<PostedMessage>& Queue() const { return m_Manager.Queue(); }
    const std::vector<SystemMenuItem>& SystemMenu() const { return m_Manager.SystemMenu(); }
    const SystemMenuItem* MenuItem(UINT id) const { return m_Manager.MenuEntry(id); }
    bool Ended() const { return m_Manager.Ended(); }
    int Result() const { return m_Manager.Result(); }
    bool Destroyed() const { return m_Manager.Destroyed(); }
    int WaitCursorDepth() const { return m_WaitCursor; }
    int WaitCursorUses() const { return m_WaitCursorUses; }
    std::string Caption() const { return m_Caption; }
    bool TimerActive(UINT_PTR id) const { return m_Manager.TimerActive(id); }
    const std::vector<std::string>& OpenedExternally() const { return m_Opened; }
    std::vector<std::string> ModalChildren() const { return m_Children; }
    int Repaints() const { return m_Repaints; }

    // Test settings.
    BoxScript boxScript;       // default: answers IDOK at once
    ChildScript childScript;   // default: the child ends with IDOK at once
    bool failSetTimer = false; // SetTimer returns 0
    bool hasSystemMenu = true;
    Size screen{1920, 1080};
    std::function<void(const BoxRecord&)> onBox; // observe a box as it opens

    // WindowHost
    void SetItemText(int id, const std::string& text) override;
    std::string GetItemText(int id) override;
    void EnableItem(int id, bool enable) override;
    bool IsItemEnabled(int id) override;
    void SetCheck(int id, bool checked) override;
    bool GetCheck(int id) override;
    void SetFocusItem(int id) override;
    void SetCaption(const std::string& text) override;
    Rect GetWindowRect() override { return m_Rect; }
    void MoveWindow(int x, int y, int cx, int cy, bool repaint) override;
    Size PrimaryScreenSize() override { return screen; }
    void SetBigIcon() override { m_Log.push_back("icon"); }
    bool IsIconic() override { return false; }
    void Invalidate(bool erase) override { ++m_Repaints; }
    void UpdateWindow() override {}
    void RefreshItemStyle(int id) override {}
    UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs) override;
    bool KillTimer(UINT_PTR id) override;
    bool PostMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void PumpMessage() override;
    int MessageBox(const std::string& text, const std::string& caption, UINT type) override;
    int RunModalChild(CDialog& child) override;
    void EndDialog(int result) override;
    bool HasSystemMenu() override { return hasSystemMenu; }
    void AppendSystemMenuSeparator() override;
    void AppendSystemMenuItem(UINT commandId, const std::string& text) override;
    void EnableSystemMenuItem(UINT commandId, bool enable) override;
    void BeginWaitCursor() override;
    void EndWaitCursor() override;
    void OpenExternal(const std::string& target) override;
    void SetRichText(int id, const std::string& text) override;

    Rect m_Rect{0, 0, 0, 0};

private:
    ControlState& Mutable(int id);
    bool DispatchOne(); // one posted message or one due tick; false when none

    // DialogSite: timers tick on the virtual clock, refusals are logged.
    bool ArmTimer(UINT_PTR id, UINT elapseMs) override { return !failSetTimer; }
    void DisarmTimer(UINT_PTR id) override {}
    void Refused(Refusal why, UINT id) override;

    CDialog& m_Dialog;
    qd::VirtualClock& m_Clock;
    HeadlessHost* m_Owner;
    DialogManager m_Manager;
    std::map<int, ControlState> m_Controls;
    std::vector<BoxRecord> m_Boxes;
    std::vector<std::string> m_Log;
    std::vector<std::string> m_Opened;
    std::vector<std::string> m_Children;
    std::string m_Caption;
    int m_WaitCursor = 0;
    int m_WaitCursorUses = 0;
    int m_Repaints = 0;
    int m_Focus = 0;
};

// Backend for code that runs a top-level DoModal in tests.
class HeadlessBackend : public Backend {
public:
    explicit HeadlessBackend(qd::VirtualClock& clock) : m_Clock(clock) {}
    int RunModal(CDialog& dialog) override;
    std::function<void(HeadlessHost&)> drive; // what the "user" does while it is open

private:
    qd::VirtualClock& m_Clock;
};

} // namespace fw::headless
