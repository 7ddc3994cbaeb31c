/*
 * Wraps the BSD socket calls so that no call on a socket blocks longer than the wait it was given.
 * ResolveHost yields addresses, StartConnect begins a connect to one of them, and FinishConnect is
 * asked until it gives 1 or -1. Data then moves through SendSome and RecvSome, whose 0 means that
 * WaitSocket should come before the next try. No state is kept here: the handle is the plain file
 * descriptor, and its holder ends it with CloseSocket.
 */
#include "serial/network_socket.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace qd::net {

bool ResolveHost(const std::string& host, uint16_t port, std::vector<SocketAddress>* out, std::string* why)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        // EAI_SYSTEM only says that the cause is in errno; the other codes have their own texts in
        // gai_strerror.
        if (why)
            *why = rc == EAI_SYSTEM ? std::generic_category().message(errno) : ::gai_strerror(rc);
        return false;
    }
    for (const addrinfo* a = found; a; a = a->ai_next) {
        SocketAddress s;
        const auto* p = reinterpret_cast<const uint8_t*>(a->ai_addr);
        // Copied whole, since freeaddrinfo releases the list; the length differs between IPv4 and
        // IPv6 and later goes to connect as it is.
        s.bytes.assign(p, p + a->ai_addrlen);
        out->push_back(std::move(s));
    }
    ::freeaddrinfo(found);
    return !out->empty();
}

SocketHandle StartConnect(const SocketAddress& address, int* code)
{
    const auto* sa = reinterpret_cast<const sockaddr*>(address.bytes.data());
    const int fd = ::socket(sa->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        *code = errno;
        return NO_SOCKET;
    }
    // Each write goes out at once: the protocol's pauses between a page's
    // parts must reach the line as pauses.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
#ifdef SO_NOSIGPIPE
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
    // EINPROGRESS is the usual answer of a non-blocking connect. After EINTR the connect also goes
    // on by itself, so both keep the socket and leave the outcome to FinishConnect.
    if (::connect(fd, sa, static_cast<socklen_t>(address.bytes.size())) != 0 && errno != EINPROGRESS &&
        errno != EINTR) {
        *code = errno;
        ::close(fd);
        return NO_SOCKET;
    }
    return fd;
}

int FinishConnect(SocketHandle s, uint32_t ms, int* code)
{
    pollfd p{static_cast<int>(s), POLLOUT, 0};
    const int r = ::poll(&p, 1, static_cast<int>(ms));
    if (r == 0 || (r < 0 && errno == EINTR))
        return 0;
    if (r < 0) {
        *code = errno;
        return -1;
    }
    // Poll reports a refused connect as ready too, so readiness alone proves nothing: SO_ERROR
    // holds the connect's real result, 0 when it succeeded.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(static_cast<int>(s), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    if (error != 0) {
        *code = error;
        return -1;
    }
    return 1;
}

ConnectFailure ClassifyConnectError(int code)
{
    switch (code) {
    case 0: return ConnectFailure::None;
    case ECONNREFUSED: return ConnectFailure::Refused;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
    case ETIMEDOUT: return ConnectFailure::Unreachable;
    default: return ConnectFailure::Other;
    }
}

long SendSome(SocketHandle s, const uint8_t* data, size_t n)
{
    for (;;) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE
        // and by default end the process; this way it is an EPIPE, returned as -1.
        const ssize_t r = ::send(static_cast<int>(s), data, n, MSG_NOSIGNAL);
        if (r >= 0)
            return static_cast<long>(r);
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

long RecvSome(SocketHandle s, uint8_t* buffer, size_t n)
{
    for (;;) {
        const ssize_t r = ::recv(static_cast<int>(s), buffer, n, 0);
        if (r > 0)
            return static_cast<long>(r);
        if (r == 0)
            return -1; // the peer closed
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

int WaitSocket(SocketHandle s, bool forWriting, uint32_t ms)
{
    pollfd p{static_cast<int>(s), static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
    const int r = ::poll(&p, 1, static_cast<int>(ms));
    if (r < 0)
        return errno == EINTR ? 0 : -1;
    // An error or hang-up counts as ready as well; the send or receive that follows then reports
    // it.
    return r > 0 ? 1 : 0;
}

void CloseSocket(SocketHandle s)
{
    if (s != NO_SOCKET)
        ::close(static_cast<int>(s));
}

std::string SocketErrorText(int code) { return std::generic_category().message(code); }

} // namespace qd::net
