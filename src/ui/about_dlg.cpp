/*
 * Fills the About box, places it on the screen and opens the mail program or a web page when a
 * link in its contact block is pressed. The layout comes from AboutDialogTemplate(), and
 * OnInitDialog() puts the texts into its controls by id. Events of the contact control come back
 * through kAboutMap: a link event goes to OnContactLink(), which asks LinkTarget() what to open.
 */
#include "ui/about_dlg.h"

#include "core/texts.h"
#include "ui/dialog_templates.h"

namespace qd {

namespace {

const fw::CDialog::MessageMapEntry kAboutMap[] = {
    fw::OnNotify(IDC_ABOUT_CONTACT, fw::EN_LINK,
                 [](fw::CDialog& d, fw::WPARAM, fw::LPARAM l) -> fw::LRESULT {
                     auto* n = reinterpret_cast<fw::LinkNotify*>(l);
                     // The answer goes both into the notification and back as the handler's return
                     // value.
                     n->result = static_cast<CAboutDlg&>(d).OnContactLink(*n);
                     return n->result;
                 }),
    fw::OnCommandCode(IDC_ABOUT_CONTACT, fw::EN_SETFOCUS,
                      [](fw::CDialog& d, fw::WPARAM, fw::LPARAM) -> fw::LRESULT {
                          static_cast<CAboutDlg&>(d).OnContactSetFocus();
                          return 0;
                      }),
};

} // namespace

CAboutDlg::CAboutDlg(fw::CDialog* parent) : fw::CDialog(AboutDialogTemplate(), parent) {}

std::span<const fw::CDialog::MessageMapEntry> CAboutDlg::GetMessageMap() const { return kAboutMap; }

bool CAboutDlg::OnInitDialog()
{
    fw::CDialog::OnInitDialog();
    fw::WindowHost* host = Host();
    const fw::Rect r = host->GetWindowRect();
    const fw::Size screen = host->PrimaryScreenSize();
    // Centred across, with a quarter of the free height above: a box 280 high on a screen of 1080
    // starts at 200.
    host->MoveWindow((screen.cx - r.Width()) / 2, (screen.cy - r.Height()) / 4, r.Width(), r.Height(), true);

    host->SetCaption(text::AboutCaption());
    SetDlgItemText(IDC_ABOUT_TITLE, text::AboutTitle());
    SetDlgItemText(IDC_ABOUT_VERSION, text::ABOUT_VERSION);
    SetDlgItemText(IDC_ABOUT_RELEASED, text::ABOUT_RELEASED);
    SetDlgItemText(IDC_ABOUT_RIGHTS, text::ABOUT_RIGHTS_1);
    SetDlgItemText(IDC_ABOUT_PURPOSE, text::ABOUT_PURPOSE);
    host->SetRichText(IDC_ABOUT_CONTACT, text::AboutContactBlock());
    return true;
}

std::string CAboutDlg::LinkTarget(const std::string& linkText)
{
    // Mail is tested first, so text holding both marks is opened as mail.
    if (linkText.find("mailto:") != std::string::npos)
        return linkText + text::MAIL_SUBJECT_SUFFIX;
    if (linkText.find("www.") != std::string::npos)
        return "http://" + linkText;
    return {};
}

fw::LRESULT CAboutDlg::OnContactLink(fw::LinkNotify& notify)
{
    // Other mouse messages over a link are passed over, so moving across it opens nothing.
    if (notify.mouseMessage != fw::WM_LBUTTONDOWN)
        return 0;
    const std::string target = LinkTarget(notify.text);
    if (!target.empty())
        Host()->OpenExternal(target);
    return 0;
}

void CAboutDlg::OnContactSetFocus() { Host()->SetFocusItem(fw::IDOK); }

} // namespace qd
