// qd-sim: a simulated interface unit on a pseudo-terminal, for demos and
// end-to-end tests of the updaters. See docs/qd-sim.md.
#include "sim_options.h"
#include "sim_runner.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

// A count, not a flag: two signals handled during one Step still give two presses. A handler may
// write only simple objects like these.
volatile std::sig_atomic_t g_ResetRequests = 0;
volatile std::sig_atomic_t g_StopRequested = 0;

// The handlers only record the request; the main loop acts on it, since the runner's work does not
// belong inside a signal handler.
void OnReset(int) { g_ResetRequests = g_ResetRequests + 1; }
void OnStop(int) { g_StopRequested = 1; }

void Install(int signal, void (*handler)(int))
{
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: a signal ends the wait in poll at once
    sigaction(signal, &sa, nullptr);
}

// Commands typed on standard input, one a line.
class CommandInput {
public:
    // False at the end of the input; after that it is not watched any more.
    bool ReadAvailable(std::string& pending)
    {
        char buffer[256];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        // An interrupted read or one with nothing to fetch is no end of the input.
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
            return false;
        if (n > 0)
            pending.append(buffer, static_cast<size_t>(n));
        return true;
    }
};

std::string Trim(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return "";
    const size_t e = s.find_last_not_of(" \t\r");
    // For " r\r" b and e are both 1, so the length is 1 and "r" is left.
    return s.substr(b, e - b + 1);
}

} // namespace

int main(int argc, char** argv)
{
    using qd::simtool::SimOptions;
    const std::vector<std::string> args(argv + 1, argv + argc);
    SimOptions options;
    std::string error;
    if (!qd::simtool::ParseSimOptions(args, options, error)) {
        std::cerr << "qd-sim: " << error << "\n" << "Try 'qd-sim --help'." << std::endl;
        return 2;
    }
    if (options.help) {
        std::cout << qd::simtool::SimUsage();
        return 0;
    }

    // Installed before the start, so an early signal ends in Stop instead of killing the process.
    Install(SIGUSR1, OnReset);
    Install(SIGTERM, OnStop);
    Install(SIGINT, OnStop);
    Install(SIGHUP, OnStop);
    // Writing to a closed pipe then fails with an error instead of ending the process before Stop
    // has run.
    std::signal(SIGPIPE, SIG_IGN);

    qd::simtool::SimRunner runner(options, std::cout, std::cerr);
    if (!runner.Start(error)) {
        std::cerr << "qd-sim: " << error << std::endl;
        runner.Stop();
        return 1;
    }

    CommandInput input;
    bool watchInput = true;
    std::string pending;
    int resetsDone = 0;
    constexpr int MAX_WAIT_MS = 50;
    while (!g_StopRequested && !runner.Finished()) {
        // Catches up one press at a time with the signals counted since the last round.
        while (resetsDone != g_ResetRequests) {
            ++resetsDone;
            runner.PressReset();
        }
        // After the end of the input -1 is passed: a descriptor at its end stays readable, and
        // watching it would keep the wait from sleeping.
        if (!runner.Step(MAX_WAIT_MS, watchInput ? STDIN_FILENO : -1))
            continue;
        watchInput = input.ReadAvailable(pending);
        // One read may bring several lines or part of one. "r\nst" presses Reset and keeps "st"
        // until its line feed arrives. Lines behind a quit in the same read are still carried out.
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            const std::string command = Trim(pending.substr(0, nl));
            pending.erase(0, nl + 1);
            if (command == "r" || command == "reset")
                runner.PressReset();
            else if (command == "s" || command == "status")
                std::cerr << "qd-sim: " << runner.Status() << std::endl;
            else if (command == "q" || command == "quit")
                g_StopRequested = 1;
            else if (!command.empty())
                std::cerr << "qd-sim: unknown command '" << command << "' (r reset, s status, q quit)" << std::endl;
        }
    }
    runner.Stop();
    return 0;
}
