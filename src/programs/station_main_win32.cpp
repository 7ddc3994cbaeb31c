// qd-station.exe: the update station's window on Windows. The first argument
// names the firmware (a description file or a HEX file); every serial port of
// the system's list gets a tile, and the COM ports named after it are started
// by Start all even when they are built-in ones.
#include "serial/network_port.h"
#include "station/run_texts.h"
#include "station/run_trace.h"
#include "core/clock.h"
#include "platform/folders.h"
#include "platform/run_log_place.h"
#include "platform/settings_store.h"
#include "platform/wire_trace_file.h"
#include "serial/port_catalog.h"
#include "station/station_catalog.h"
#include "station/station_log.h"
#include "station/station_model.h"
#include "station/station_options.h"
#include "station/win32/station_window_win32.h"

#include <windows.h>

#include <commctrl.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr const char* TITLE = qd::station::STATION_TITLE;

// A serial port's name: COM7, \\.\COM7.
bool IsDevice(const std::string& arg)
{
    auto digits = [](const std::string& s, size_t from) {
        return s.size() > from && s.find_first_not_of("0123456789", from) == std::string::npos;
    };
    const std::string name = arg.rfind("\\\\.\\", 0) == 0 ? arg.substr(4) : arg;
    return name.size() > 3 && (name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o') &&
           (name[2] == 'M' || name[2] == 'm') && digits(name, 3);
}

// Wall-clock time in milliseconds, handed to the model as a callback; 1.5 s after the epoch reads
// 1500.
int64_t NowUnixMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// A window program has no console of its own: the help and the errors go
// to a box, and to stdout/stderr when those lead somewhere (a script).
int Say(const std::string& text, bool error, int code)
{
    std::FILE* to = error ? stderr : stdout;
    std::fputs(text.c_str(), to);
    // Flushed before the box opens: the box holds the program until it is closed, and redirected
    // output would sit in the buffer meanwhile.
    std::fflush(to);
    // Setting this variable suppresses the box, so an unattended run does not wait for a click.
    if (std::getenv("QD_STATION_NO_BOX") == nullptr)
        MessageBoxA(nullptr, text.c_str(), TITLE, MB_OK | (error ? MB_ICONWARNING : MB_ICONINFORMATION));
    // Handed back unchanged so that WinMain can report and leave in one return statement.
    return code;
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    const qd::station::StationOptions options =
        qd::station::ParseStationOptions(std::vector<std::string>(__argv + 1, __argv + __argc), IsDevice);
    switch (options.m_Action) {
    case qd::station::StationOptions::Action::Help: return Say(qd::station::STATION_USAGE, false, 0);
    case qd::station::StationOptions::Action::Version: return Say(std::string("qd-station ") + QD_VERSION + "\n", false, 0);
    case qd::station::StationOptions::Action::Error: return Say(options.m_Error, true, 2);
    case qd::station::StationOptions::Action::Run: break;
    }
    const std::string& firmware = options.m_Firmware;
    std::string logPath = options.m_LogPath;
    const bool start = options.m_Start;
    const int exitAfter = options.m_ExitAfter;
    const bool defaultLog = logPath.empty();
    if (defaultLog) {
        logPath = qd::DefaultRunLogPath(qd::SETTINGS_COMPANY, qd::SETTINGS_APP_NAME);
        if (logPath.empty())
            return Say("qd-station: there is no data folder for the run log; give one with --log FILE\n", true, 2);
    }

    ::InitCommonControls();
    qd::station::StationCatalog catalog(qd::PlatformPortCatalog());
    qd::station::StationRunLog runLog(logPath, defaultLog, "qd-station", QD_VERSION, qd::HostName());

    bool freshTemp = false;
    qd::station::StationSetup setup;
    setup.m_Catalog = &catalog;
    setup.m_Clock = &qd::SystemClock();
    setup.m_ProgramFolder = qd::PlatformProgramFolder();
    setup.m_TempFolder = qd::PlatformTempFolder(&freshTemp);
    setup.m_NowUnixMs = NowUnixMs;
    setup.m_OnUnitResult = [&runLog](const qd::station::UnitRecord& unit) { runLog.Append(unit); };
    // m_PortSerial left empty: the ports open as the system's COM devices.
    // The COM ports named on the command line are in the system's list;
    // Start all starts them too.
    setup.m_NamedDevices = options.m_Devices;
    // The wire trace: every port's bytes in one file, each line naming its
    // COM port; written away from the transfers every few seconds and whole at the end.
    const std::string tracePath = qd::WireTracePathFromEnvironment();
    std::unique_ptr<qd::RunTrace> trace;
    if (!tracePath.empty()) {
        // Unit by unit: the last units of a long line are always there.
        trace = std::make_unique<qd::RunTrace>(tracePath, 5000, true);
        setup.m_UnitTraces = trace->Units();
        setup.m_TracePath = tracePath;
    }

    int code = 0;
    {
        qd::station::StationModel model(setup);
        // A network port named on the command line is in no system list: a
        // tile of its own, as one added in the window (but not remembered).
        for (const std::string& d : options.m_Devices)
            if (qd::IsNetworkPortName(d))
                model.AddNamedDevice(d);
        // The network ports added in the window, kept in the program's
        // settings (HKCU, the station's own key beside "Settings") for the next start.
        const std::unique_ptr<qd::SettingsStore> settings =
            qd::MakePlatformSettings(qd::SETTINGS_COMPANY, qd::SETTINGS_APP_NAME);
        qd::station::RememberedPorts remembered(model, settings.get());
        fw::win32::StationWindow window(model);
        if (!window.Create(1366, 740))
            return Say("qd-station: the window could not be made\n", true, 1);
        qd::station::ViewOptions view;
        view.m_NoAnswerMs = options.m_NoAnswerMs;
        window.SetViewOptions(view);
        window.RememberPorts(&remembered);
        window.SetRunLog(&runLog);
        if (trace)
            window.SetTraceNote("Wire trace: " + tracePath);
        const bool ready = window.OpenFirmware(firmware, !firmware.empty());
        if (start) {
            window.SetStartNewPorts(true);
            if (ready)
                window.StartAll();
        }
        window.ExitAfter(exitAfter);
        code = window.Run();
    }
    // The model and its port threads are gone: the trace is complete.
    if (trace) {
        if (const std::string warning = trace->Finish(); !warning.empty())
            Say("qd-station: " + warning + "\n", true, code);
    }
    if (freshTemp)
        qd::RemoveFreshTempFolder(setup.m_TempFolder);
    return code;
}
