// The dialog base: a message map, controls by id, one timer, posted
// messages, message boxes. The specific dialogs derive from it and keep
// their handlers thin.
#pragma once

#include "framework/dialog_template.h"
#include "framework/window_host.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace fw {

// A handler that returns this leaves the message to the default processing.
inline constexpr LRESULT NOT_HANDLED = INTPTR_MIN;

// Drawing of a static control, decided by the dialog.
struct CtlColor {
    bool highlighted = false; // bold font, dark red text, transparent background
};
inline constexpr unsigned HIGHLIGHT_RGB = 0x0000C0; // COLORREF of RGB(192, 0, 0)

class CDialog {
public:
    using Handler = LRESULT (*)(CDialog& self, WPARAM wParam, LPARAM lParam);

    enum class EntryKind { Message, Command, Notify };
    struct MessageMapEntry {
        EntryKind kind;
        UINT message;   // Message: the window message
        int id;         // Command/Notify: the control id
        UINT code;      // Command: notification code; Notify: EN_LINK etc.
        Handler handler;
    };

    CDialog(const DialogTemplate& tpl, CDialog* parent = nullptr);
    virtual ~CDialog();
    CDialog(const CDialog&) = delete;
    CDialog& operator=(const CDialog&) = delete;

    // Runs the dialog modally: over its parent when it has one, else through
    // the program's backend. Returns the value given to EndDialog.
    int DoModal();

    // Called by the backends.
    void Attach(WindowHost* host) { m_Host = host; }
    WindowHost* Host() const { return m_Host; }
    const DialogTemplate& Template() const { return m_Template; }
    // Routes a message through the message map. No value: not handled, the
    // backend does its default processing.
    std::optional<LRESULT> WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual bool OnInitDialog() { return true; }
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }
    virtual CtlColor OnCtlColor(int controlId) { return {}; }

    // For the dialog code.
    void SetDlgItemText(int id, const std::string& text);
    std::string GetDlgItemText(int id);
    void EnableDlgItem(int id, bool enable);
    bool IsDlgItemEnabled(int id);
    void CheckRadioButton(int firstId, int lastId, int checkId); // -1 clears all
    int GetCheckedRadioButton(int firstId, int lastId);          // 0 when none
    UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs);
    bool KillTimer(UINT_PTR id);
    bool PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    int MessageBox(const std::string& text, const std::string& caption, UINT type);
    // A box with the application's name as caption; the exclamation icon
    // when the type names none and the buttons are OK or OK/Cancel.
    int AfxMessageBox(const std::string& text, UINT type = MB_OK);
    void EndDialog(int result);

protected:
    virtual std::span<const MessageMapEntry> GetMessageMap() const { return {}; }

private:
    std::optional<LRESULT> Route(UINT message, WPARAM wParam, LPARAM lParam);

    const DialogTemplate& m_Template;
    CDialog* m_Parent;
    WindowHost* m_Host = nullptr;
};

// The hourglass for the life of a scope, as the update run's handlers use it.
class CWaitCursor {
public:
    explicit CWaitCursor(WindowHost* host) : m_Host(host)
    {
        if (m_Host)
            m_Host->BeginWaitCursor();
    }
    ~CWaitCursor()
    {
        if (m_Host)
            m_Host->EndWaitCursor();
    }
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;

private:
    WindowHost* m_Host;
};

// Message-map entries.
constexpr CDialog::MessageMapEntry OnMessage(UINT message, CDialog::Handler h)
{
    return {CDialog::EntryKind::Message, message, 0, 0, h};
}
constexpr CDialog::MessageMapEntry OnCommand(int id, CDialog::Handler h)
{
    return {CDialog::EntryKind::Command, 0, id, BN_CLICKED, h};
}
constexpr CDialog::MessageMapEntry OnCommandCode(int id, UINT code, CDialog::Handler h)
{
    return {CDialog::EntryKind::Command, 0, id, code, h};
}
constexpr CDialog::MessageMapEntry OnNotify(int id, UINT code, CDialog::Handler h)
{
    return {CDialog::EntryKind::Notify, 0, id, code, h};
}

// Notification record of a link click in a rich-text box (passed by pointer
// in lParam of WM_NOTIFY).
struct LinkNotify {
    int controlId;
    UINT code;       // EN_LINK
    UINT mouseMessage; // WM_LBUTTONDOWN etc.
    long rangeMin;
    long rangeMax;
    std::string text; // the characters of the range
    LRESULT result = 0;
};
// WM_NOTIFY's lParam for EN_SETFOCUS sent as a command: see backends.

} // namespace fw
