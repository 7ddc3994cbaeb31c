// A pseudo-terminal whose slave side another process holds open, as a
// terminal program or socat holds a serial port beside the updater: this
// process keeps the master side (the far end of the line), a child process
// the slave, until the object goes.
#pragma once

#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <chrono>
#include <string>
#include <thread>

namespace qdtest {

class PtyHolder {
public:
    // `childHoldsMaster`: the child opens a pseudo-terminal of its own and
    // holds both sides, as a simulated unit does; `device` is then its slave.
    explicit PtyHolder(bool childHoldsMaster = false)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        char name[256] = {};
        int slave = -1;
        if (!childHoldsMaster && ::openpty(&m_Master, &slave, name, nullptr, nullptr) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        if (slave >= 0)
            ::close(slave);
        m_Child = ::fork();
        if (m_Child == 0) {
            ::close(ready[0]);
            if (m_Master >= 0)
                ::close(m_Master); // the master side is this process's alone
            int m = -1, s = -1;
            char own[256] = {};
            if (childHoldsMaster) {
                if (::openpty(&m, &s, own, nullptr, nullptr) != 0)
                    ::_exit(1);
            } else {
                s = ::open(name, O_RDWR | O_NOCTTY);
                if (s < 0)
                    ::_exit(1);
            }
            const char* told = childHoldsMaster ? own : name;
            size_t n = 0;
            while (told[n])
                ++n;
            if (::write(ready[1], told, n + 1) < 0)
                ::_exit(1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char got[256] = {};
        size_t have = 0;
        while (m_Child > 0 && have < sizeof got - 1) {
            const ssize_t r = ::read(ready[0], got + have, sizeof got - 1 - have);
            if (r <= 0)
                break;
            have += static_cast<size_t>(r);
            if (got[have - 1] == '\0')
                break;
        }
        ::close(ready[0]);
        device = got;
    }

    ~PtyHolder()
    {
        if (m_Child > 0) {
            ::kill(m_Child, SIGKILL);
            ::waitpid(m_Child, nullptr, 0);
        }
        if (m_Master >= 0)
            ::close(m_Master);
    }

    PtyHolder(const PtyHolder&) = delete;
    PtyHolder& operator=(const PtyHolder&) = delete;

    pid_t Pid() const { return m_Child; }
    // The slave side's path; empty when the pair or the child could not be made.
    std::string device;

private:
    int m_Master = -1;
    pid_t m_Child = -1;
};

// Who else has a port open is answered by one look through the processes
// for 200 ms (serial/port_facts_linux.cpp): a check of a line opened since
// the last look, in this process, waits that long first, or it may hear of
// the processes as they were before (a pseudo-terminal's number comes again).
inline void AfterTheLastLook() { std::this_thread::sleep_for(std::chrono::milliseconds(250)); }

} // namespace qdtest
