// qd-station: the update station's window on Linux. Arguments name the
// firmware (a description file or a HEX file) and extra serial devices (a
// simulated unit's pseudo-terminal, a /dev/serial/by-id link) beside the ports
// found in sysfs.
#include "station/run_texts.h"
#include "station/exit_codes.h"
#include "station/run_trace.h"
#include "core/clock.h"
#include "framework/qt/quit_signals.h"
#include "framework/qt/station_window.h"
#include "platform/folders.h"
#include "platform/run_log_place.h"
#include "platform/wire_trace_file.h"
#include "serial/port_catalog.h"
#include "serial/serial_posix.h"
#include "station/station_catalog.h"
#include "station/station_log.h"
#include "station/station_model.h"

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

void PrintUsage(std::FILE* to)
{
    std::fprintf(to,
                 "Usage: qd-station [FIRMWARE] [DEVICE...]\n"
                 "Updates Corvane Qd Interface units on every serial port at once, from a window.\n"
                 "\n"
                 "FIRMWARE is a firmware description file (line 1 the version, line 2 the\n"
                 "HEX file beside it) or an Intel HEX file; it can also be opened from the\n"
                 "window or dropped on it. Each serial port present gets a tile; a started\n"
                 "port waits for a unit's Reset, updates it and waits for the next unit.\n"
                 "DEVICE adds a serial device beside the ports found (a /dev/serial/by-id\n"
                 "link, a pseudo-terminal of qd-sim).\n"
                 "\n"
                 "  --log FILE       append each unit's result to FILE (default: units.log in\n"
                 "                   the user's data folder, as qd-update writes it)\n"
                 "  --start          start every port (and every port plugged in later) at once\n"
                 "  --exit-after N   end once N units have a result and none is being written\n"
                 "                   (exit status 0 when every unit was updated, 16 otherwise)\n"
                 "  -h, --help     show this help and exit\n"
                 "  -V, --version  show the version and exit\n"
                 "\n"
                 "QD_WIRE_TRACE=FILE records every byte of every port in one wire trace.\n");
}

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
    std::string firmware;
    std::vector<std::string> devices;
    std::string logPath;
    bool start = false;
    int exitAfter = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--start") {
            start = true;
            continue;
        }
        if (a == "--log") {
            if (i + 1 >= argc || !argv[i + 1][0]) {
                std::fprintf(stderr, "qd-station: --log needs a file name\n");
                return 2;
            }
            logPath = argv[++i];
            continue;
        }
        if (a == "--exit-after") {
            char* end = nullptr;
            const long n = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : 0;
            if (n <= 0 || n > 1000000 || !end || *end) {
                std::fprintf(stderr, "qd-station: --exit-after needs a number of units (1 or more)\n");
                return 2;
            }
            exitAfter = static_cast<int>(n);
            ++i;
            continue;
        }
        if (a == "-h" || a == "--help") {
            PrintUsage(stdout);
            return 0;
        }
        if (a == "-V" || a == "--version") {
            std::printf("qd-station %s\n", QD_VERSION);
            return 0;
        }
        if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "qd-station: unknown option %s\n", a.c_str());
            PrintUsage(stderr);
            return 2;
        }
        if (IsDevice(a))
            devices.push_back(a);
        else if (firmware.empty())
            firmware = a;
        else {
            std::fprintf(stderr, "qd-station: one firmware file only (%s and %s)\n", firmware.c_str(), a.c_str());
            return 2;
        }
    }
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
    for (const std::string& d : devices)
        if (catalog.AddExtraDevice(d) == 0) {
            std::fprintf(stderr, "qd-station: too many devices; %s is left out\n", d.c_str());
        }
    // The ports open by the station's own numbers (beyond the platform's slots too).
    qd::PosixSerialFactory serial([&catalog](int port) { return catalog.DevicePath(port); });

    qd::station::StationRunLog runLog(logPath, defaultLog, "qd-station", QD_VERSION, qd::HostName());

    bool freshTemp = false;
    qd::station::StationSetup setup;
    setup.m_Catalog = &catalog;
    setup.m_Clock = &qd::SystemClock();
    setup.m_ProgramFolder = qd::PlatformProgramFolder();
    setup.m_TempFolder = qd::PlatformTempFolder(&freshTemp);
    setup.m_NowUnixMs = NowUnixMs;
    setup.m_OnUnitResult = [&runLog](const qd::station::UnitRecord& unit) { runLog.Append(unit); };

    // The ports open by the station's own numbers (beyond the platform's slots too).
    setup.m_PortSerial = [&serial](const qd::station::PortInfo&) -> qd::SerialDeviceFactory* { return &serial; };
    // The wire trace: every port's bytes in one file, each line naming its
    // port; written away from the transfers every few seconds and whole at the end.
    std::unique_ptr<qd::RunTrace> trace;
    if (!tracePath.empty()) {
        trace = std::make_unique<qd::RunTrace>(tracePath);
        setup.m_Trace = &trace->Trace();
    }

    int code = 0;
    {
        qd::station::StationModel model(setup);
        fw::qt::StationWindow window(model);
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
