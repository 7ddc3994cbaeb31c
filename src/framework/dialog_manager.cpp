/*
 * Applies the dialog rules between a window system and a CDialog. Messages, commands, keys and
 * timer ticks all reach the dialog through Send, which also handles what the dialog leaves over
 * and destroys it once it has ended. Ending and destroying are two steps: End sets m_Ended and the
 * result, Destroy sets m_Destroyed, sends WM_DESTROY and drops timers and queue. The manager has
 * no loop of its own; its caller takes posted messages and timer ticks from it and decides when
 * time passes.
 */
#include "framework/dialog_manager.h"

namespace fw {

int DefaultCommandId(const DialogTemplate& tpl)
{
    for (const ControlTemplate& c : tpl.controls)
        if (c.kind == ControlKind::DefPushButton)
            return c.id;
    return IDOK;
}

DialogManager::DialogManager(CDialog& dialog, DialogSite& site, qd::Clock& clock)
    : m_Dialog(dialog), m_Site(site), m_Clock(clock)
{
}

LRESULT DialogManager::Send(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (m_Destroyed)
        return 0;
    const std::optional<LRESULT> r = m_Dialog.WindowProc(message, wParam, lParam);
    // Closing runs a nested Send, which may already have destroyed the dialog when it returns;
    // that is why the two checks below look at m_Destroyed again.
    if (!r) {
        if (message == WM_SYSCOMMAND && IsSystemCommand(wParam, SC_CLOSE))
            CancelCommand();
        else
            m_Site.DefaultProcessing(message, wParam, lParam);
    }
    if (m_Ended && !m_Destroyed)
        Destroy();
    if (!m_Destroyed)
        m_Site.AfterMessage();
    return r.value_or(0);
}

void DialogManager::Command(int id, UINT code) { Send(WM_COMMAND, MakeWParam(static_cast<unsigned>(id), code), 0); }

void DialogManager::End(int result)
{
    // Only marks the end, so a handler that is still running keeps its window, timers and queue
    // until it returns to Send. A second call replaces the result.
    m_Ended = true;
    m_Result = result;
    m_Site.DialogEnded(result);
}

void DialogManager::Destroy()
{
    if (m_Destroyed)
        return;
    // Set before WM_DESTROY goes out, so a handler that posts or sets a timer from there is
    // refused. The message goes straight to WindowProc because Send would now drop it.
    m_Destroyed = true;
    m_Dialog.WindowProc(WM_DESTROY, 0, 0);
    for (const auto& [id, timer] : m_Timers)
        m_Site.DisarmTimer(id);
    m_Timers.clear();
    m_Queue.clear();
}

bool DialogManager::Post(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (m_Destroyed)
        return false;
    m_Queue.push_back({message, wParam, lParam});
    return true;
}

bool DialogManager::TakePosted(PostedMessage* out)
{
    if (m_Destroyed || m_Queue.empty())
        return false;
    *out = m_Queue.front();
    m_Queue.pop_front();
    return true;
}

UINT_PTR DialogManager::SetTimer(UINT_PTR id, UINT elapseMs)
{
    if (m_Destroyed || !m_Site.ArmTimer(id, elapseMs))
        return 0;
    m_Timers[id] = Timer{elapseMs, m_Clock.TickCount() + elapseMs};
    return id;
}

bool DialogManager::KillTimer(UINT_PTR id)
{
    if (m_Timers.erase(id) == 0)
        return false;
    m_Site.DisarmTimer(id);
    return true;
}

bool DialogManager::NextTimerDue(uint32_t* due) const
{
    bool any = false;
    for (const auto& [id, t] : m_Timers) {
        // The signed difference keeps the order right when the 32-bit tick count wraps: 0x10 minus
        // 0xFFFFFFF0 is 0x20, so 0x10 counts as the later time.
        if (!any || static_cast<int32_t>(t.due - *due) < 0)
            *due = t.due;
        any = true;
    }
    return any;
}

bool DialogManager::DispatchDueTimer()
{
    if (m_Destroyed)
        return false;
    const uint32_t now = m_Clock.TickCount();
    // The map is ordered by id, so the lowest id goes first among several due timers. The loop
    // must return after the tick, as the handler may have changed the map.
    for (const auto& [id, t] : m_Timers)
        if (qd::DeadlineReached(now, t.due))
            return TimerTick(id);
    return false;
}

bool DialogManager::TimerTick(UINT_PTR id)
{
    auto it = m_Timers.find(id);
    if (m_Destroyed || it == m_Timers.end())
        return false;
    // One pending tick however late it is: the next is due an interval from now.
    it->second.due = m_Clock.TickCount() + it->second.interval;
    // The next due time is stored before this call because the handler may kill the timer, which
    // would leave the iterator invalid.
    Send(WM_TIMER, id, 0);
    return true;
}

bool DialogManager::ItemEnabled(int id) const
{
    WindowHost* host = m_Dialog.Host();
    return host && host->IsItemEnabled(id);
}

void DialogManager::CancelCommand()
{
    if (!CancelCommandAllowed(m_Dialog.Template().Find(IDCANCEL) != nullptr, ItemEnabled(IDCANCEL))) {
        m_Site.Refused(Refusal::Cancel, IDCANCEL);
        return;
    }
    Command(IDCANCEL);
}

void DialogManager::EscapeKey()
{
    if (!m_Destroyed)
        CancelCommand();
}

void DialogManager::SystemCommand(UINT commandId)
{
    const SystemMenuEntry* entry = MenuEntry(commandId);
    // An id that the menu does not list is sent on as well; only a listed, disabled entry stops
    // here.
    if (entry && !entry->enabled) {
        m_Site.Refused(Refusal::Grayed, commandId);
        return;
    }
    Send(WM_SYSCOMMAND, commandId, 0);
}

void DialogManager::EnterKey(int focusId)
{
    if (m_Destroyed)
        return;
    const DialogTemplate& tpl = m_Dialog.Template();
    if (const ControlTemplate* focus = focusId ? tpl.Find(focusId) : nullptr) {
        if (focus->kind == ControlKind::PushButton || focus->kind == ControlKind::DefPushButton) {
            // A disabled button cannot hold the focus on Windows; here it just does nothing.
            if (ItemEnabled(focusId))
                Command(focusId);
            return;
        }
    }
    const int defaultId = DefaultCommandId(tpl);
    // A disabled default button blocks Enter, but IDOK still goes out when the template has no
    // button for it.
    if (tpl.Find(defaultId) && !ItemEnabled(defaultId)) {
        m_Site.Refused(Refusal::Enter, static_cast<UINT>(defaultId));
        return;
    }
    Command(defaultId);
}

void DialogManager::AppendSystemMenuItem(UINT commandId, const std::string& text)
{
    m_SystemMenu.push_back({commandId, text, true});
}

bool DialogManager::EnableSystemMenuItem(UINT commandId, bool enable)
{
    bool changed = false;
    for (SystemMenuEntry& e : m_SystemMenu)
        if (e.id == commandId && e.enabled != enable) {
            e.enabled = enable;
            changed = true;
        }
    return changed;
}

// The pointer leads into m_SystemMenu and is good only until entries are added or reset.
const SystemMenuEntry* DialogManager::MenuEntry(UINT commandId) const
{
    for (const SystemMenuEntry& e : m_SystemMenu)
        if (e.id == commandId)
            return &e;
    return nullptr;
}

} // namespace fw
