// The page image of an update run and the transfer to the boot loader.
#include "core/texts.h"
#include "firmware/loader_session.h"
#include "firmware/page_image.h"
#include "firmware/update_outcome.h"
#include "platform/file_io.h"
#include "platform/folders.h"
#include "platform/page_image_file.h"
#include "platform/settings_store.h"
#include "serial/crs232_link.h"
#include "ui/update_dlg.h"

#include <vector>

namespace qd {

namespace {

// Shows the version and the page progress while the exchange runs, and keeps
// the window painted: one queued message is dispatched per page sent.
class DialogProgress : public LoaderObserver {
public:
    explicit DialogProgress(CCVLT_UpdateDlg& dlg) : m_Dlg(dlg) {}
    void OnVersion(const std::string& version) override
    {
        m_Dlg.SetDlgItemText(IDC_BOOT_LOADER_VERSION, text::BootLoaderVersionLine(version));
    }
    void OnPage(int k, int pages) override
    {
        m_Dlg.SetDlgItemText(IDC_PROGRESS, text::ProgressLine(k + 1, pages));
        fw::WindowHost* host = m_Dlg.Host();
        if (m_Dlg.m_ProgressInCaption)
            host->SetCaption(text::ProgressCaption(k + 1, pages));
        if (k % 4 == 0) {
            host->Invalidate(false);
            host->UpdateWindow();
        }
        m_Dlg.PostMessage(fw::WM_PAINT, 0, 0);
        host->PumpMessage();
    }

private:
    CCVLT_UpdateDlg& m_Dlg;
};

UINT BoxIconFlag(OutcomeIcon icon)
{
    switch (icon) {
    case OutcomeIcon::None: return 0;
    case OutcomeIcon::Information: return fw::MB_ICONINFORMATION;
    case OutcomeIcon::Exclamation: return fw::MB_ICONEXCLAMATION;
    }
    return 0;
}

} // namespace

BOOL CCVLT_UpdateDlg::BuildPageImage()
{
    // Nothing of an earlier run may be sent in this one.
    m_BuiltImage.clear();
    if (m_TempFolder.empty()) {
        // No private folder could be had: the image never goes to the current
        // folder, where a file of the user's may carry its name.
        ReportImageFailure(PageImageStatus::CannotCreateImage);
        return FALSE;
    }
    RemoveStalePageImages(m_TempFolder);
    PageImageResult r = PreparePageImage(HexFilePath(), PageImagePath());
    if (r.m_Status != PageImageStatus::Ok) {
        ReportImageFailure(r.m_Status, r.m_PageCount);
        return FALSE;
    }
    // What is sent is what was converted, never what the file holds later.
    m_BuiltImage = std::move(r.m_Image);
    return TRUE;
}

void CCVLT_UpdateDlg::DeletePageImage()
{
    m_BuiltImage.clear();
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
    if (m_BuiltImage.empty())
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

    if (!CheckFirmwareFile()) {
        // The HEX file vanished since the run began: nothing is sent, and the
        // run is wound up like every other end so the port does not stay open.
        EndUpdateRun();
        return;
    }
    SetDlgItemText(IDC_BOOT_LOADER_VERSION, "");
    SetDlgItemText(IDC_PROGRESS, "");
    SetDlgItemText(IDC_STATUS, "");

    Crs232Link link(m_Serial);
    DialogProgress progress(*this);
    LoaderSession session(link, *m_Services.clock, &progress);

    TransferResult r = session.Identify();
    if (!r.Ok()) {
        ReportUpdateFailure(r.outcome);
        return;
    }

    // The image file lives as long as the run; one that is gone or no longer
    // holds this run's image is reported as the image that cannot be opened.
    // What goes to the unit is the converted image itself.
    if (const PageImageStatus image = CheckPageImageFile(PageImagePath(), m_BuiltImage);
        image != PageImageStatus::Ok) {
        EndUpdateRun();
        ReportImageFailure(image);
        return;
    }

    r = session.SendPages(m_BuiltImage);
    if (!r.Ok()) {
        ReportUpdateFailure(r.outcome);
        return;
    }

    m_Services.settings->WriteInt("Settings", "ComPort", m_Serial.GetPortNumber());
    EndUpdateRun();
    const OutcomeRow done = OutcomeOf(TransferOutcome::Success);
    SetDlgItemText(IDC_STATUS, done.m_StatusLine);
    MessageBox(done.m_BoxText, text::SUCCESS_CAPTION, fw::MB_OK | BoxIconFlag(done.m_Icon));
}

void CCVLT_UpdateDlg::ReportUpdateFailure(TransferOutcome outcome)
{
    const OutcomeRow failed = OutcomeOf(outcome);
    EndUpdateRun();
    SetDlgItemText(IDC_STATUS, failed.m_StatusLine);
    MessageBox(failed.m_BoxText, text::ERROR_CAPTION, fw::MB_OK | BoxIconFlag(failed.m_Icon));
}

void CCVLT_UpdateDlg::ReportImageFailure(PageImageStatus status, size_t pageCount)
{
    const OutcomeRow failed = OutcomeOf(status, pageCount);
    MessageBox(failed.m_BoxText, text::ERROR_CAPTION, fw::MB_OK | BoxIconFlag(failed.m_Icon));
}

} // namespace qd
