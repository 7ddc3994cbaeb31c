#include "cli/terminal.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include "platform/file_io.h"
#include "serial/network_port.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <system_error>
#include <cerrno>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qd::cli {

namespace {

// Set by the signal handler, read by the port threads of a station: an
// atomic that is lock-free, so the handler may store to it.
std::atomic<bool> g_Interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void OnInterrupt(int) { g_Interrupted.store(true); }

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
    ::sigaction(SIGQUIT, &sa, nullptr); // Ctrl-\ (SIGQUIT) ends the run as Ctrl-C does, never with a core dump
    // A vanished reader of our output must not kill the run before it has
    // closed the port; the failed write is simply ignored.
    std::signal(SIGPIPE, SIG_IGN);
}

bool InterruptRequested() { return g_Interrupted.load(); }

bool DeviceVanished(const std::string& device)
{
    // A network port has no device node; its dropped connection says so itself.
    if (IsNetworkPortName(device))
        return false;
    struct stat st {};
    if (device.empty() || ::stat(device.c_str(), &st) == 0)
        return false;
    return errno == ENOENT || errno == ENOTDIR || errno == ENODEV || errno == ENXIO;
}

bool EnableTerminalSequences()
{
    const char* term = std::getenv("TERM");
    return term && *term && std::string(term) != "dumb";
}

} // namespace qd::cli

#include "cli/output_writer.h"

#include <poll.h>

namespace qd::cli {

bool WriteOutput(std::FILE* file, const std::string& text, const std::function<bool()>& giveUp)
{
    // What stdio still holds goes first; from here on the descriptor is written
    // directly, in pieces a pipe takes whole once it says it has room, so that
    // a reader who takes nothing never holds this thread beyond a poll slice.
    if (std::fflush(file) != 0)
        return false;
    const int fd = ::fileno(file);
    if (fd < 0)
        return false;
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        pollfd pfd{fd, POLLOUT, 0};
        const int ready = ::poll(&pfd, 1, 50);
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready <= 0) {
            if (giveUp && giveUp())
                return false;
            continue;
        }
        if (pfd.revents & (POLLERR | POLLNVAL))
            return false;
        const ssize_t n = ::write(fd, p, std::min<size_t>(left, PIPE_BUF));
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return false; // EPIPE: the reader is gone
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace qd::cli

namespace qd::cli {

bool OutputReaderGone(std::FILE* file)
{
    const int fd = ::fileno(file);
    if (fd < 0)
        return false;
    // The writing end of a pipe whose readers are all gone reports an error.
    pollfd pfd{fd, 0, 0};
    return ::poll(&pfd, 1, 0) == 1 && (pfd.revents & POLLERR) != 0;
}

} // namespace qd::cli
