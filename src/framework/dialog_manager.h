// The dialog manager's rules, the same on every window system: the queue of
// posted messages, the window timers, the order of EndDialog and WM_DESTROY,
// the system menu's entries, and which keys and commands close a dialog and
// when. The headless and Qt backends run their dialogs through a
// DialogManager; the Win32 backend keeps the real Windows dialog manager and
// takes the rule functions below where it decides them itself.
#pragma once

#include "core/clock.h"
#include "framework/dialog.h"

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace fw {

// Escape and the Close command reach a dialog as its Cancel command. A
// Cancel button that is there but disabled refuses them, as it refuses a
// click: the dialog disables it while its work cannot be interrupted.
constexpr bool CancelCommandAllowed(bool hasCancelButton, bool cancelEnabled)
{
    return !hasCancelButton || cancelEnabled;
}

// WM_SYSCOMMAND's low four bits are the window system's own.
constexpr bool IsSystemCommand(WPARAM wParam, UINT command) { return (wParam & 0xFFF0) == command; }

// The command of Enter away from a push button: the template's default push
// button, IDOK when it has none.
int DefaultCommandId(const DialogTemplate& tpl);

struct PostedMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

struct SystemMenuEntry {
    UINT id = 0; // 0: separator
    std::string text;
    bool enabled = true;
};

// Why a key or command did nothing.
enum class Refusal {
    Cancel,  // Escape or Close while the Cancel button is disabled
    Enter,   // Enter while the default button is disabled
    Grayed,  // a grayed system-menu entry
};

// What a window system does for the manager.
class DialogSite {
public:
    virtual ~DialogSite() = default;
    // Starts or restarts the ticks of a timer; false when the window system
    // has none to give.
    virtual bool ArmTimer(UINT_PTR id, UINT elapseMs) = 0;
    virtual void DisarmTimer(UINT_PTR id) = 0;
    // The dialog has ended: the window leaves its modal loop.
    virtual void DialogEnded(int result) {}
    // A message the dialog left to the default processing that is not one of
    // the manager's own (minimize, paint).
    virtual void DefaultProcessing(UINT message, WPARAM wParam, LPARAM lParam) {}
    // After each message the dialog handled, while the window lives.
    virtual void AfterMessage() {}
    // A key or command that was refused; `id` is the command it would have given.
    virtual void Refused(Refusal why, UINT id) {}
};

class DialogManager {
public:
    DialogManager(CDialog& dialog, DialogSite& site, qd::Clock& clock);
    DialogManager(const DialogManager&) = delete;
    DialogManager& operator=(const DialogManager&) = delete;

    // Sends a message through the dialog's message map and does the default
    // processing of what it leaves; the dialog is destroyed (WM_DESTROY)
    // right after the handler that ended it. Nothing reaches a destroyed one.
    LRESULT Send(UINT message, WPARAM wParam, LPARAM lParam);
    void Command(int id, UINT code = BN_CLICKED);

    // EndDialog: marks the end and its result; WM_DESTROY follows once the
    // current handler has returned.
    void End(int result);
    // WM_DESTROY, once; the timers and the queued messages go with the window.
    void Destroy();
    bool Ended() const { return m_Ended; }
    bool Destroyed() const { return m_Destroyed; }
    int Result() const { return m_Result; }

    // Posted messages, first in first out.
    bool Post(UINT message, WPARAM wParam, LPARAM lParam);
    bool TakePosted(PostedMessage* out);
    const std::deque<PostedMessage>& Queue() const { return m_Queue; }

    // Window timers: setting one again restarts it; a tick comes at most once
    // however late it is.
    UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs);
    bool KillTimer(UINT_PTR id);
    bool TimerActive(UINT_PTR id) const { return m_Timers.count(id) != 0; }
    // The earliest tick due; false when no timer is set.
    bool NextTimerDue(uint32_t* due) const;
    // Delivers one tick of the first timer that is due now; false when none is.
    bool DispatchDueTimer();
    // Delivers a tick of `id` (its window-system timer fired); false when it is not set.
    bool TimerTick(UINT_PTR id);

    // What a user does. Escape and Close end in the Cancel command, refused
    // while the Cancel button is disabled; a grayed system-menu entry does
    // nothing; Enter clicks the push button with the focus (`focusId`), and
    // elsewhere gives the default command unless its button is disabled.
    void EscapeKey();
    void SystemCommand(UINT commandId);
    void EnterKey(int focusId);

    // The system menu: the window system's entries and the dialog's own.
    void ResetSystemMenu(std::vector<SystemMenuEntry> entries) { m_SystemMenu = std::move(entries); }
    void AppendSystemMenuItem(UINT commandId, const std::string& text);
    // False when the entry is not there or already in that state.
    bool EnableSystemMenuItem(UINT commandId, bool enable);
    const std::vector<SystemMenuEntry>& SystemMenu() const { return m_SystemMenu; }
    const SystemMenuEntry* MenuEntry(UINT commandId) const;

private:
    struct Timer {
        UINT interval;
        uint32_t due;
    };
    void CancelCommand();
    bool ItemEnabled(int id) const;

    CDialog& m_Dialog;
    DialogSite& m_Site;
    qd::Clock& m_Clock;
    std::deque<PostedMessage> m_Queue;
    std::map<UINT_PTR, Timer> m_Timers;
    std::vector<SystemMenuEntry> m_SystemMenu;
    bool m_Ended = false;
    bool m_Destroyed = false;
    int m_Result = 0;
};

} // namespace fw
