// The page image of an update run and the transfer to the boot loader.
#include "core/texts.h"
#include "engine/update_engine.h"
#include "firmware/update_outcome.h"
#include "platform/page_image_file.h"
#include "ui/update_dlg.h"

namespace qd {

namespace {

// The run's events in the window: the version and page progress while the
// exchange runs (one queued message dispatched per page sent keeps the window
// painted), and the result in the status line and a message box.
class DialogSink : public RunSink {
public:
    explicit DialogSink(CCVLT_UpdateDlg& dlg) : m_Dlg(dlg) {}
    void Identifying() override
    {
        m_Dlg.SetDlgItemText(IDC_BOOT_LOADER_VERSION, "");
        m_Dlg.SetDlgItemText(IDC_PROGRESS, "");
        m_Dlg.SetDlgItemText(IDC_STATUS, "");
    }
    void Identified(const std::string& version) override
    {
        m_Dlg.SetDlgItemText(IDC_BOOT_LOADER_VERSION, text::BootLoaderVersionLine(version));
    }
    void Page(int page, int pages, int) override
    {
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
    void Result(const RunResult& r) override
    {
        switch (r.m_End) {
        case RunEnd::Updated: {
            // The engine stored the port while it was still open.
            m_Dlg.EndUpdateRun();
            const OutcomeRow done = OutcomeOf(TransferOutcome::Success);
            m_Dlg.SetDlgItemText(IDC_STATUS, done.m_StatusLine);
            m_Dlg.MessageBox(done.m_BoxText, text::SUCCESS_CAPTION, fw::MB_OK | BoxIconFlag(done.m_Icon));
            return;
        }
        case RunEnd::HexMissing:
            // The HEX file vanished since the run began: its check warned,
            // nothing is sent, and the run is wound up like every other end
            // so the port does not stay open.
            m_Dlg.EndUpdateRun();
            return;
        case RunEnd::ImageGone:
            // The image file that is gone or no longer holds this run's image
            // is reported as the image that cannot be opened.
            m_Dlg.EndUpdateRun();
            m_Dlg.ReportImageFailure(r.m_Image);
            return;
        default:
            m_Dlg.ReportUpdateFailure(r.m_Transfer);
            return;
        }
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
    CCVLT_UpdateDlg& m_Dlg;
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
    m_Engine.Transfer(sink);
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
