// The application object: works out the folders, opens the settings and runs
// the main dialog modally; when the dialog ends, the program ends.
#pragma once

#include "app/services.h"
#include "platform/settings_store.h"

#include <memory>
#include <string>

namespace qd {

class CCVLT_UpdateDlg;

class CCVLT_UpdateApp {
public:
    // The program's name decides the settings key, as the program file's
    // base name does on Windows.
    void SetAppName(const std::string& name) { m_AppName = name; }
    const std::string& AppName() const { return m_AppName; }

    // Lets the dialog look for its firmware as a desktop program does: the
    // file named by the user (`argument`, empty for none), else beside the
    // program, else in the current folder; when none is found there, the
    // user may choose one in a file dialog.
    void LookForFirmware(const std::string& argument)
    {
        m_LookForFirmware = true;
        m_FirmwareArgument = argument;
    }

    // The window's title shows the transfer's progress (the Linux dialog:
    // a minimised window still tells).
    void ShowProgressInCaption() { m_ProgressInCaption = true; }

    // Where the dialog records each run that reached a unit (the run log of
    // qd-update and qd-station); none: no record.
    void SetRunLogger(RunLogger* logger) { m_RunLogger = logger; }

    // Runs the program; returns false, as there is no message loop after the dialog.
    bool InitInstance();

    // The system asks the program to end (SIGTERM, SIGINT, SIGHUP on Linux):
    // the running dialog ends its update run (port released, page image
    // removed) and closes as with "Done". Nothing when no dialog runs.
    void EndOnSignal();

    int GetProfileInt(const std::string& section, const std::string& entry, int def);
    bool WriteProfileInt(const std::string& section, const std::string& entry, int value);

private:
    std::string m_AppName = "Ru_Rodadurav_Uzodev";
    std::unique_ptr<SettingsStore> m_Settings;
    bool m_LookForFirmware = false;
    bool m_ProgressInCaption = false;
    std::string m_FirmwareArgument;
    CCVLT_UpdateDlg* m_Running = nullptr; // the dialog of InitInstance while it runs
    RunLogger* m_RunLogger = nullptr;
};

extern CCVLT_UpdateApp theApp;

} // namespace qd
