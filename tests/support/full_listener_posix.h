// A listening socket on 127.0.0.1 whose one place in its accept queue is
// taken: a further connect waits (the system drops each SYN) until its own
// time limit. For the tests of a connect that is stopped while it waits.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace qdtest {

class FullListener {
public:
    FullListener()
    {
        m_Listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (::bind(m_Listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_Listener, 0) != 0 ||
            ::getsockname(m_Listener, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            return;
        m_Filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(m_Filler, reinterpret_cast<sockaddr*>(&a), sizeof a);
        pollfd p{m_Filler, POLLOUT, 0};
        if (::poll(&p, 1, 2000) == 1)
            m_Port = ntohs(a.sin_port);
    }
    ~FullListener()
    {
        ::close(m_Filler);
        ::close(m_Listener);
    }
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;

    uint16_t Port() const { return m_Port; } // 0: the queue could not be filled
    std::string Name(const char* scheme) const { return std::string(scheme) + "://127.0.0.1:" + std::to_string(m_Port); }

private:
    int m_Listener = -1;
    int m_Filler = -1;
    uint16_t m_Port = 0;
};

} // namespace qdtest
