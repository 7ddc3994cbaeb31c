// The main dialog: the one window of the updater and the owner of all its
// state. Its methods are spread over ui/ (start-up, drawing, firmware
// description), update/ (the update run, the hand-off of the port) and
// firmware-facing files, and delegate the real work to the core.
#pragma once

#include "app/firmware_lookup.h"
#include "app/services.h"
#include "engine/update_engine.h"
#include "core/texts.h"
#include "firmware/update_outcome.h"
#include "framework/dialog.h"
#include "serial/crs232.h"
#include "serial/crs232_link.h"
#include "ui/dialog_templates.h"

#include <span>
#include <string>
#include <vector>

namespace qd {

using fw::LPARAM;
using fw::LRESULT;
using fw::UINT;
using fw::UINT_PTR;
using fw::WPARAM;

inline constexpr UINT IDM_ABOUTBOX = 0x0010;
inline constexpr UINT IDM_OPEN_FIRMWARE = 0x0020;
inline constexpr UINT_PTR IDT_LOADER_POLL = 10;
inline constexpr UINT UWM_LOADER_READY = fw::WM_USER + 101;
inline constexpr UINT UWM_ABORT_UPDATE = fw::WM_USER + 102;
inline constexpr UINT WM_PORT_REQUEST = fw::WM_APP + 101;
inline constexpr uintptr_t PORT_RELEASE = 1001;
inline constexpr uintptr_t PORT_RECLAIM = 1002;
inline constexpr uint32_t COMPANION_RELEASE_PAUSE_MS = 1000;
// The reset prompt blinks: shown until the first poll tick past the first
// time, blank until the first tick past the second.
inline constexpr uint32_t PROMPT_SHOWN_MS = 1500;
inline constexpr uint32_t PROMPT_BLANK_MS = 250;
inline constexpr int NO_PORT_SELECTED = 0;

class CCVLT_UpdateDlg : public fw::CDialog {
public:
    explicit CCVLT_UpdateDlg(const Services& services, fw::CDialog* parent = nullptr);
    ~CCVLT_UpdateDlg() override;

    // Start-up, drawing and the firmware description.
    bool OnInitDialog() override;
    void OnOK() override;
    fw::CtlColor OnCtlColor(int controlId) override;
    BOOL CheckFirmwareFile();
    // Where the program may be told its firmware: takes where it is (or
    // where it was looked for); from then on the firmware may be chosen in a
    // file dialog (from the warning, and with "Open firmware..." in the
    // window menu).
    void TakeFirmwareLocation(const FirmwareLocation& where);
    void OnOpenFirmware();
    bool OnSysCommand(UINT id, LPARAM lParam); // false: not ours
    void OnContactInfo();

    // Port list and choice.
    void OnRefreshSerialPorts();
    void FindSerialPorts();
    BOOL OpenSerialCommKey();
    long EnumSerialCommValue(DWORD index, char* name, char* data);
    void CloseSerialCommKey();
    void EnablePresentPorts();

    // The update run.
    void OnBeginUpdate();
    void OnTimer(UINT_PTR id);
    LRESULT OnAbortUpdate(WPARAM wParam, LPARAM lParam);
    void EndWaitOnFailedWrite();
    void EndUpdateRun();
    void OnDone();
    // The program is told to end (a signal): whatever the run is doing, the
    // port is closed and handed back, the page image removed, and the dialog
    // ends as with "Done".
    void EndOnSignal();
    void OnDestroy();
    void DelayMs(DWORD ms);

    // The companion serial test program.
    void ClaimPortFromCompanion(int port);
    void ReturnPortToCompanion();

    // Page image and transfer.
    BOOL BuildPageImage();
    void DeletePageImage();
    LRESULT OnLoaderReady(WPARAM wParam, LPARAM lParam);
    void TransferFirmware();
    void SendPageImage();
    void ReportUpdateFailure(TransferOutcome outcome);
    void ReportUpdateFailure(const OutcomeRow& failed);
    void ReportImageFailure(PageImageStatus status, size_t pageCount = 0);

    // Fields (the order in which they are declared is the order of construction).
    CRS232 m_Serial;
    std::string m_ProgramFolder;
    std::string m_TempFolder;
    std::string m_FirmwareVersion;
    std::string m_HexFileName;
    std::string m_ResetPrompt;
    bool m_BoldFont = false; // the backends draw the highlight font
    int m_Waiting = 0;
    int m_LoaderFound = 0;
    UINT_PTR m_TimerId = 0;
    bool m_hSerialCommKey = false;
    int m_PortPresent[PORT_COUNT] = {};
    // The note about ports above COM22 is shown once per dialog.
    bool m_BeyondButtonsNoted = false;
    DWORD m_BlinkTick = 0;
    int m_PromptShown = 0;
    int m_LentPort = -1;
    // Where the firmware is when the program was told (the Linux program's
    // command line): the description's name in m_ProgramFolder, or a HEX file
    // there named directly; and what the warning adds when no description is found.
    std::string m_DescriptionFileName = text::DESCRIPTION_FILE_NAME;
    std::string m_GivenHexFile;
    bool m_MayChooseFirmware = false;
    bool m_ProgressInCaption = false; // the title shows the share of pages sent
    std::vector<std::string> m_FirmwareSearched; // where the description was looked for
    std::string m_ChosenFirmware; // the file last chosen in the file dialog, until it is remembered

    std::string PageImagePath() const;
    std::string HexFilePath() const { return m_ProgramFolder + m_HexFileName; }
    const Services& GetServices() const { return m_Services; }

protected:
    std::span<const MessageMapEntry> GetMessageMap() const override;

private:
    void SetSystemMenuLocked(bool locked);
    // Reads the firmware the dialog was told of (the description, or a HEX
    // file named directly), warning when there is none; where the firmware
    // may be chosen, the warning offers the file dialog. Returns the HEX
    // file's path, empty without one.
    std::string ReadFirmware();
    // The file dialog; false when the user chose nothing.
    bool ChooseFirmware();
    // A firmware chosen in the file dialog that proved usable goes into the
    // settings, for the next start that is told no firmware.
    void RememberChosenFirmware();
    DWORD GetTickCount();

    Services m_Services;
    std::string m_MessageBoxCaption;
    // The update run's steps; the image as this run built it is the
    // engine's, and what is sent is exactly that, even if another copy of
    // the program rewrote the file meanwhile.
    Crs232Link m_Link;
    UpdateEngine m_Engine;
};

} // namespace qd
