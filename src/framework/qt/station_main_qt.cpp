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

#include <cstdio>
#include <cstring>
#include <string>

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
                 "  -h, --help     show this help and exit\n"
                 "  -V, --version  show the version and exit\n");
}

} // namespace

int main(int argc, char** argv)
{
    std::string firmware;
    std::vector<std::string> devices;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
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
        // Only "/dev/" at the very start makes an argument a device, so a firmware file under that
        // path cannot be named here. An empty argument leaves `firmware` empty and does not count
        // as the one file.
        if (a.rfind("/dev/", 0) == 0)
            devices.push_back(a);
        else if (firmware.empty())
            firmware = a;
        else {
            std::fprintf(stderr, "qd-station: one firmware file only (%s and %s)\n", firmware.c_str(), a.c_str());
            return 2;
        }
    }
    // Comes after the argument loop, so that help, version and usage errors work where there is no
    // display to connect to.
    QApplication app(argc, argv);
    app.setWindowIcon(QIcon(":/qd/app-icon.png"));
    qd::PortCatalog& catalog = qd::PlatformPortCatalog();
    // Done before the window is built: its constructor makes the first scan, and the devices named
    // here belong in it.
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
        // The inner block ends the window first and the model second, both before the temp folder
        // is removed below. The window holds a reference to the model, so the order of the two
        // declarations matters.
        qd::station::StationModel model(setup);
        fw::qt::StationWindow window(model);
        window.resize(1366, 740);
        window.show();
        // With no file named, the empty path is still handed on if there is a program folder, and
        // `box` is then false: a failure shows in the firmware line and not in a message box. With
        // no program folder either, nothing is loaded.
        if (!firmware.empty() || !setup.m_ProgramFolder.empty())
            window.OpenFirmware(QString::fromStdString(firmware), !firmware.empty());
        code = app.exec();
    }
    if (freshTemp)
        qd::RemoveFreshTempFolder(setup.m_TempFolder);
    return code;
}
