#include "cli/terminal.h"

#include <csignal>
#include <cstring>
#include <cerrno>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qd::cli {

namespace {

volatile std::sig_atomic_t g_Interrupted = 0;

void OnInterrupt(int) { g_Interrupted = 1; }

} // namespace

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

int TerminalColumns()
{
    winsize ws{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) != 0)
        return 0;
    return ws.ws_col;
}

void InstallInterruptHandlers()
{
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: a pause ends early and the flag is seen at once
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
    // A vanished reader of our output must not kill the run before it has
    // closed the port; the failed write is simply ignored.
    std::signal(SIGPIPE, SIG_IGN);
}

bool InterruptRequested() { return g_Interrupted != 0; }

std::string DescribeSystemError(int code) { return std::strerror(code); }

bool DeviceVanished(const std::string& device)
{
    struct stat st {};
    if (device.empty() || ::stat(device.c_str(), &st) == 0)
        return false;
    return errno == ENOENT || errno == ENOTDIR || errno == ENODEV || errno == ENXIO;
}

unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }

} // namespace qd::cli
