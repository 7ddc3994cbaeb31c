// The Linux dialog program: the update dialog on Qt 6 Widgets. Arguments
// name extra serial devices (a pseudo-terminal of a simulated unit, a
// /dev/serial/by-id link) to offer beside the ports found in sysfs.
#include "app/app.h"
#include "framework/qt/qt_host.h"
#include "serial/port_catalog.h"

#include <QApplication>
#include <QIcon>

#include <cerrno>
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
                 "Usage: %s [DEVICE...]\n"
                 "Opens the firmware update dialog of the Corvane Qd Interface.\n"
                 "Each DEVICE (a serial device node or a link to one) is offered as a port\n"
                 "beside those found on the system, at most four of them.\n",
                 PROGRAM_NAME);
}

// Offers the devices named on the command line; false after telling why one
// cannot be offered.
bool AddExtraDevices(int argc, char** argv, qd::PortCatalog& ports)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        struct stat st {};
        if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "%s: unknown option %s\n", PROGRAM_NAME, arg.c_str());
            PrintUsage(stderr);
            return false;
        }
        if (::stat(arg.c_str(), &st) != 0) {
            std::fprintf(stderr, "%s: %s: %s\n", PROGRAM_NAME, arg.c_str(), std::strerror(errno));
            return false;
        }
        if (!S_ISCHR(st.st_mode)) {
            std::fprintf(stderr, "%s: %s is not a serial device\n", PROGRAM_NAME, arg.c_str());
            return false;
        }
        if (ports.AddExtraDevice(arg) == 0) {
            std::fprintf(stderr, "%s: %s: no free port number is left for it\n", PROGRAM_NAME, arg.c_str());
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            PrintUsage(stdout);
            return 0;
        }

    QApplication app(argc, argv);
    QApplication::setApplicationName(PROGRAM_NAME);
    QGuiApplication::setDesktopFileName(QStringLiteral("ru-rodadurav-uzodev"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/qd/app-icon.png")));

    // QApplication has taken its own options (-platform and the like) out of argv.
    if (!AddExtraDevices(argc, argv, qd::PlatformPortCatalog()))
        return EXIT_USAGE;

    fw::qt::QtBackend backend;
    fw::Backend::SetCurrent(&backend);
    qd::theApp.SetAppName(PROGRAM_NAME);
    qd::theApp.InitInstance();
    fw::Backend::SetCurrent(nullptr);
    return 0;
}
