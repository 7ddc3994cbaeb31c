// The network port over Winsock against a server of the test's own on the
// loopback: a raw port's bytes both ways, an RFC 2217 port's escaping and a
// dropped connection, a refused port.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "serial/crs232.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A listening socket on 127.0.0.1 and the one client it accepts.
struct LoopbackServer {
    SOCKET listener = INVALID_SOCKET;
    SOCKET peer = INVALID_SOCKET;
    int port = 0;

    // Binds to a port the system picks and keeps its number in `port` for the client to connect
    // to. With `listen` false the socket is closed once the number is known, which leaves a
    // loopback port that refuses a connect.
    explicit LoopbackServer(bool listen = true)
    {
        WSADATA data{};
        WSAStartup(MAKEWORD(2, 2), &data);
        listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // `sin_port` is still zero from the initialiser, which asks the system for a free port;
        // getsockname then reads back the one it chose.
        bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        int length = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
        if (listen)
            ::listen(listener, 1);
        else
            Drop(listener);
    }
    ~LoopbackServer()
    {
        Drop(peer);
        Drop(listener);
    }
    // Takes the socket by reference and resets it, so a test can drop `peer` early and the
    // destructor's own call then does nothing.
    static void Drop(SOCKET& s)
    {
        if (s != INVALID_SOCKET)
            closesocket(s);
        s = INVALID_SOCKET;
    }
    // Blocks until a client connects, so the tests run it on a thread of its own while the main
    // thread opens the port.
    bool Accept()
    {
        peer = accept(listener, nullptr, nullptr);
        return peer != INVALID_SOCKET;
    }
    void Send(const Bytes& b) { send(peer, reinterpret_cast<const char*>(b.data()), static_cast<int>(b.size()), 0); }
    // At least `want` bytes, or what came within three seconds.
    Bytes Receive(size_t want)
    {
        Bytes got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (got.size() < want && std::chrono::steady_clock::now() < end) {
            WSAPOLLFD p{peer, POLLRDNORM, 0};
            // The short poll lets the loop look at the deadline again; recv would block on a quiet
            // connection, so it is reached only once the poll reports something.
            if (WSAPoll(&p, 1, 50) <= 0)
                continue;
            char buffer[512];
            const int r = recv(peer, buffer, sizeof buffer, 0);
            // Zero means the peer has closed: what came before it is still returned.
            if (r <= 0)
                break;
            got.insert(got.end(), buffer, buffer + r);
        }
        return got;
    }
};

// Gathers bytes until `want` have come or three seconds have passed. A read takes up to 64 bytes
// whatever `want` is, so surplus bytes show up in the result and fail an exact comparison.
Bytes ReadLine(qd::CRS232& line, size_t want)
{
    Bytes got;
    qd::Clock& clock = qd::SystemClock();
    const uint32_t end = clock.TickCount() + 3000;
    while (got.size() < want && !qd::DeadlineReached(clock.TickCount(), end)) {
        line.WaitForBytes(clock, clock.TickCount() + 50);
        uint8_t buffer[64];
        const unsigned n = line.ReadBytes(buffer, static_cast<unsigned>(sizeof buffer));
        got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

std::string Name(const char* scheme, int port) { return std::string(scheme) + "://127.0.0.1:" + std::to_string(port); }

TEST(NetworkPortWin32, RawPortCarriesBytesBothWaysUnchanged)
{
    LoopbackServer server;
    qd::CRS232 line;
    // The open waits briefly for a banner: the server accepts meanwhile.
    std::thread accepting([&] { server.Accept(); });
    ASSERT_TRUE(line.OpenNamed(Name("tcp", server.port), 0, 57600, 'N', 8, 1)) << line.LastOpenError().detail;
    // The thread writes `server.peer`, so it must have ended before this one reads it.
    accepting.join();
    ASSERT_NE(server.peer, INVALID_SOCKET);
    const Bytes out = {0xC0, 0xFF, 0xFF, 0x0D};
    ASSERT_TRUE(line.WriteBytes(out.data(), static_cast<int>(out.size())));
    EXPECT_EQ(server.Receive(out.size()), out);
    server.Send({0xD0, 0xFF, 0x21});
    EXPECT_EQ(ReadLine(line, 3), (Bytes{0xD0, 0xFF, 0x21}));
    LoopbackServer::Drop(server.peer);
    // The close reaches the device only through its waits, so up to 100 of them, each of at most
    // 50 ms, give it time to be noticed.
    for (int i = 0; i < 100 && !line.IsGone(); ++i)
        line.WaitForBytes(qd::SystemClock(), qd::SystemClock().TickCount() + 50);
    EXPECT_TRUE(line.IsGone());
    EXPECT_FALSE(line.WriteByte(0xC0));
}

TEST(NetworkPortWin32, Rfc2217PortDoublesFfBothWays)
{
    LoopbackServer server;
    qd::CRS232 line;
    std::thread accepting([&] { server.Accept(); });
    // The server never answers the settings: the open goes on after its wait.
    ASSERT_TRUE(line.OpenNamed(Name("rfc2217", server.port), 0, 57600, 'N', 8, 1)) << line.LastOpenError().detail;
    accepting.join();
    // SIZE_MAX is never reached, so this collects for the full three seconds and empties the
    // connection of the opening; the next Receive then sees just the escaped data.
    const Bytes opening = server.Receive(SIZE_MAX);
    ASSERT_GE(opening.size(), 3u);
    EXPECT_EQ(Bytes(opening.begin(), opening.begin() + 3), (Bytes{0xFF, 0xFB, 44})); // WILL COM-PORT-OPTION
    const Bytes end = {0xFF, 0xFF};
    ASSERT_TRUE(line.WriteBytes(end.data(), 2));
    EXPECT_EQ(server.Receive(4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    // Four bytes on the wire, three for the reader: the doubled 0xFF arrives as one.
    server.Send({'x', 0xFF, 0xFF, 'y'});
    EXPECT_EQ(ReadLine(line, 3), (Bytes{'x', 0xFF, 'y'}));
}

TEST(NetworkPortWin32, ARefusedPortIsANetworkOpenFailure)
{
    LoopbackServer server(false);
    qd::CRS232 line;
    ASSERT_FALSE(line.OpenNamed(Name("tcp", server.port), 0, 57600, 'N', 8, 1));
    EXPECT_EQ(line.LastOpenError().kind, qd::OpenError::Kind::Network);
    EXPECT_NE(line.LastOpenError().detail.find("refused the connection"), std::string::npos)
        << line.LastOpenError().detail;
}

} // namespace
