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
    : m_Dialog(dialog), m_Clock(clock), m_Owner(owner)
{
}

HeadlessHost::~HeadlessHost()
{
    if (!m_Destroyed && m_Dialog.Host() == this) {
        m_Destroyed = true;
        m_Dialog.WindowProc(WM_DESTROY, 0, 0);
    }
    if (m_Dialog.Host() == this)
        m_Dialog.Attach(nullptr);
}

bool HeadlessHost::Create()
{
    const DialogTemplate& tpl = m_Dialog.Template();
    for (const auto& c : tpl.controls) {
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
    m_SystemMenu = {{0xF120, "Restore", false}, {0xF010, "Move", true}, {0xF020, "Minimize", true},
                    {SC_CLOSE, "Close", true}};
    m_Dialog.Attach(this);
    const bool result = m_Dialog.OnInitDialog();
    m_Log.push_back("init");
    return result;
}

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

const SystemMenuItem* HeadlessHost::MenuItem(UINT id) const
{
    for (const auto& item : m_SystemMenu)
        if (item.id == id)
            return &item;
    return nullptr;
}

bool HeadlessHost::Click(int id)
{
    ControlState& c = Mutable(id);
    if (!c.enabled || m_Ended) {
        m_Log.push_back("click " + std::to_string(id) + " ignored");
        return false;
    }
    if (c.kind == ControlKind::AutoRadioButton) {
        // An automatic radio button checks itself and clears the rest of its group.
        const auto& controls = m_Dialog.Template().controls;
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
    Dispatch(WM_COMMAND, MakeWParam(static_cast<unsigned>(id), BN_CLICKED), 0);
    return true;
}

void HeadlessHost::SystemCommand(UINT commandId)
{
    const SystemMenuItem* item = MenuItem(commandId);
    if (item && !item->enabled) {
        m_Log.push_back("syscommand " + Hex(commandId) + " ignored");
        return;
    }
    Dispatch(WM_SYSCOMMAND, commandId, 0);
}

LRESULT HeadlessHost::Send(UINT message, WPARAM wParam, LPARAM lParam)
{
    auto r = m_Dialog.WindowProc(message, wParam, lParam);
    if (!r && message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE) {
        // The window system turns Close into the Cancel command of a dialog.
        m_Dialog.WindowProc(WM_COMMAND, MakeWParam(IDCANCEL, BN_CLICKED), 0);
    }
    if (m_Ended && !m_Destroyed) {
        m_Destroyed = true;
        m_Dialog.WindowProc(WM_DESTROY, 0, 0);
    }
    return r.value_or(0);
}

void HeadlessHost::Dispatch(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (m_Destroyed)
        return;
    Send(message, wParam, lParam);
}

bool HeadlessHost::NextTimerDue(uint32_t* due) const
{
    bool any = false;
    for (const auto& [id, t] : m_Timers) {
        if (!any || static_cast<int32_t>(t.due - *due) < 0)
            *due = t.due;
        any = true;
    }
    return any;
}

bool HeadlessHost::DispatchOne()
{
    if (m_Destroyed)
        return false;
    if (!m_Queue.empty()) {
        PostedMessage m = m_Queue.front();
        m_Queue.pop_front();
        Dispatch(m.message, m.wParam, m.lParam);
        return true;
    }
    const uint32_t now = m_Clock.TickCount();
    for (auto& [id, t] : m_Timers) {
        if (static_cast<int32_t>(now - t.due) >= 0) {
            // One pending tick however late it is, as the window system does.
            t.due = now + t.interval;
            const UINT_PTR timerId = id;
            Dispatch(WM_TIMER, timerId, 0);
            return true;
        }
    }
    return false;
}

void HeadlessHost::DispatchPending()
{
    while (DispatchOne()) {
    }
}

void HeadlessHost::RunFor(uint32_t ms)
{
    const uint32_t end = m_Clock.TickCount() + ms;
    for (;;) {
        DispatchPending();
        if (m_Destroyed)
            return;
        const uint32_t now = m_Clock.TickCount();
        if (static_cast<int32_t>(now - end) >= 0)
            return;
        uint32_t due = end;
        if (!NextTimerDue(&due) || static_cast<int32_t>(due - end) > 0)
            due = end;
        if (static_cast<int32_t>(due - now) > 0)
            m_Clock.Set(due);
    }
}

void HeadlessHost::PumpMessage()
{
    if (DispatchOne())
        return;
    uint32_t due = 0;
    if (NextTimerDue(&due)) {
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
    m_Rect = Rect{x, y, x + cx, y + cy};
    m_Log.push_back("move " + std::to_string(x) + "," + std::to_string(y));
}

UINT_PTR HeadlessHost::SetTimer(UINT_PTR id, UINT elapseMs)
{
    if (failSetTimer)
        return 0;
    m_Timers[id] = Timer{elapseMs, m_Clock.TickCount() + elapseMs};
    m_Log.push_back("timer " + std::to_string(id) + " " + std::to_string(elapseMs));
    return id;
}

bool HeadlessHost::KillTimer(UINT_PTR id)
{
    m_Log.push_back("killtimer " + std::to_string(id));
    return m_Timers.erase(id) != 0;
}

bool HeadlessHost::PostMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (m_Destroyed)
        return false;
    m_Queue.push_back({message, wParam, lParam});
    if (message != WM_PAINT)
        m_Log.push_back("post " + Hex(message));
    return true;
}

int HeadlessHost::MessageBox(const std::string& text, const std::string& caption, UINT type)
{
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
    HeadlessHost host(child, m_Clock, this);
    host.screen = screen;
    host.Create();
    m_Children.push_back(host.Caption());
    m_Log.push_back("modal " + std::to_string(child.Template().id));
    if (childScript) {
        const int r = childScript(host);
        if (!host.Ended())
            host.EndDialog(r);
    } else if (!host.Ended()) {
        host.Click(IDOK);
    }
    return host.Result();
}

void HeadlessHost::EndDialog(int result)
{
    m_Ended = true;
    m_Result = result;
    m_Log.push_back("end " + std::to_string(result));
}

void HeadlessHost::AppendSystemMenuSeparator() { m_SystemMenu.push_back({0, "", true}); }

void HeadlessHost::AppendSystemMenuItem(UINT commandId, const std::string& text)
{
    m_SystemMenu.push_back({commandId, text, true});
}

void HeadlessHost::EnableSystemMenuItem(UINT commandId, bool enable)
{
    for (auto& item : m_SystemMenu)
        if (item.id == commandId) {
            if (item.enabled != enable)
                m_Log.push_back(std::string(enable ? "menu enable " : "menu gray ") + Hex(commandId));
            item.enabled = enable;
        }
}

void HeadlessHost::BeginWaitCursor()
{
    ++m_WaitCursor;
    ++m_WaitCursorUses;
}

void HeadlessHost::EndWaitCursor() { --m_WaitCursor; }

void HeadlessHost::OpenExternal(const std::string& target) { m_Opened.push_back(target); }

void HeadlessHost::SetRichText(int id, const std::string& text) { Mutable(id).text += text; }

int HeadlessBackend::RunModal(CDialog& dialog)
{
    HeadlessHost host(dialog, m_Clock);
    host.Create();
    if (drive)
        drive(host);
    return host.Result();
}

} // namespace fw::headless
