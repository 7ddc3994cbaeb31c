// The Linux dialog program: the update dialog on Qt 6 Widgets. Arguments name
// the firmware (a description file or a HEX file, as the desktop entry passes
// the file it was opened with) and extra serial devices (a pseudo-terminal of
// a simulated unit, a /dev/serial/by-id link) to offer beside the ports found
// in sysfs.
#include "app/app.h"
#include "programs/dialog_run_log.h"
#include "framework/qt/qt_host.h"
#include "framework/qt/quit_signals.h"
#include "serial/network_port.h"
#include "serial/port_catalog.h"
#include "ui/dialog_templates.h"

#include <QApplication>
#include <QCoreApplication>
#include <QIcon>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

constexpr const char* PROGRAM_NAME = "Ru_Rodadurav_Uzodev";
constexpr int EXIT_USAGE = 2;

void PrintUsage(std::FILE* to)
{
    std::fprintf(to,
                 "Usage: %s [FIRMWARE] [DEVICE...]\n"
                 "Opens the firmware update dialog of the Corvane Qd Interface.\n"
                 "\n"
                 "FIRMWARE is a firmware description file (line 1 the version, line 2 the\n"
                 "HEX file beside it) or an Intel HEX file. Without it the program looks for\n"
                 "Qd_Interface.txt beside itself, then in the current folder, then takes the\n"
                 "firmware last chosen; when it finds none, it offers to choose the firmware\n"
                 "in a file dialog (also at any time with Ctrl+O, or \"Open firmware...\" in\n"
                 "the menu of a right click on the window).\n"
                 "Each DEVICE (a serial device node under /dev, or a link to one such as\n"
                 "/dev/serial/by-id/...) is offered as a port beside those found on the\n"
                 "system, at most four of them; so is a network port, rfc2217://HOST:PORT\n"
                 "(telnet with RFC 2217) or tcp://HOST:PORT (raw TCP).\n"
                 "\n"
                 "Options:\n"
                 "  -h, --help     show this help and exit\n"
                 "  --version      show the version and exit\n"
                 "\n"
                 "The port of the last successful update and the firmware last chosen are\n"
                 "remembered in $XDG_CONFIG_HOME/Brinmark Systems/Ru_Rodadurav_Uzodev.ini.\n",
                 PROGRAM_NAME);
}

bool IsDeviceArgument(const std::string& arg)
{
    if (qd::IsNetworkPortName(arg))
        return true; // rfc2217://HOST:PORT, tcp://HOST:PORT
    struct stat st {};
    if (::stat(arg.c_str(), &st) == 0)
        return S_ISCHR(st.st_mode);
    // A device that is not there (an unplugged adapter's by-id link) is
    // still a device: it is offered as an absent port.
    return arg.rfind("/dev/", 0) == 0;
}

// Sorts the arguments into devices, offered at once, and the one firmware
// file; false after telling why the command line cannot be used.
bool TakeArguments(int argc, char** argv, qd::PortCatalog& ports, std::string* firmware)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.empty())
            continue;
        if (arg[0] == '-') {
            std::fprintf(stderr, "%s: unknown option %s\n", PROGRAM_NAME, arg.c_str());
            PrintUsage(stderr);
            return false;
        }
        if (IsDeviceArgument(arg)) {
            std::string why;
            if (qd::IsNetworkPortName(arg) && !qd::ParseNetworkPortName(arg, nullptr, &why)) {
                std::fprintf(stderr, "%s: not a network port name: %s\n", PROGRAM_NAME, why.c_str());
                return false;
            }
            if (ports.AddExtraDevice(arg) == 0) {
                std::fprintf(stderr, "%s: %s: no free port number is left for it\n", PROGRAM_NAME, arg.c_str());
                return false;
            }
            continue;
        }
        if (!firmware->empty()) {
            std::fprintf(stderr, "%s: one firmware file at a time: %s and %s\n", PROGRAM_NAME, firmware->c_str(),
                         arg.c_str());
            return false;
        }
        *firmware = arg;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            PrintUsage(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %s\n", PROGRAM_NAME, QD_VERSION);
            return 0;
        }
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(PROGRAM_NAME);
    QGuiApplication::setDesktopFileName(QStringLiteral("ru-rodadurav-uzodev"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/qd/app-icon.png")));

    // QApplication has taken its own options (-platform and the like) out of argv.
    qd::PortCatalog& ports = qd::PlatformPortCatalog();
    std::string firmware;
    if (!TakeArguments(argc, argv, ports, &firmware))
        return EXIT_USAGE;

    fw::qt::QtBackend backend;
    // The port buttons' tooltips: the whole device path and what the system
    // knows of the adapter.
    backend.toolTipOf = [&ports](int dialogId, int controlId) {
        const int port = controlId - qd::IDC_COM1 + 1;
        if (dialogId != qd::MainDialogTemplate().id || port < 1 || port > qd::PORT_COUNT)
            return std::string();
        return qd::DescribePort(ports, port);
    };
    fw::Backend::SetCurrent(&backend);
    // SIGTERM (a logout, a package upgrade), SIGINT and SIGHUP end the
    // program as "Done" does: the port released, the page image removed.
    // Every loop of the thread ends, a message box's included.
    fw::qt::QuitSignals quit([](int) {
        qd::theApp.EndOnSignal();
        QCoreApplication::exit(0);
    });
    qd::theApp.SetAppName(PROGRAM_NAME);
    qd::theApp.LookForFirmware(firmware);
    qd::theApp.ShowProgressInCaption();
    // Each run that reached a unit goes into the run log qd-update and qd-station keep.
    qd::DialogRunLog runLog(qd::DialogRunLog::DefaultPath(), true, qd::theApp.AppName());
    qd::theApp.SetRunLogger(&runLog);
    qd::theApp.InitInstance();
    fw::Backend::SetCurrent(nullptr);
    return 0;
}
