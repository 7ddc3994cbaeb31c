// The page image of an update run and the transfer to the boot loader.
#include "app/run_logger.h"
#include "core/sha256.h"
#include "core/texts.h"
#include "engine/update_engine.h"
#include "firmware/update_outcome.h"
#include "platform/page_image_file.h"
#include "serial/port_catalog.h"
#include "ui/update_dlg.h"

namespace qd {

namespace {

// The run's events in the window: the version and page progress while the
// exchange runs (one queued message dispatched per page sent keeps the window
// painted), and the result in the status line and a message box.
class DialogSink : public RunSink {
public:
    explicit DialogSink(CCVLT_UpdateDlg& dlg) : m_Dlg(dlg) {}
    void On(const RunEvent& event) override
    {
        std::visit([this](const auto& e) { Handle(e); }, event);
    }

    static UINT BoxIconFlag(OutcomeIcon icon)
    {
        switch (icon) {
        case OutcomeIcon::None: return 0;
        case OutcomeIcon::Information: return fw::MB_ICONINFORMATION;
        case OutcomeIcon::Exclamation: return fw::MB_ICONEXCLAMATION;
        }
        return 0;
    }

private:
    // What the window shows; the other events change nothing in it.
    template <class Event>
    void Handle(const Event&)
    {
    }
    void Handle(const run_event::Identifying&)
    {
        m_Dlg.SetDlgItemText(IDC_BOOT_LOADER_VERSION, "");
        m_Dlg.SetDlgItemText(IDC_PROGRESS, "");
        m_Dlg.SetDlgItemText(IDC_STATUS, "");
    }
    void Handle(const run_event::Identified& e)
    {
        m_Dlg.SetDlgItemText(IDC_BOOT_LOADER_VERSION, text::BootLoaderVersionLine(e.m_Version));
    }
    void Handle(const run_event::Page& e)
    {
        const int page = e.m_Page, pages = e.m_Pages;
        m_Dlg.SetDlgItemText(IDC_PROGRESS, text::ProgressLine(page, pages));
        fw::WindowHost* host = m_Dlg.Host();
        if (m_Dlg.m_ProgressInCaption)
            host->SetCaption(text::ProgressCaption(page, pages));
        if ((page - 1) % 4 == 0) {
            host->Invalidate(false);
            host->UpdateWindow();
        }
        m_Dlg.PostMessage(fw::WM_PAINT, 0, 0);
        host->PumpMessage();
    }
    void Handle(const run_event::Result& e)
    {
        const RunResult& r = *e.m_Result;
        switch (r.m_End) {
        case RunEnd::Updated: {
            // The engine stored the port while it was still open.
            m_Dlg.EndUpdateRun();
            const OutcomeRow done = OutcomeOf(TransferOutcome::Success);
            m_Shown = done.m_BoxText;
            m_Dlg.SetDlgItemText(IDC_STATUS, done.m_StatusLine);
            m_Dlg.MessageBox(done.m_BoxText, text::SUCCESS_CAPTION, fw::MB_OK | BoxIconFlag(done.m_Icon));
            return;
        }
        case RunEnd::HexMissing:
            // The HEX file vanished since the run began: its check warned,
            // nothing is sent, and the run is wound up like every other end
            // so the port does not stay open.
            m_Shown = text::HexFileMissing(m_Dlg.m_HexFileName);
            m_Dlg.EndUpdateRun();
            return;
        case RunEnd::ImageGone:
            // The image file that is gone or no longer holds this run's image
            // is reported as the image that cannot be opened.
            m_Shown = OutcomeOf(r.m_Image).m_BoxText;
            m_Dlg.EndUpdateRun();
            m_Dlg.ReportImageFailure(r.m_Image);
            return;
        default:
            m_Shown = OutcomeOf(r.m_Transfer).m_BoxText;
            m_Dlg.ReportUpdateFailure(r.m_Transfer);
            return;
        }
    }

public:
    // What the result's box (or warning) said.
    const std::string& Shown() const { return m_Shown; }

private:
    CCVLT_UpdateDlg& m_Dlg;
    std::string m_Shown;
};

} // namespace

BOOL CCVLT_UpdateDlg::BuildPageImage()
{
    // Images left by copies of the program that were killed go first.
    if (!m_TempFolder.empty())
        RemoveStalePageImages(m_TempFolder);
    const PageImageStatus status = m_Engine.PrepareImage(HexFilePath(), PageImagePath());
    if (status != PageImageStatus::Ok) {
        ReportImageFailure(status, static_cast<size_t>(m_Engine.ImageReport().m_Pages));
        return FALSE;
    }
    return TRUE;
}

void CCVLT_UpdateDlg::DeletePageImage()
{
    m_Engine.DiscardImage();
    const std::string path = PageImagePath();
    if (!path.empty())
        DeletePageImageFile(path);
}

LRESULT CCVLT_UpdateDlg::OnLoaderReady(WPARAM, LPARAM)
{
    // A ready byte read while the failure of the page image is shown (its
    // box dispatches the timer) starts no transfer: there is no image of
    // this run to send, and the abort posted after the box cancels the run.
    // m_LoaderFound stays 1, so no further poll byte goes out meanwhile.
    if (!m_Engine.HasImage())
        return 1;

    // First of all: from here on a timer tick writes nothing into the exchange.
    m_Waiting = 0;
    m_LoaderFound = 0;
    EnableDlgItem(IDC_BEGIN_UPDATE, false);
    EnableDlgItem(fw::IDCANCEL, false);
    EnableDlgItem(IDC_REFRESH_PORTS, false);
    EnableDlgItem(IDC_CONTACT_INFO, false);

    TransferFirmware();

    SetDlgItemText(IDC_BEGIN_UPDATE, text::BEGIN_UPDATE);
    EnableDlgItem(IDC_BEGIN_UPDATE, true);
    EnableDlgItem(fw::IDCANCEL, true);
    EnableDlgItem(IDC_REFRESH_PORTS, true);
    EnableDlgItem(IDC_CONTACT_INFO, true);
    SetSystemMenuLocked(false);
    return 1;
}

void CCVLT_UpdateDlg::TransferFirmware()
{
    SendPageImage();
    DeletePageImage();
}

void CCVLT_UpdateDlg::SendPageImage()
{
    fw::CWaitCursor wait(Host());
    DialogSink sink(*this);
    const std::vector<uint8_t>& image = m_Engine.Image();
    const std::string imageSha = image.empty() ? std::string() : Sha256Hex(image.data(), image.size());
    const RunResult& result = m_Engine.Transfer(sink);
    // The unit answered: the run is recorded once its result has been shown.
    if (RunLogger* log = m_Services.runLog) {
        DialogRun run;
        run.m_PortNumber = GetCheckedRadioButton(IDC_COM1, IDC_COM22) - (IDC_COM1 - 1);
        if (m_Services.ports && run.m_PortNumber >= 1) {
            // The device as qd-update names it: /dev/ttyUSB0, or COM5 without
            // the device namespace's "\\.\" before it.
            run.m_Port = m_Services.ports->DevicePath(run.m_PortNumber);
            if (run.m_Port.rfind("\\\\.\\", 0) == 0)
                run.m_Port.erase(0, 4);
            if (run.m_Port.empty())
                run.m_Port = m_Services.ports->Label(run.m_PortNumber);
        }
        if (run.m_Port.empty())
            run.m_Port = "COM" + std::to_string(run.m_PortNumber);
        run.m_Result = result;
        run.m_Shown = sink.Shown();
        run.m_FirmwareVersion = m_FirmwareVersion;
        run.m_HexFileName = m_HexFileName;
        run.m_HexPath = HexFilePath();
        run.m_ImageSha256 = imageSha;
        log->Append(run);
    }
}

void CCVLT_UpdateDlg::ReportUpdateFailure(TransferOutcome outcome) { ReportUpdateFailure(OutcomeOf(outcome)); }

void CCVLT_UpdateDlg::ReportUpdateFailure(const OutcomeRow& failed)
{
    EndUpdateRun();
    SetDlgItemText(IDC_STATUS, failed.m_StatusLine);
    MessageBox(failed.m_BoxText, text::ERROR_CAPTION, fw::MB_OK | DialogSink::BoxIconFlag(failed.m_Icon));
}

void CCVLT_UpdateDlg::ReportImageFailure(PageImageStatus status, size_t pageCount)
{
    const OutcomeRow failed = OutcomeOf(status, pageCount);
    MessageBox(failed.m_BoxText, text::ERROR_CAPTION, fw::MB_OK | DialogSink::BoxIconFlag(failed.m_Icon));
}

} // namespace qd
