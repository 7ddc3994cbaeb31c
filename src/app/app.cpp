#include "app/app.h"

#include "app/firmware_lookup.h"
#include "engine/remembered_port.h"

#include "framework/window_host.h"
#include "platform/folders.h"
#include "serial/port_catalog.h"
#include "ui/update_dlg.h"

namespace qd {

CCVLT_UpdateApp theApp;

bool CCVLT_UpdateApp::InitInstance()
{
    if (fw::Backend* backend = fw::Backend::Current())
        backend->appName = m_AppName;
    m_Settings = std::make_unique<RememberedPortSettings>(MakePlatformSettings("Brinmark Systems", m_AppName),
                                                          PlatformPortCatalog());

    const std::string programFolder = PlatformProgramFolder();
    bool freshTempFolder = false;
    const std::string tempFolder = PlatformTempFolder(&freshTempFolder);

    Services services = PlatformServices(m_Settings.get());
    CCVLT_UpdateDlg dlg(services);
    dlg.m_ProgramFolder = programFolder;
    if (m_LookForFirmware)
        dlg.TakeFirmwareLocation(LocateFirmware(m_FirmwareArgument, programFolder, CurrentFolder()));
    dlg.m_TempFolder = tempFolder;
    m_Running = &dlg;
    dlg.m_ProgressInCaption = m_ProgressInCaption;
    dlg.DoModal();
    m_Running = nullptr;
    // A folder made for this run alone (the usual one could not be used)
    // goes with it; every run removes its page image before this.
    if (freshTempFolder)
        RemoveFreshTempFolder(tempFolder);
    return false;
}

void CCVLT_UpdateApp::EndOnSignal()
{
    if (m_Running)
        m_Running->EndOnSignal();
}

int CCVLT_UpdateApp::GetProfileInt(const std::string& section, const std::string& entry, int def)
{
    return m_Settings ? m_Settings->GetInt(section, entry, def) : def;
}

bool CCVLT_UpdateApp::WriteProfileInt(const std::string& section, const std::string& entry, int value)
{
    return m_Settings && m_Settings->WriteInt(section, entry, value);
}

} // namespace qd
