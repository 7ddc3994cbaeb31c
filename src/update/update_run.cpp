// The update run in the window: connect, wait for the boot loader with a
// blinking prompt, cancel, and the way back to idle. The run's steps are the
// engine's (engine/update_engine.h); these handlers call them in turn and put
// the window's effects between the calls.
#include "core/clock.h"
#include "core/texts.h"
#include "serial/open_failure_hint.h"
#include "ui/update_dlg.h"

namespace qd {

void CCVLT_UpdateDlg::DelayMs(DWORD ms) { SpinDelay(*m_Services.clock, ms); }

void CCVLT_UpdateDlg::SetSystemMenuLocked(bool locked)
{
    fw::WindowHost* host = Host();
    if (!host || !host->HasSystemMenu())
        return;
    host->EnableSystemMenuItem(fw::SC_CLOSE, !locked);
    host->EnableSystemMenuItem(IDM_ABOUTBOX, !locked);
    if (m_MayChooseFirmware)
        host->EnableSystemMenuItem(IDM_OPEN_FIRMWARE, !locked);
}

void CCVLT_UpdateDlg::OnBeginUpdate()
{
    fw::CWaitCursor wait(Host());

    if (m_Waiting == 1) {
        // Cancel the wait for the boot loader; nothing is written to the unit.
        m_Waiting = 0;
        m_LoaderFound = 0;
        m_Engine.ClosePort();
        SetDlgItemText(IDC_BEGIN_UPDATE, text::BEGIN_UPDATE);
        SetDlgItemText(IDC_STATUS, "");
        EnablePresentPorts();
        ReturnPortToCompanion();
        EnableDlgItem(IDC_REFRESH_PORTS, true);
        EnableDlgItem(fw::IDCANCEL, true);
        EnableDlgItem(IDC_CONTACT_INFO, true);
        SetSystemMenuLocked(false);
        DeletePageImage();
        return;
    }

    if (!CheckFirmwareFile())
        return;
    SetDlgItemText(IDC_BOOT_LOADER_VERSION, "");
    SetDlgItemText(IDC_PROGRESS, "");
    SetDlgItemText(IDC_STATUS, "");

    const int checked = GetCheckedRadioButton(IDC_COM1, IDC_COM22);
    if (checked == NO_PORT_SELECTED) {
        // No port exists or none is chosen: there is nothing to open.
        MessageBox(text::NO_PORT_SELECTED, text::ERROR_CAPTION, fw::MB_OK | fw::MB_ICONWARNING);
        return;
    }
    const int port = checked - (IDC_COM1 - 1);

    if (!m_Engine.OpenPort(port)) {
        // A network port is no companion's to lend: its failure stands as
        // it is, and a second connect would hold the window as long again.
        const bool network = m_Serial.LastOpenError().kind == OpenError::Kind::Network;
        if (!network)
            ClaimPortFromCompanion(port);
        if (network || !m_Engine.OpenPort(port)) {
            MessageBox(UnableToOpenPortText(*m_Services.ports, port, m_Serial.LastOpenError()), text::ERROR_CAPTION,
                       fw::MB_OK | fw::MB_ICONWARNING);
            ReturnPortToCompanion();
            return;
        }
    }

    m_Engine.Settle();
    SetDlgItemText(IDC_BEGIN_UPDATE, text::CANCEL_UPDATE);
    for (int i = 0; i < PORT_COUNT; ++i)
        if (i + 1 != port)
            EnableDlgItem(IDC_COM1 + i, false);
    EnableDlgItem(fw::IDCANCEL, false);
    EnableDlgItem(IDC_CONTACT_INFO, false);
    m_BlinkTick = GetTickCount();
    m_PromptShown = 1;
    m_Waiting = 1;
    SetDlgItemText(IDC_STATUS, m_ResetPrompt);
    EnableDlgItem(IDC_REFRESH_PORTS, false);
    SetSystemMenuLocked(true);
    if (!BuildPageImage())
        PostMessage(UWM_ABORT_UPDATE, 0, 0);
}

void CCVLT_UpdateDlg::OnTimer(UINT_PTR id)
{
    if (m_Waiting == 0 || m_LoaderFound == 1)
        return;

    const DWORD elapsed = GetTickCount() - m_BlinkTick;
    if (m_PromptShown == 1 && elapsed > PROMPT_SHOWN_MS) {
        m_PromptShown = 0;
        SetDlgItemText(IDC_STATUS, "");
        m_BlinkTick = GetTickCount();
    } else if (m_PromptShown != 1 && elapsed > PROMPT_BLANK_MS) {
        m_PromptShown = 1;
        SetDlgItemText(IDC_STATUS, m_ResetPrompt);
        m_BlinkTick = GetTickCount();
    }

    switch (m_Engine.PollTick()) {
    case UpdateEngine::Poll::Ready:
        m_LoaderFound = 1;
        PostMessage(UWM_LOADER_READY, 0, 0);
        break;
    case UpdateEngine::Poll::Lost: EndWaitOnFailedWrite(); break;
    case UpdateEngine::Poll::NotYet: break;
    }
}

void CCVLT_UpdateDlg::EndWaitOnFailedWrite()
{
    // The line did not take the poll byte within its time limit (a hung
    // adapter, a unit that stopped reading) or the port failed: waiting on is
    // pointless, and every further tick would hold the window as long again.
    // The run ends as a failed transfer does, after the port is closed; its
    // box says that nothing was sent.
    m_Waiting = 0;
    m_LoaderFound = 0;
    ReportUpdateFailure(PollNotSentOutcome());
    SetDlgItemText(IDC_BEGIN_UPDATE, text::BEGIN_UPDATE);
    EnableDlgItem(IDC_BEGIN_UPDATE, true);
    EnableDlgItem(fw::IDCANCEL, true);
    EnableDlgItem(IDC_REFRESH_PORTS, true);
    EnableDlgItem(IDC_CONTACT_INFO, true);
    SetSystemMenuLocked(false);
    DeletePageImage();
}

LRESULT CCVLT_UpdateDlg::OnAbortUpdate(WPARAM, LPARAM)
{
    // Only a run still waiting is cancelled. Calling OnBeginUpdate otherwise
    // would start a second run: the port opened again, the image built again.
    if (m_Waiting == 1)
        OnBeginUpdate();
    return 1;
}

void CCVLT_UpdateDlg::EndUpdateRun()
{
    m_Engine.ClosePort();
    SetDlgItemText(IDC_STATUS, "");
    if (m_ProgressInCaption && Host())
        Host()->SetCaption(text::WindowCaption());
    EnablePresentPorts();
    ReturnPortToCompanion();
}

void CCVLT_UpdateDlg::OnDone()
{
    m_Serial.Close();
    ReturnPortToCompanion();
    EndDialog(fw::IDCANCEL);
}

void CCVLT_UpdateDlg::EndOnSignal()
{
    // From here on no tick polls and no transfer writes another byte: the
    // port is closed, so its writes fail at once.
    m_Waiting = 0;
    m_LoaderFound = 0;
    m_Serial.Close();
    ReturnPortToCompanion();
    DeletePageImage();
    EndDialog(fw::IDCANCEL);
}

void CCVLT_UpdateDlg::OnDestroy()
{
    if (m_TimerId != 0)
        KillTimer(IDT_LOADER_POLL);
    m_Serial.Close();
}

} // namespace qd
