#include "ui/update_dlg.h"

#include "app/firmware_lookup.h"
#include "core/clock.h"
#include "core/firmware_description.h"
#include "core/texts.h"
#include "firmware/protocol.h"
#include "platform/file_io.h"
#include "platform/folders.h"
#include "platform/page_image_file.h"
#include "platform/settings_store.h"
#include "ui/about_dlg.h"

#include <algorithm>

namespace qd {

namespace {

template <auto Method>
LRESULT Command(fw::CDialog& d, WPARAM, LPARAM)
{
    (static_cast<CCVLT_UpdateDlg&>(d).*Method)();
    return 0;
}

const fw::CDialog::MessageMapEntry kMessageMap[] = {
    fw::OnMessage(fw::WM_SYSCOMMAND,
                  [](fw::CDialog& d, WPARAM w, LPARAM l) -> LRESULT {
                      return static_cast<CCVLT_UpdateDlg&>(d).OnSysCommand(static_cast<UINT>(w), l) ? 0
                                                                                                    : fw::NOT_HANDLED;
                  }),
    fw::OnCommand(fw::IDOK, Command<&CCVLT_UpdateDlg::OnOK>),
    fw::OnCommand(fw::IDCANCEL, Command<&CCVLT_UpdateDlg::OnDone>),
    fw::OnCommand(IDC_BEGIN_UPDATE, Command<&CCVLT_UpdateDlg::OnBeginUpdate>),
    fw::OnMessage(fw::WM_TIMER,
                  [](fw::CDialog& d, WPARAM w, LPARAM) -> LRESULT {
                      static_cast<CCVLT_UpdateDlg&>(d).OnTimer(w);
                      return 0;
                  }),
    fw::OnMessage(fw::WM_DESTROY, Command<&CCVLT_UpdateDlg::OnDestroy>),
    fw::OnMessage(UWM_LOADER_READY,
                  [](fw::CDialog& d, WPARAM w, LPARAM l) { return static_cast<CCVLT_UpdateDlg&>(d).OnLoaderReady(w, l); }),
    fw::OnMessage(UWM_ABORT_UPDATE,
                  [](fw::CDialog& d, WPARAM w, LPARAM l) { return static_cast<CCVLT_UpdateDlg&>(d).OnAbortUpdate(w, l); }),
    fw::OnCommand(IDC_REFRESH_PORTS, Command<&CCVLT_UpdateDlg::OnRefreshSerialPorts>),
    fw::OnCommand(IDC_CONTACT_INFO, Command<&CCVLT_UpdateDlg::OnContactInfo>),
};

} // namespace

namespace {

// The dialog's run: its pauses spin (no Ctrl-C), the port is remembered in
// the dialog's settings, and the HEX file's check is the dialog's own, which
// refreshes the firmware line and warns.
EngineSetup EngineSetupOf(CCVLT_UpdateDlg& dlg, const Services& services)
{
    EngineSetup setup;
    setup.m_Clock = services.clock;
    setup.m_Settings = services.settings;
    setup.m_HexStillThere = [&dlg](int*) { return dlg.CheckFirmwareFile() == TRUE; };
    return setup;
}

} // namespace

CCVLT_UpdateDlg::CCVLT_UpdateDlg(const Services& services, fw::CDialog* parent)
    : fw::CDialog(MainDialogTemplate(), parent), m_Serial(services.serial), m_Services(services), m_Link(m_Serial),
      m_Engine(EngineSetupOf(*this, services), m_Serial, m_Link)
{
    m_LentPort = -1;
    m_TimerId = 0;
}

CCVLT_UpdateDlg::~CCVLT_UpdateDlg() = default;

std::span<const fw::CDialog::MessageMapEntry> CCVLT_UpdateDlg::GetMessageMap() const { return kMessageMap; }

DWORD CCVLT_UpdateDlg::GetTickCount() { return m_Services.clock->TickCount(); }

std::string CCVLT_UpdateDlg::PageImagePath() const
{
    // Each copy of the program keeps its own image; without a private folder
    // there is no place for one.
    if (m_TempFolder.empty())
        return std::string();
    return m_TempFolder + PageImageFileName(CurrentProcessId());
}

bool CCVLT_UpdateDlg::OnInitDialog()
{
    fw::CDialog::OnInitDialog();
    fw::WindowHost* host = Host();

    host->SetCaption(text::WindowCaption());
    if (host->HasSystemMenu()) {
        host->AppendSystemMenuSeparator();
        host->AppendSystemMenuItem(IDM_ABOUTBOX, text::AboutMenuEntry());
        if (m_MayChooseFirmware) {
            host->AppendSystemMenuItem(IDM_OPEN_FIRMWARE, text::OPEN_FIRMWARE_MENU_ENTRY);
            host->SetSystemMenuShortcut(IDM_OPEN_FIRMWARE, text::OPEN_FIRMWARE_SHORTCUT);
        }
    }
    host->SetBigIcon();

    // Centred across, a quarter of the free height down.
    const fw::Rect r = host->GetWindowRect();
    const fw::Size screen = host->PrimaryScreenSize();
    host->MoveWindow((screen.cx - r.Width()) / 2, (screen.cy - r.Height()) / 4, r.Width(), r.Height(), true);

    m_BoldFont = true;
    SetDlgItemText(IDC_INSTRUCTIONS, text::InstructionText());
    m_MessageBoxCaption = text::UpdateBoxCaption();
    m_ResetPrompt = text::RESET_PROMPT;

    // The firmware description beside the program, or the firmware the program was given.
    std::string hexPath = ReadFirmware();

    SetDlgItemText(IDC_PRODUCT_LINE, text::PRODUCT_LINE);

    if (hexPath.empty()) {
        m_FirmwareVersion.clear();
        m_HexFileName.clear();
    } else if (!CheckFirmwareFile()) {
        hexPath.clear();
        m_FirmwareVersion.clear();
        m_HexFileName.clear();
    }

    if (!hexPath.empty())
        RememberChosenFirmware();
    SetDlgItemText(IDC_FIRMWARE_VERSION, text::FIRMWARE_VERSION_PREFIX + m_FirmwareVersion);
    SetDlgItemText(IDC_BOOT_LOADER_VERSION, "");
    SetDlgItemText(IDC_PROGRESS, "");
    SetDlgItemText(IDC_STATUS, "");
    if (hexPath.empty())
        EnableDlgItem(IDC_BEGIN_UPDATE, false);

    SetDlgItemText(IDC_SUPPORT_GROUP, text::SUPPORT_GROUP);
    OnRefreshSerialPorts();

    m_Waiting = 0;
    m_LoaderFound = 0;
    m_TimerId = SetTimer(IDT_LOADER_POLL, proto::POLL_INTERVAL_MS);
    return true;
}

void CCVLT_UpdateDlg::TakeFirmwareLocation(const FirmwareLocation& where)
{
    m_ProgramFolder = where.folder;
    m_DescriptionFileName = where.descriptionName;
    m_GivenHexFile = where.hexName;
    m_FirmwareSearched = where.searched;
    m_MayChooseFirmware = true;
}

std::string CCVLT_UpdateDlg::ReadFirmware()
{
    for (;;) {
        if (!m_GivenHexFile.empty()) {
            m_HexFileName = m_GivenHexFile;
            return HexFilePath();
        }
        const std::string descriptionPath = m_ProgramFolder + m_DescriptionFileName;
        std::string content;
        if (ReadDescriptionHead(descriptionPath, &content)) {
            const FirmwareDescription d = ParseFirmwareDescription(content);
            m_FirmwareVersion = d.version;
            m_HexFileName = d.hexName;
            return HexFilePath();
        }
        // Where the program looked by itself, in words; a file the user
        // named is named as it was.
        const std::string warning =
            m_FirmwareSearched.empty()
                ? text::DescriptionFileMissing(descriptionPath)
                : text::FirmwareNotFound(m_FirmwareSearched.front(),
                                         m_FirmwareSearched.size() > 1 ? m_FirmwareSearched[1] : std::string());
        if (!m_MayChooseFirmware) {
            MessageBox(warning, m_MessageBoxCaption, fw::MB_OK | fw::MB_ICONWARNING);
            return std::string();
        }
        if (MessageBox(warning + text::CHOOSE_FIRMWARE_OFFER, m_MessageBoxCaption, fw::MB_YESNO | fw::MB_ICONWARNING) !=
                fw::IDYES ||
            !ChooseFirmware())
            return std::string();
    }
}

bool CCVLT_UpdateDlg::ChooseFirmware()
{
    fw::WindowHost* host = Host();
    if (!host)
        return false;
    const std::string start = m_FirmwareSearched.size() > 1 ? m_FirmwareSearched[1] : m_ProgramFolder;
    const std::string chosen = host->ChooseOpenFile(text::OPEN_FIRMWARE_CAPTION, start, text::OPEN_FIRMWARE_FILTER);
    if (chosen.empty())
        return false;
    FirmwareLocation where = LocateFirmware(chosen, m_ProgramFolder, CurrentFolder());
    m_ProgramFolder = where.folder;
    m_DescriptionFileName = where.descriptionName;
    m_GivenHexFile = where.hexName;
    m_FirmwareSearched.clear(); // from now on the warning names the chosen file
    m_FirmwareVersion.clear();
    m_HexFileName.clear();
    m_ChosenFirmware = chosen;
    return true;
}

void CCVLT_UpdateDlg::RememberChosenFirmware()
{
    if (m_ChosenFirmware.empty())
        return;
    if (m_Services.settings)
        m_Services.settings->WriteString(FIRMWARE_SETTING_SECTION, FIRMWARE_SETTING_ENTRY, m_ChosenFirmware);
    m_ChosenFirmware.clear();
}

// "Open firmware..." in the window menu: the chosen firmware is read as at
// start-up, and Begin Update follows it.
void CCVLT_UpdateDlg::OnOpenFirmware()
{
    if (!ChooseFirmware())
        return;
    std::string hexPath = ReadFirmware();
    if (hexPath.empty())
        SetDlgItemText(IDC_FIRMWARE_FILE, text::FIRMWARE_FILE_INITIAL); // no HEX file was looked at
    if (hexPath.empty() || !CheckFirmwareFile()) {
        hexPath.clear();
        m_FirmwareVersion.clear();
        m_HexFileName.clear();
        m_ChosenFirmware.clear();
    } else {
        RememberChosenFirmware();
    }
    SetDlgItemText(IDC_FIRMWARE_VERSION, text::FIRMWARE_VERSION_PREFIX + m_FirmwareVersion);
    EnableDlgItem(IDC_BEGIN_UPDATE, !hexPath.empty() && GetCheckedRadioButton(IDC_COM1, IDC_COM22) != 0);
}

BOOL CCVLT_UpdateDlg::CheckFirmwareFile()
{
    const std::string path = HexFilePath();
    std::string stamp;
    BOOL result = FALSE;
    // Opened as the conversion opens it: a regular file only (a folder, a
    // FIFO or a device is refused without waiting), and on Windows through
    // the ANSI code page and shared with nobody, so a file another program
    // holds open is found out here, before the port is opened.
    FileReader hex;
    if (hex.Open(path)) {
        hex.Close();
        std::tm local{};
        if (FileModifiedLocalTime(path, &local))
            stamp = FormatFileTimeStamp(local);
        result = TRUE;
    }
    if (!result) {
        MessageBox(text::HexFileMissing(m_HexFileName), text::UpdateBoxCaption(), fw::MB_OK | fw::MB_ICONWARNING);
        EnableDlgItem(IDC_BEGIN_UPDATE, false);
    }
    SetDlgItemText(IDC_FIRMWARE_FILE, text::FIRMWARE_FILE_PREFIX + m_HexFileName + stamp);
    return result;
}

fw::CtlColor CCVLT_UpdateDlg::OnCtlColor(int controlId)
{
    fw::CtlColor c;
    if (controlId == IDC_PRODUCT_LINE || (controlId == IDC_STATUS && m_Waiting == 1))
        c.highlighted = true;
    return c;
}

void CCVLT_UpdateDlg::OnOK()
{
    // Enter outside a push button must not close the dialog.
}

bool CCVLT_UpdateDlg::OnSysCommand(UINT id, LPARAM lParam)
{
    if ((id & 0xFFF0) == IDM_OPEN_FIRMWARE && m_MayChooseFirmware) {
        OnOpenFirmware();
        return true;
    }
    if ((id & 0xFFF0) != IDM_ABOUTBOX)
        return false; // move, minimise, close: the window system's own handling
    CAboutDlg about(this);
    about.DoModal();
    return true;
}

void CCVLT_UpdateDlg::OnContactInfo()
{
    CAboutDlg about(this);
    about.DoModal();
}

} // namespace qd
