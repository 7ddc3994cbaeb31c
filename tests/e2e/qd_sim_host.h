// The host's end of qd-sim's pseudo-terminal for the tests: opens the port
// link raw and non-blocking, and waits for bytes with a deadline so that no
// test can hang.
#pragma once

#include "firmware/protocol.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace qd::simtest {

using Bytes = std::vector<uint8_t>;
using SteadyClock = std::chrono::steady_clock;

// Long enough for a loaded machine; only reached when something is broken.
constexpr auto DEADLINE = std::chrono::seconds(10);

inline Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes IdReply()
{
    Bytes b = ToBytes(proto::ID_REPLY);
    b.push_back(proto::REPLY_END);
    b.push_back(proto::ACK);
    return b;
}

// Page number, data and checksum of one page in one piece.
inline Bytes PageFrame(uint16_t k, const Bytes& page)
{
    Bytes f;
    f.reserve(page.size() + 3);
    f.push_back(static_cast<uint8_t>(k >> 8));
    f.push_back(static_cast<uint8_t>(k & 0xFF));
    uint8_t sum = 0;
    for (uint8_t b : page) {
        f.push_back(b);
        sum = static_cast<uint8_t>(sum + b);
    }
    f.push_back(sum);
    return f;
}

inline Bytes TestPage()
{
    Bytes page(proto::PAGE_SIZE);
    for (size_t i = 0; i < page.size(); ++i)
        page[i] = static_cast<uint8_t>(i * 5 + 3);
    return page;
}

// A fresh private folder, removed with what is in it.
class TempFolder {
public:
    TempFolder()
    {
        const char* base = std::getenv("TMPDIR");
        std::string templ = std::string(base && *base ? base : "/tmp") + "/qd-sim-test.XXXXXX";
        if (mkdtemp(templ.data()))
            m_Path = templ;
    }
    ~TempFolder()
    {
        if (!m_Path.empty())
            std::system(("rm -rf '" + m_Path + "'").c_str());
    }
    const std::string& Path() const { return m_Path; }

private:
    std::string m_Path;
};

class HostPort {
public:
    ~HostPort() { Close(); }

    bool Open(const std::string& path)
    {
        Close();
        m_Fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_Fd < 0)
            return false;
        termios t{};
        tcgetattr(m_Fd, &t);
        cfmakeraw(&t);
        tcsetattr(m_Fd, TCSANOW, &t);
        return true;
    }
    void Close()
    {
        if (m_Fd >= 0)
            ::close(m_Fd);
        m_Fd = -1;
    }
    int Fd() const { return m_Fd; }

    bool Write(const Bytes& b) { return ::write(m_Fd, b.data(), b.size()) == static_cast<ssize_t>(b.size()); }

    // Reads until `count` bytes came, the deadline passed or the line hung
    // up. `idle` runs between reads (to step an in-process qd-sim).
    Bytes Read(size_t count, const std::function<void()>& idle = nullptr)
    {
        Bytes out;
        const auto end = SteadyClock::now() + DEADLINE;
        while (out.size() < count && SteadyClock::now() < end) {
            uint8_t buffer[256];
            const ssize_t n = ::read(m_Fd, buffer, std::min(sizeof buffer, count - out.size()));
            if (n > 0) {
                out.insert(out.end(), buffer, buffer + n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                break; // hung up
            if (idle)
                idle();
            else
                WaitReadable(5);
        }
        return out;
    }

    bool WaitReadable(int ms)
    {
        pollfd p{m_Fd, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0;
    }

    // True once the far end is gone.
    bool HungUp()
    {
        pollfd p{m_Fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0;
    }

private:
    int m_Fd = -1;
};

// Repeats `step` until `done` holds or the deadline passes.
inline bool Eventually(const std::function<bool()>& done, const std::function<void()>& step)
{
    const auto end = SteadyClock::now() + DEADLINE;
    while (!done()) {
        if (SteadyClock::now() >= end)
            return false;
        step();
    }
    return true;
}

} // namespace qd::simtest
