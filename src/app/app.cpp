/*
 * Runs the whole program inside one call: InitInstance opens the settings, finds the folders,
 * gathers the platform's services, shows the dialog modally and tidies up once it closes. The
 * settings come first because the services, the firmware search and the profile methods all read
 * through them. When a wire trace is asked for, the serial factory and the clock are wrapped
 * before the dialog is built, so the dialog works with the recording ones without knowing it.
 * While the dialog runs, m_Running is the way for EndOnSignal to reach it.
 */
#include "app/app.h"

#include "app/firmware_lookup.h"
#include "engine/remembered_port.h"

#include "framework/window_host.h"
#include "core/utc_time.h"
#include "core/wire_trace.h"
#include "platform/folders.h"
#include "platform/wire_trace_file.h"
#include "serial/crs232.h"
#include "serial/port_catalog.h"
#include "serial/tracing_serial_device.h"
#include "ui/update_dlg.h"

#include <chrono>
#include <optional>

namespace qd {

CCVLT_UpdateApp theApp;

bool CCVLT_UpdateApp::InitInstance()
{
    if (fw::Backend* backend = fw::Backend::Current())
        backend->appName = m_AppName;
    m_Settings = std::make_unique<RememberedPortSettings>(MakePlatformSettings("Brinmark Systems", m_AppName),
                                                          PlatformPortCatalog());

    const std::string programFolder = PlatformProgramFolder();
    // Starts false, so the folder is deleted at the end only if the platform call reports that it
    // was made for this run.
    bool freshTempFolder = false;
    const std::string tempFolder = PlatformTempFolder(&freshTempFolder);

    Services services = PlatformServices(m_Settings.get());
    services.runLog = m_RunLogger;
    // QD_WIRE_TRACE=FILE: the port's bytes and the dialog's pauses recorded
    // on their way through (docs/wire-trace.md), the file written now and
    // then and whole when the dialog ends.
    const std::string tracePath = WireTracePathFromEnvironment();
    // These four are declared before the dialog and so are destroyed after it, which keeps the
    // pointers in its services valid. Among themselves they go in reverse order, so the trace
    // outlives the file and the wrappers that were built on it.
    std::optional<WireTrace> trace;
    std::optional<WireTraceFile> traceFile;
    std::optional<TracingSerialDeviceFactory> tracingSerial;
    std::optional<TracingClock> tracingClock;
    if (!tracePath.empty()) {
        const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
        trace.emplace(WIRE_TRACE_DEFAULT_CAP, std::function<uint64_t()>{}, FormatUtcMs(now));
        traceFile.emplace(*trace, tracePath);
        PortCatalog* ports = services.ports;
        // The real factory must be wrapped before services.serial is replaced below. A null one
        // stands for the platform's devices, so the platform's factory is wrapped instead; the
        // clock has no such fallback and must be set.
        tracingSerial.emplace(services.serial ? *services.serial : PlatformSerialFactory(), *trace,
                              [ports](int port) { return ports->Label(port); });
        tracingClock.emplace(*services.clock, *trace, "dialog");
        services.serial = &*tracingSerial;
        services.clock = &*tracingClock;
        traceFile->Start();
    }
    CCVLT_UpdateDlg dlg(services);
    dlg.m_ProgramFolder = programFolder;
    // Without LookForFirmware the dialog is given no location and keeps its own. The settings read
    // gives an empty string when no firmware was remembered, which LocateFirmware takes as none.
    if (m_LookForFirmware)
        dlg.TakeFirmwareLocation(LocateFirmware(
            m_FirmwareArgument, programFolder, CurrentFolder(),
            m_Settings->GetString(FIRMWARE_SETTING_SECTION, FIRMWARE_SETTING_ENTRY, std::string())));
    dlg.m_TempFolder = tempFolder;
    m_Running = &dlg;
    dlg.m_ProgressInCaption = m_ProgressInCaption;
    dlg.DoModal();
    // The dialog is a local object, so the pointer is cleared before it is destroyed; a later
    // EndOnSignal then does nothing.
    m_Running = nullptr;
    if (traceFile)
        traceFile->Finish();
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

// Before InitInstance has opened the settings there is no store, and the caller gets its own
// default back.
int CCVLT_UpdateApp::GetProfileInt(const std::string& section, const std::string& entry, int def)
{
    return m_Settings ? m_Settings->GetInt(section, entry, def) : def;
}

// False both when the store could not write and when no store is open yet.
bool CCVLT_UpdateApp::WriteProfileInt(const std::string& section, const std::string& entry, int value)
{
    return m_Settings && m_Settings->WriteInt(section, entry, value);
}

} // namespace qd
