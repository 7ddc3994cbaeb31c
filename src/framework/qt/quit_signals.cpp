/*
 * Carries signals to Qt's loop through one pipe, kept at file scope because a signal handler gets
 * no object to work on. Set-up opens the pipe, then the notifier, then installs the handlers; the
 * destructor takes the handlers out first, so that none is left when the descriptors close.
 */
#include "framework/qt/quit_signals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace fw::qt {

namespace {

constexpr int SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};
int g_Pipe[2] = {-1, -1};

// Only what a handler may do: one write, errno kept.
void OnSignal(int signal)
{
    const int saved = errno;
    const unsigned char b = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(g_Pipe[1], &b, 1);
    errno = saved;
}

} // namespace

QuitSignals::QuitSignals(std::function<void(int signal)> onSignal) : m_OnSignal(std::move(onSignal))
{
    // A second object finds the pipe open and stays without a notifier, so its destructor returns
    // early and leaves the first one's handlers in place.
    if (g_Pipe[0] >= 0 || ::pipe2(g_Pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_Notifier = new QSocketNotifier(g_Pipe[0], QSocketNotifier::Read, this);
    connect(m_Notifier, &QSocketNotifier::activated, this, [this] { Drain(); });
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART; // Qt's own calls are not to see EINTR
    for (int s : SIGNALS)
        ::sigaction(s, &sa, nullptr);
}

QuitSignals::~QuitSignals()
{
    if (!m_Notifier)
        return;
    for (int s : SIGNALS)
        ::signal(s, SIG_DFL);
    delete m_Notifier;
    m_Notifier = nullptr;
    ::close(g_Pipe[0]);
    ::close(g_Pipe[1]);
    g_Pipe[0] = g_Pipe[1] = -1;
}

void QuitSignals::Drain()
{
    unsigned char b = 0;
    while (::read(g_Pipe[0], &b, 1) == 1) {
        if (m_OnSignal)
            m_OnSignal(b);
    }
}

} // namespace fw::qt
