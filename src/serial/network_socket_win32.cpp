// Winsock: the sockets library is started once, at the first network port.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "serial/network_socket.h"

#include <mutex>

namespace qd::net {

namespace {

// Runs WSAStartup on the first call, while other threads calling at that moment wait for it to
// end. The result is kept: after a failure each later call returns false without another try.
bool StartWinsock()
{
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        WSADATA data{};
        started = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return started;
}

// SOCKET is unsigned and SocketHandle signed, both of pointer size, so the cast keeps every bit;
// INVALID_SOCKET corresponds to NO_SOCKET (-1).
SOCKET Native(SocketHandle s) { return static_cast<SOCKET>(s); }

} // namespace

// Winsock must be running before getaddrinfo can work, so it is started here first. The addresses
// are appended to the list in the resolver's order.
bool ResolveHost(const std::string& host, uint16_t port, std::vector<SocketAddress>* out, std::string* why)
{
    if (!StartWinsock()) {
        if (why)
            *why = SocketErrorText(::WSAGetLastError());
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        // Here getaddrinfo returns Winsock error codes, so the text comes from the same function
        // as for socket errors.
        if (why)
            *why = SocketErrorText(rc);
        return false;
    }
    for (const addrinfo* a = found; a; a = a->ai_next) {
        SocketAddress s;
        const auto* p = reinterpret_cast<const uint8_t*>(a->ai_addr);
        // The address bytes are copied because freeaddrinfo releases the memory they lie in.
        s.bytes.assign(p, p + a->ai_addrlen);
        out->push_back(std::move(s));
    }
    ::freeaddrinfo(found);
    return !out->empty();
}

SocketHandle StartConnect(const SocketAddress& address, int* code)
{
    if (!StartWinsock()) {
        *code = ::WSAGetLastError();
        return NO_SOCKET;
    }
    const auto* sa = reinterpret_cast<const sockaddr*>(address.bytes.data());
    const SOCKET s = ::socket(sa->sa_family, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        *code = ::WSAGetLastError();
        return NO_SOCKET;
    }
    // Set before the connect: on a blocking socket, connect would hold the caller until the system
    // gave up, whatever limit FinishConnect is given.
    u_long nonBlocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
    // Each write goes out at once: the protocol's pauses must survive.
    BOOL one = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    if (::connect(s, sa, static_cast<int>(address.bytes.size())) != 0) {
        // Read at once and kept, as closesocket below may replace the last error. WSAEWOULDBLOCK
        // is the normal answer here: the connect is under way and FinishConnect learns how it
        // ends.
        const int e = ::WSAGetLastError();
        if (e != WSAEWOULDBLOCK && e != WSAEINPROGRESS) {
            *code = e;
            ::closesocket(s);
            return NO_SOCKET;
        }
    }
    return static_cast<SocketHandle>(s);
}

int FinishConnect(SocketHandle s, uint32_t ms, int* code)
{
    WSAPOLLFD p{Native(s), POLLOUT, 0};
    const int r = ::WSAPoll(&p, 1, static_cast<INT>(ms));
    if (r == 0)
        return 0;
    if (r < 0) {
        *code = ::WSAGetLastError();
        return -1;
    }
    // A ready socket may be one whose connect failed, so the result is read from SO_ERROR.
    int error = 0;
    int length = sizeof error;
    if (::getsockopt(Native(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
        error = ::WSAGetLastError();
    // When the poll shows an error or hang-up but SO_ERROR is 0, a code is still needed: it is
    // taken as refused, which keeps the socket from being returned as connected and makes
    // ClassifyConnectError give Refused.
    if (error == 0 && (p.revents & (POLLERR | POLLHUP)))
        error = WSAECONNREFUSED;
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
    case WSAECONNREFUSED: return ConnectFailure::Refused;
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
    case WSAENETDOWN:
    case WSAEHOSTDOWN:
    case WSAETIMEDOUT: return ConnectFailure::Unreachable;
    default: return ConnectFailure::Other;
    }
}

long SendSome(SocketHandle s, const uint8_t* data, size_t n)
{
    const int r = ::send(Native(s), reinterpret_cast<const char*>(data), static_cast<int>(n), 0);
    if (r >= 0)
        return r;
    // Only a full send buffer is worth another try after WaitSocket; any other error ends the
    // connection for the caller.
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

long RecvSome(SocketHandle s, uint8_t* buffer, size_t n)
{
    const int r = ::recv(Native(s), reinterpret_cast<char*>(buffer), static_cast<int>(n), 0);
    if (r > 0)
        return r;
    // A receive of 0 bytes is the peer's orderly close. Asking for 0 bytes would look the same, so
    // n must be greater than 0.
    if (r == 0)
        return -1; // the peer closed
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

int WaitSocket(SocketHandle s, bool forWriting, uint32_t ms)
{
    // POLLRDNORM asks for ordinary data only. Errors and hang-ups are reported without being asked
    // for and also give 1, so the next send or receive finds them.
    WSAPOLLFD p{Native(s), static_cast<SHORT>(forWriting ? POLLOUT : POLLRDNORM), 0};
    const int r = ::WSAPoll(&p, 1, static_cast<INT>(ms));
    if (r < 0)
        return -1;
    return r > 0 ? 1 : 0;
}

void CloseSocket(SocketHandle s)
{
    if (s != NO_SOCKET)
        ::closesocket(Native(s));
}

std::string SocketErrorText(int code)
{
    char buffer[512] = {};
    // The inserts are ignored because no arguments are passed for the %1 that some system messages
    // contain. On failure n is 0 and the text stays empty.
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                     static_cast<DWORD>(code), 0, buffer, sizeof buffer, nullptr);
    std::string text(buffer, n);
    // System messages end in a full stop and a line break; without them the words fit inside a
    // caller's sentence. A code the system has no text for, say 12345, becomes "error 12345".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text.empty() ? "error " + std::to_string(code) : text;
}

} // namespace qd::net
