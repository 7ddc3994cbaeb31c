// qd-station: the update station's window on Linux. Arguments name the
// firmware (a description file or a HEX file) and extra serial devices (a
// simulated unit's pseudo-terminal, a /dev/serial/by-id link) beside the ports
// found in sysfs.
#include "station/run_texts.h"
#include "station/exit_codes.h"
#include "station/run_trace.h"
#include "core/clock.h"
#include "framework/qt/quit_signals.h"
#include "platform/folders.h"
#include "platform/run_log_place.h"
#include "platform/settings_store.h"
#include "platform/wire_trace_file.h"
#include "serial/port_catalog.h"
#include "station/station_catalog.h"
#include "station/station_log.h"
#include "station/station_model.h"
#include "station/station_options.h"
#include "station/qt/station_window.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace {

int64_t NowUnixMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// A serial device: a path under /dev (present or not: an unplugged adapter's
// by-id link) or a character device anywhere (a qd-sim link).
bool IsDevice(const std::string& arg)
{
    struct stat st {};
    return arg.rfind("/dev/", 0) == 0 || (::stat(arg.c_str(), &st) == 0 && S_ISCHR(st.st_mode));
}

} // namespace

int main(int argc, char** argv)
{
    const qd::station::StationOptions options =
        qd::station::ParseStationOptions(std::vector<std::string>(argv + 1, argv + argc), IsDevice);
    switch (options.m_Action) {
    case qd::station::StationOptions::Action::Help: std::fputs(qd::station::STATION_USAGE, stdout); return 0;
    case qd::station::StationOptions::Action::Version: std::printf("qd-station %s\n", QD_VERSION); return 0;
    case qd::station::StationOptions::Action::Error: std::fputs(options.m_Error.c_str(), stderr); return 2;
    case qd::station::StationOptions::Action::Run: break;
    }
    const std::string& firmware = options.m_Firmware;
    const std::vector<std::string>& devices = options.m_Devices;
    std::string logPath = options.m_LogPath;
    const bool start = options.m_Start;
    const int exitAfter = options.m_ExitAfter;
    const bool defaultLog = logPath.empty();
    if (defaultLog) {
        logPath = qd::DefaultRunLogPath(qd::SETTINGS_COMPANY, qd::SETTINGS_APP_NAME);
        if (logPath.empty()) {
            std::fprintf(stderr, "qd-station: there is no data folder for the run log (no HOME); give one with --log FILE\n");
            return 2;
        }
    }
    const std::string tracePath = qd::WireTracePathFromEnvironment();

    QApplication app(argc, argv);
    app.setWindowIcon(QIcon(":/qd/app-icon.png"));
    qd::station::StationCatalog catalog(qd::PlatformPortCatalog());
    // Beyond the platform's slots, by their names alone.
    for (const std::string& d : devices)
        if (!catalog.AddDeviceByName(d)) {
            std::fprintf(stderr, "qd-station: too many devices; %s is left out\n", d.c_str());
        }

    qd::station::StationRunLog runLog(logPath, defaultLog, "qd-station", QD_VERSION, qd::HostName());

    bool freshTemp = false;
    qd::station::StationSetup setup;
    setup.m_Catalog = &catalog;
    setup.m_Clock = &qd::SystemClock();
    setup.m_ProgramFolder = qd::PlatformProgramFolder();
    setup.m_TempFolder = qd::PlatformTempFolder(&freshTemp);
    setup.m_NowUnixMs = NowUnixMs;
    setup.m_OnUnitResult = [&runLog](const qd::station::UnitRecord& unit) { runLog.Append(unit); };
    // A device named on the command line is asked for: Start all starts it
    // even when it is a built-in port.
    setup.m_NamedDevices = devices;
    // m_PortSerial left empty: every port opens by its name (the platform's devices).
    // The wire trace: every port's bytes in one file, each line naming its
    // port; written away from the transfers every few seconds and whole at the end.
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
        // The network ports added in the window, kept in the program's
        // settings (the station's own section) for the next start.
        const std::unique_ptr<qd::SettingsStore> settings =
            qd::MakePlatformSettings(qd::SETTINGS_COMPANY, qd::SETTINGS_APP_NAME);
        qd::station::RememberedPorts remembered(model, settings.get());
        fw::qt::StationWindow window(model);
        qd::station::ViewOptions view = window.Options();
        view.m_NoAnswerMs = options.m_NoAnswerMs;
        window.SetViewOptions(view);
        window.RememberPorts(&remembered);
        window.SetRunLog(&runLog);
        if (trace)
            window.SetTraceNote("Wire trace: " + QString::fromStdString(tracePath));
        window.resize(1366, 740);
        window.show();
        const bool ready = window.OpenFirmware(QString::fromStdString(firmware), !firmware.empty());
        if (start) {
            window.SetStartNewPorts(true);
            if (ready)
                window.StartAll();
        }
        // A scripted run (a benchmark, a test) ends itself after its units.
        QTimer done;
        if (exitAfter > 0) {
            QObject::connect(&done, &QTimer::timeout, [&] {
                const qd::station::Totals t = model.GetTotals();
                if (t.m_Updated + t.m_Failed >= exitAfter && model.UnitsInTransfer().empty()) {
                    model.StopAll();
                    app.exit(t.m_Failed == 0 ? qd::EXIT_OK : qd::EXIT_SOME_FAILED);
                }
            });
            done.start(fw::qt::StationWindow::TICK_MS);
        }
        // SIGINT (Ctrl-C), SIGTERM and SIGHUP end the station without a
        // question: every port stops (a page on its way goes out whole),
        // units in transfer end interrupted and are logged, the trace is
        // finished.
        fw::qt::QuitSignals quit([&](int) {
            runLog.Stop(); // no line waits for a lock another program holds
            model.StopAll();
            app.exit(qd::EXIT_INTERRUPTED);
        });
        code = app.exec();
    }
    // The model and its port threads are gone: the trace is complete.
    if (trace) {
        if (const std::string warning = trace->Finish(); !warning.empty())
            std::fprintf(stderr, "qd-station: %s\n", warning.c_str());
    }
    if (freshTemp)
        qd::RemoveFreshTempFolder(setup.m_TempFolder);
    return code;
}
