/*
 * Connects a dialog's code to the window that shows it. DoModal picks who runs the dialog, the
 * parent's host or the current backend; whoever runs it attaches a host and feeds messages into
 * WindowProc, which looks them up in the derived dialog's message map. Calls in the other
 * direction go through the attached host, and without one they do nothing or return false, 0 or an
 * empty string. The current backend is a single pointer shared by the whole program and is not
 * owned here.
 */
#include "framework/dialog.h"

namespace fw {

namespace {
Backend* g_Backend = nullptr;
}

Backend* Backend::Current() { return g_Backend; }
void Backend::SetCurrent(Backend* backend) { g_Backend = backend; }

// The template is kept by reference, so it must outlive the dialog.
CDialog::CDialog(const DialogTemplate& tpl, CDialog* parent) : m_Template(tpl), m_Parent(parent) {}

CDialog::~CDialog() = default;

int CDialog::DoModal()
{
    // A parent that is not running has no host, so its child falls through to the backend.
    if (m_Parent && m_Parent->Host())
        return m_Parent->Host()->RunModalChild(*this);
    if (Backend* backend = Backend::Current())
        return backend->RunModal(*this);
    return -1;
}

std::optional<LRESULT> CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    std::optional<LRESULT> r = Route(message, wParam, lParam);
    // A handler's NOT_HANDLED becomes no value, so the caller sees the same result as for a
    // message without an entry.
    if (r && *r == NOT_HANDLED)
        return std::nullopt;
    return r;
}

std::optional<LRESULT> CDialog::Route(UINT message, WPARAM wParam, LPARAM lParam)
{
    const auto map = GetMessageMap();
    if (message == WM_COMMAND) {
        const int id = static_cast<int>(LoWord(wParam));
        const UINT code = HiWord(wParam);
        // Map entries come first: a dialog's own BN_CLICKED entry for IDOK or IDCANCEL replaces
        // the virtual call below, even when its handler returns NOT_HANDLED.
        for (const auto& e : map)
            if (e.kind == EntryKind::Command && e.id == id && e.code == code)
                return e.handler(*this, wParam, lParam);
        // The two standard buttons reach their virtual handlers.
        if (code == BN_CLICKED && id == IDOK) {
            OnOK();
            return 0;
        }
        if (code == BN_CLICKED && id == IDCANCEL) {
            OnCancel();
            return 0;
        }
        return std::nullopt;
    }
    if (message == WM_NOTIFY) {
        const auto* n = reinterpret_cast<const LinkNotify*>(lParam);
        if (!n)
            return std::nullopt;
        for (const auto& e : map)
            if (e.kind == EntryKind::Notify && e.id == n->controlId && e.code == n->code)
                return e.handler(*this, wParam, lParam);
        return std::nullopt;
    }
    for (const auto& e : map)
        if (e.kind == EntryKind::Message && e.message == message)
            return e.handler(*this, wParam, lParam);
    return std::nullopt;
}

void CDialog::SetDlgItemText(int id, const std::string& text)
{
    if (m_Host)
        m_Host->SetItemText(id, text);
}

std::string CDialog::GetDlgItemText(int id) { return m_Host ? m_Host->GetItemText(id) : std::string(); }

void CDialog::EnableDlgItem(int id, bool enable)
{
    if (m_Host)
        m_Host->EnableItem(id, enable);
}

bool CDialog::IsDlgItemEnabled(int id) { return m_Host && m_Host->IsItemEnabled(id); }

void CDialog::CheckRadioButton(int firstId, int lastId, int checkId)
{
    if (!m_Host)
        return;
    // Touches each id of the range, so the ids must be consecutive. With 10 to 12 and checkId 11,
    // 10 and 12 are cleared; a checkId outside the range clears all three.
    for (int id = firstId; id <= lastId; ++id)
        m_Host->SetCheck(id, id == checkId);
}

int CDialog::GetCheckedRadioButton(int firstId, int lastId)
{
    if (!m_Host)
        return 0;
    for (int id = firstId; id <= lastId; ++id)
        if (m_Host->GetCheck(id))
            return id;
    return 0;
}

UINT_PTR CDialog::SetTimer(UINT_PTR id, UINT elapseMs) { return m_Host ? m_Host->SetTimer(id, elapseMs) : 0; }

bool CDialog::KillTimer(UINT_PTR id) { return m_Host && m_Host->KillTimer(id); }

bool CDialog::PostMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return m_Host && m_Host->PostMessage(message, wParam, lParam);
}

int CDialog::MessageBox(const std::string& text, const std::string& caption, UINT type)
{
    return m_Host ? m_Host->MessageBox(text, caption, type) : 0;
}

int CDialog::AfxMessageBox(const std::string& text, UINT type)
{
    // MB_OK without an icon gains the exclamation icon; MB_YESNO, or a type that names an icon,
    // stays as it is.
    const UINT buttons = type & MB_TYPEMASK;
    if ((type & MB_ICONMASK) == 0 && (buttons == MB_OK || buttons == MB_OKCANCEL))
        type |= MB_ICONEXCLAMATION;
    const Backend* backend = Backend::Current();
    return MessageBox(text, backend ? backend->appName : std::string(), type);
}

void CDialog::EndDialog(int result)
{
    if (m_Host)
        m_Host->EndDialog(result);
}

} // namespace fw
