// The few socket calls a network serial port makes, one file per platform
// (network_socket_posix.cpp, network_socket_win32.cpp). Every socket is
// non-blocking with TCP_NODELAY; every wait has a limit in milliseconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qd::net {

using SocketHandle = intptr_t;
inline constexpr SocketHandle NO_SOCKET = -1;

struct SocketAddress {
    std::vector<uint8_t> bytes; // a sockaddr of the family's size
};

// Why a call failed, in the platform's own codes.
enum class ConnectFailure { None, Refused, Unreachable, Other };

// Resolves `host` (a name or a numeric address) for TCP to `port`. Blocks
// as the system's resolver does: the caller bounds it (network_port.cpp
// resolves on a thread of its own). False with the resolver's words.
bool ResolveHost(const std::string& host, uint16_t port, std::vector<SocketAddress>* out, std::string* why);

// A non-blocking TCP socket with TCP_NODELAY whose connect to `address` has
// begun; NO_SOCKET with `*code` set when not even that worked.
SocketHandle StartConnect(const SocketAddress& address, int* code);
// Waits up to `ms` for the connect to end: 1 connected, 0 not yet, -1
// failed with `*code`.
int FinishConnect(SocketHandle s, uint32_t ms, int* code);
ConnectFailure ClassifyConnectError(int code);

// Bytes handed to the system (> 0); 0 when it has no room now; -1 when the
// connection has failed.
long SendSome(SocketHandle s, const uint8_t* data, size_t n);
// Bytes received (> 0); 0 when none are there now; -1 when the peer has
// closed the connection or it failed.
long RecvSome(SocketHandle s, uint8_t* buffer, size_t n);
// Waits up to `ms` for the socket to be readable (or writable): 1 ready
// (which a closed connection is too), 0 not within the time, -1 failed.
// A signal may end the wait early (0).
int WaitSocket(SocketHandle s, bool forWriting, uint32_t ms);
void CloseSocket(SocketHandle s);

// The system's words for a socket error code.
std::string SocketErrorText(int code);

} // namespace qd::net
