// qd-station.exe: the update station's window on Windows. The first argument
// names the firmware (a description file or a HEX file); every serial port of
// the system's list gets a tile.
#include "station/run_texts.h"
#include "station/run_trace.h"
#include "core/clock.h"
#include "framework/win32/station_window_win32.h"
#include "platform/folders.h"
#include "platform/run_log_place.h"
#include "platform/wire_trace_file.h"
#include "serial/port_catalog.h"
#include "station/station_catalog.h"
#include "station/station_log.h"
#include "station/station_model.h"

#include <windows.h>

#include <commctrl.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr const char* TITLE = "Corvane Qd Interface Update Station";

const char* const USAGE =
    "Usage: qd-station [FIRMWARE] [options]\n"
    "Updates Corvane Qd Interface units on every serial port at once, from a window.\n"
    "\n"
    "FIRMWARE is a firmware description file (line 1 the version, line 2 the\n"
    "HEX file beside it) or an Intel HEX file; it can also be opened from the\n"
    "window or dropped on it. Each serial port present gets a tile; a started\n"
    "port waits for a unit's Reset, updates it and waits for the next unit.\n"
    "\n"
    "  --log FILE       append each unit's result to FILE (default: units.log in\n"
    "                   the user's data folder, as qd-update writes it)\n"
    "  --start          start every port (and every port plugged in later) at once\n"
    "  --exit-after N   end once N units have a result and none is being written\n"
    "                   (exit status 0 when every unit was updated, 16 otherwise)\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "QD_WIRE_TRACE=FILE records every byte of every port in one wire trace.\n";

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
    std::fflush(to);
    if (std::getenv("QD_STATION_NO_BOX") == nullptr)
        MessageBoxA(nullptr, text.c_str(), TITLE, MB_OK | (error ? MB_ICONWARNING : MB_ICONINFORMATION));
    return code;
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    std::string firmware;
    std::string logPath;
    bool start = false;
    int exitAfter = 0;
    for (int i = 1; i < __argc; ++i) {
        const std::string a = __argv[i];
        if (a == "--start") {
            start = true;
        } else if (a == "--log") {
            if (i + 1 >= __argc || !__argv[i + 1][0])
                return Say("qd-station: --log needs a file name\n", true, 2);
            logPath = __argv[++i];
        } else if (a == "--exit-after") {
            char* end = nullptr;
            const long n = i + 1 < __argc ? std::strtol(__argv[i + 1], &end, 10) : 0;
            if (n <= 0 || n > 1000000 || !end || *end)
                return Say("qd-station: --exit-after needs a number of units (1 or more)\n", true, 2);
            exitAfter = static_cast<int>(n);
            ++i;
        } else if (a == "-h" || a == "--help" || a == "/?") {
            return Say(USAGE, false, 0);
        } else if (a == "-V" || a == "--version") {
            return Say(std::string("qd-station ") + QD_VERSION + "\n", false, 0);
        } else if (!a.empty() && a[0] == '-') {
            return Say("qd-station: unknown option " + a + "\n\n" + USAGE, true, 2);
        } else if (firmware.empty()) {
            firmware = a;
        } else {
            return Say("qd-station: one firmware file only (" + firmware + " and " + a + ")\n", true, 2);
        }
    }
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
    // The wire trace: every port's bytes in one file, each line naming its
    // COM port; written away from the transfers every few seconds and whole at the end.
    const std::string tracePath = qd::WireTracePathFromEnvironment();
    std::unique_ptr<qd::RunTrace> trace;
    if (!tracePath.empty()) {
        trace = std::make_unique<qd::RunTrace>(tracePath);
        setup.m_Trace = &trace->Trace();
    }

    int code = 0;
    {
        qd::station::StationModel model(setup);
        fw::win32::StationWindow window(model);
        if (!window.Create(1366, 740))
            return Say("qd-station: the window could not be made\n", true, 1);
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
