/*
 * Stands in for a window system: controls are plain records in memory, time is a virtual clock,
 * and what happens is written to a log in order. Create fills the controls, attaches the host and
 * runs OnInitDialog; after that a script drives the dialog with clicks, keys and RunFor. Input,
 * posted messages and timer ticks go through the DialogManager, which reports refusals back to
 * this host. The clock moves here only in RunFor and PumpMessage, which jump straight to the next
 * due timer instead of waiting. Message boxes and child dialogs are answered by callbacks, or with
 * OK when none is set.
 */
#include "framework/headless/headless_host.h"

#include <cstdio>
#include <stdexcept>

namespace fw::headless {

namespace {
std::string Hex(unsigned v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}
} // namespace

HeadlessHost::HeadlessHost(CDialog& dialog, qd::VirtualClock& clock, HeadlessHost* owner)
    : m_Dialog(dialog), m_Clock(clock), m_Owner(owner), m_Manager(dialog, *this, clock)
{
}

HeadlessHost::~HeadlessHost()
{
    // WM_DESTROY has to go out while the host is still attached, so that its handler can reach the
    // controls. Destroy does nothing if the dialog was already destroyed, and a dialog attached to
    // another host is left alone.
    if (m_Dialog.Host() == this)
        m_Manager.Destroy();
    if (m_Dialog.Host() == this)
        m_Dialog.Attach(nullptr);
}

bool HeadlessHost::Create()
{
    const DialogTemplate& tpl = m_Dialog.Template();
    for (const auto& c : tpl.controls) {
        // Controls with id -1 cannot be told apart by id, so they get no record and looking one up
        // throws.
        if (c.id == -1)
            continue;
        ControlState s;
        s.kind = c.kind;
        s.text = c.text;
        s.group = (c.style & STYLE_GROUP) != 0;
        m_Controls[c.id] = s;
    }
    m_Caption = tpl.caption;
    // Dialog units to pixels at the usual 8-point dialog font (6x13 base units).
    m_Rect = Rect{0, 0, tpl.cx * 6 / 4, tpl.cy * 13 / 8};
    // Restore starts grayed, so SystemCommand(0xF120) is refused and logged as "syscommand 0xF120
    // ignored".
    m_Manager.ResetSystemMenu(
        {{0xF120, "Restore", false}, {0xF010, "Move", true}, {0xF020, "Minimize", true}, {SC_CLOSE, "Close", true}});
    // The controls must be recorded and the host attached before OnInitDialog, which may already
    // set texts or timers. What it changes is logged ahead of "init".
    m_Dialog.Attach(this);
    const bool result = m_Dialog.OnInitDialog();
    m_Log.push_back("init");
    return result;
}

// Throws on an id the template does not have, so a wrong id stops the run instead of being
// ignored.
ControlState& HeadlessHost::Mutable(int id)
{
    auto it = m_Controls.find(id);
    if (it == m_Controls.end())
        throw std::out_of_range("dialog has no control " + std::to_string(id));
    return it->second;
}

const ControlState& HeadlessHost::Control(int id) const
{
    auto it = m_Controls.find(id);
    if (it == m_Controls.end())
        throw std::out_of_range("dialog has no control " + std::to_string(id));
    return it->second;
}

bool HeadlessHost::Click(int id)
{
    ControlState& c = Mutable(id);
    if (!c.enabled || Ended()) {
        m_Log.push_back("click " + std::to_string(id) + " ignored");
        return false;
    }
    if (c.kind == ControlKind::AutoRadioButton) {
        // An automatic radio button checks itself and clears the rest of its group.
        const auto& controls = m_Dialog.Template().controls;
        // The group runs from the nearest control at or before the clicked one with STYLE_GROUP up
        // to the next control that has it. If controls 0 and 3 carry the style, a click on 2 walks
        // back to 0 and sets the checks of 0 to 2. The search by id finds an index because Mutable
        // has already found the control.
        size_t index = 0;
        while (index < controls.size() && controls[index].id != id)
            ++index;
        size_t first = index;
        while (first > 0 && !(controls[first].style & STYLE_GROUP))
            --first;
        for (size_t i = first; i < controls.size(); ++i) {
            if (i > first && (controls[i].style & STYLE_GROUP))
                break;
            if (controls[i].kind == ControlKind::AutoRadioButton)
                SetCheck(controls[i].id, controls[i].id == id);
        }
    }
    m_Log.push_back("click " + std::to_string(id));
    // Sent after the checks have changed, so the handler reads the new choice.
    m_Manager.Command(id);
    return true;
}

void HeadlessHost::SystemCommand(UINT commandId) { m_Manager.SystemCommand(commandId); }

void HeadlessHost::PressEscape()
{
    m_Log.push_back("escape");
    m_Manager.EscapeKey();
}

void HeadlessHost::PressEnter()
{
    m_Log.push_back("enter");
    // A focus of 0, or on something other than a push button, gives the default command.
    m_Manager.EnterKey(m_Focus);
}

void HeadlessHost::Refused(Refusal why, UINT id)
{
    switch (why) {
    case Refusal::Cancel: m_Log.push_back("cancel refused"); break;
    case Refusal::Enter: m_Log.push_back("enter refused"); break;
    case Refusal::Grayed: m_Log.push_back("syscommand " + Hex(id) + " ignored"); break;
    }
}

LRESULT HeadlessHost::Send(UINT message, WPARAM wParam, LPARAM lParam) { return m_Manager.Send(message, wParam, lParam); }

bool HeadlessHost::DispatchOne()
{
    // Posted messages go before timers: a tick is delivered only when the queue is empty.
    PostedMessage m;
    if (m_Manager.TakePosted(&m)) {
        m_Manager.Send(m.message, m.wParam, m.lParam);
        return true;
    }
    return m_Manager.DispatchDueTimer();
}

void HeadlessHost::DispatchPending()
{
    // Also delivers what the handlers post meanwhile, and stops once the queue is empty and no
    // timer is due.
    while (DispatchOne()) {
    }
}

void HeadlessHost::RunFor(uint32_t ms)
{
    // Works for spans below 2^31 ms, as the comparisons with the end use signed differences to
    // survive a wrap of the tick count.
    const uint32_t end = m_Clock.TickCount() + ms;
    for (;;) {
        DispatchPending();
        if (Destroyed())
            return;
        const uint32_t now = m_Clock.TickCount();
        if (static_cast<int32_t>(now - end) >= 0)
            return;
        // Jumps to the next tick or to the end, whichever is earlier. From 1000 with ms 1200 and a
        // 500 ms timer just set, the clock stops at 1500, 2000 and 2200. A tick due exactly at the
        // end is still delivered, because dispatching comes before the check.
        uint32_t due = end;
        if (!m_Manager.NextTimerDue(&due) || static_cast<int32_t>(due - end) > 0)
            due = end;
        if (static_cast<int32_t>(due - now) > 0)
            m_Clock.Set(due);
    }
}

void HeadlessHost::PumpMessage()
{
    // A destroyed window gets nothing more: the loop around it is over.
    if (Destroyed() || DispatchOne())
        return;
    // With nothing to deliver now, the clock moves to the earliest tick, which is then delivered.
    uint32_t due = 0;
    if (m_Manager.NextTimerDue(&due)) {
        if (static_cast<int32_t>(due - m_Clock.TickCount()) > 0)
            m_Clock.Set(due);
        DispatchOne();
        return;
    }
    // Nothing could ever arrive: a real message loop would block here for good.
    throw std::logic_error("PumpMessage with an empty queue and no timer");
}

void HeadlessHost::SetItemText(int id, const std::string& text)
{
    ControlState& c = Mutable(id);
    // Only a change is logged; setting the same text again leaves no entry.
    if (c.text != text)
        m_Log.push_back("text " + std::to_string(id) + " = \"" + text + "\"");
    c.text = text;
}

std::string HeadlessHost::GetItemText(int id) { return Mutable(id).text; }

void HeadlessHost::EnableItem(int id, bool enable)
{
    ControlState& c = Mutable(id);
    if (c.enabled != enable)
        m_Log.push_back(std::string(enable ? "enable " : "disable ") + std::to_string(id));
    c.enabled = enable;
}

bool HeadlessHost::IsItemEnabled(int id) { return Mutable(id).enabled; }

void HeadlessHost::SetCheck(int id, bool checked)
{
    ControlState& c = Mutable(id);
    if (c.checked != checked)
        m_Log.push_back(std::string(checked ? "check " : "uncheck ") + std::to_string(id));
    c.checked = checked;
}

bool HeadlessHost::GetCheck(int id) { return Mutable(id).checked; }

void HeadlessHost::SetFocusItem(int id) { m_Focus = id; }

void HeadlessHost::SetCaption(const std::string& text)
{
    m_Caption = text;
    m_Log.push_back("caption \"" + text + "\"");
}

void HeadlessHost::MoveWindow(int x, int y, int cx, int cy, bool repaint)
{
    // Stores the opposite corner rather than the size: 10, 20 with size 300 by 200 becomes 10, 20,
    // 310, 220.
    m_Rect = Rect{x, y, x + cx, y + cy};
    m_Log.push_back("move " + std::to_string(x) + "," + std::to_string(y));
}

UINT_PTR HeadlessHost::SetTimer(UINT_PTR id, UINT elapseMs)
{
    const UINT_PTR r = m_Manager.SetTimer(id, elapseMs);
    if (r)
        m_Log.push_back("timer " + std::to_string(id) + " " + std::to_string(elapseMs));
    return r;
}

bool HeadlessHost::KillTimer(UINT_PTR id)
{
    // Logged even when no such timer is set; the return value tells the difference.
    m_Log.push_back("killtimer " + std::to_string(id));
    return m_Manager.KillTimer(id);
}

bool HeadlessHost::PostMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!m_Manager.Post(message, wParam, lParam))
        return false;
    // A paint request is queued like any other message but kept out of the log.
    if (message != WM_PAINT)
        m_Log.push_back("post " + Hex(message));
    return true;
}

int HeadlessHost::MessageBox(const std::string& text, const std::string& caption, UINT type)
{
    // The box is recorded before the script runs, and the script gets the host, so it can act
    // while the box is open. Log entries between "box" and "box closed" belong to that time.
    BoxRecord box{text, caption, type, m_Clock.TickCount()};
    m_Boxes.push_back(box);
    m_Log.push_back("box \"" + caption + "\"");
    if (onBox)
        onBox(box);
    const int answer = boxScript ? boxScript(*this, box) : IDOK;
    m_Log.push_back("box closed");
    return answer;
}

int HeadlessHost::RunModalChild(CDialog& child)
{
    // The child shares this clock and lives only for this call. The result is read before its host
    // is destroyed, so a WM_DESTROY handler can no longer change it.
    HeadlessHost host(child, m_Clock, this);
    host.screen = screen;
    host.Create();
    m_Children.push_back(host.Caption());
    m_Log.push_back("modal " + std::to_string(child.Template().id));
    if (childScript) {
        const int r = childScript(host);
        // The script's return value counts only if the script has not ended the dialog itself.
        if (!host.Ended())
            host.EndDialog(r);
    } else if (!host.Ended()) {
        host.Click(IDOK);
    }
    return host.Result();
}

void HeadlessHost::EndDialog(int result)
{
    // Called from a handler, this leads to WM_DESTROY once the handler returns. Called from
    // outside, the dialog is destroyed after the next message it gets or together with the host.
    m_Manager.End(result);
    m_Log.push_back("end " + std::to_string(result));
}

void HeadlessHost::AppendSystemMenuSeparator() { m_Manager.AppendSystemMenuItem(0, ""); }

void HeadlessHost::AppendSystemMenuItem(UINT commandId, const std::string& text)
{
    m_Manager.AppendSystemMenuItem(commandId, text);
}

void HeadlessHost::EnableSystemMenuItem(UINT commandId, bool enable)
{
    if (m_Manager.EnableSystemMenuItem(commandId, enable))
        m_Log.push_back(std::string(enable ? "menu enable " : "menu gray ") + Hex(commandId));
}

void HeadlessHost::BeginWaitCursor()
{
    // The first counter is the current nesting depth and returns to 0 when begins and ends match;
    // the second only grows.
    ++m_WaitCursor;
    ++m_WaitCursorUses;
}

void HeadlessHost::EndWaitCursor() { --m_WaitCursor; }

// Records the target without opening anything.
void HeadlessHost::OpenExternal(const std::string& target) { m_Opened.push_back(target); }

// Appends to the text already there, including the template's, and writes no log entry.
void HeadlessHost::SetRichText(int id, const std::string& text) { Mutable(id).text += text; }

int HeadlessBackend::RunModal(CDialog& dialog)
{
    HeadlessHost host(dialog, m_Clock);
    host.Create();
    // Without a drive callback the result stays 0, unless OnInitDialog has already ended the
    // dialog.
    if (drive)
        drive(host);
    return host.Result();
}

} // namespace fw::headless
