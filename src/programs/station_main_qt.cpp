// qd-station: the update station's window on Linux. Arguments name the
// firmware (a description file or a HEX file) and extra serial devices (a
// simulated unit's pseudo-terminal, a /dev/serial/by-id link) beside the ports
// found in sysfs.
#include "core/clock.h"
#include "framework/qt/station_window.h"
#include "platform/folders.h"
#include "serial/port_catalog.h"
#include "station/station_model.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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
                 "  --start          start every port (and every port plugged in later) at once\n"
                 "  --exit-after N   end once N units have a result and none is being written\n"
                 "                   (exit status 0 when every unit was updated, 16 otherwise)\n"
                 "  -h, --help     show this help and exit\n"
                 "  -V, --version  show the version and exit\n");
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
    bool start = false;
    int exitAfter = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--start") {
            start = true;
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
    QApplication app(argc, argv);
    app.setWindowIcon(QIcon(":/qd/app-icon.png"));
    qd::PortCatalog& catalog = qd::PlatformPortCatalog();
    for (const std::string& d : devices)
        catalog.AddExtraDevice(d);

    bool freshTemp = false;
    qd::station::StationSetup setup;
    setup.m_Catalog = &catalog;
    setup.m_Clock = &qd::SystemClock();
    setup.m_ProgramFolder = qd::PlatformProgramFolder();
    setup.m_TempFolder = qd::PlatformTempFolder(&freshTemp);
    // Each unit's result also goes to the run log here once it exists.
    int code = 0;
    {
        qd::station::StationModel model(setup);
        fw::qt::StationWindow window(model);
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
                    app.exit(t.m_Failed == 0 ? 0 : 16);
                }
            });
            done.start(fw::qt::StationWindow::TICK_MS);
        }
        code = app.exec();
    }
    if (freshTemp)
        qd::RemoveFreshTempFolder(setup.m_TempFolder);
    return code;
}
