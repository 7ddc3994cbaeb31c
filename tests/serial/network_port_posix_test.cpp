// The network serial device on one end of a socket pair, the test playing
// the server on the other: the opening exchange, the escaping both ways, the
// answers to the server's requests, the purge that is never answered, a
// connection that drops; and the names, and a refused connect on the
// loopback.
#include "serial/crs232.h"
#include "serial/network_port.h"
#include "serial/serial_posix.h"
#include "serial/telnet_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace qd {
namespace {

using namespace qd::telnet;
using Bytes = std::vector<uint8_t>;

// Bound on data crossing the pair; no assertion depends on it.
constexpr int CROSSING_LIMIT_MS = 3000;

bool Contains(const Bytes& hay, const Bytes& needle)
{
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

Bytes Sub(Bytes body)
{
    Bytes b = {IAC, SB, OPT_COM_PORT};
    b.insert(b.end(), body.begin(), body.end());
    b.push_back(IAC);
    b.push_back(SE);
    return b;
}

struct Pair {
    int device = -1; // handed to the device, which closes it
    int server = -1;
    Pair()
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) == 0) {
            device = fds[0];
            server = fds[1];
        }
    }
    ~Pair()
    {
        if (server >= 0)
            ::close(server);
    }
    void Send(const Bytes& b) const { ASSERT_EQ(::send(server, b.data(), b.size(), 0), static_cast<ssize_t>(b.size())); }
    void Send(const std::string& s) const { Send(Bytes(s.begin(), s.end())); }
    // What the server has received within `ms` (all of it once `want` bytes
    // are there).
    Bytes Receive(size_t want = 1, int ms = CROSSING_LIMIT_MS) const
    {
        Bytes got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (got.size() < want && std::chrono::steady_clock::now() < end) {
            pollfd p{server, POLLIN, 0};
            ::poll(&p, 1, 20);
            uint8_t buffer[4096];
            const ssize_t r = ::recv(server, buffer, sizeof buffer, 0);
            if (r > 0)
                got.insert(got.end(), buffer, buffer + r);
            if (r == 0)
                break;
        }
        return got;
    }
    // Everything that arrives within `ms`.
    Bytes Drain(int ms = 100) const { return Receive(SIZE_MAX, ms); }
};

DcbRecord LineSettings() { return MakeDcb(57600, 'N', 8, 1); }

// The server's answers to the whole opening but the purge, as ser2net
// versions that never acknowledge a purge give them.
Bytes AnswersButPurge()
{
    Bytes b;
    for (const Bytes& s : std::vector<Bytes>{{101, 0x00, 0x00, 0xE1, 0x00}, {102, 8}, {103, 1}, {104, 1}, {105, 1},
                                             {105, 8}, {105, 11}}) {
        const Bytes sub = Sub(s);
        b.insert(b.end(), sub.begin(), sub.end());
    }
    return b;
}

std::unique_ptr<SerialDevice> OpenOn(Pair& pair, NetworkPortName::Kind kind, OpenError* error = nullptr,
                                     std::function<bool()> stop = {})
{
    const int fd = pair.device;
    pair.device = -1;
    return OpenNetworkDeviceOn(fd, kind, "rfc2217://127.0.0.1:4001", LineSettings(), error, std::move(stop));
}

// Reads what the device has within the crossing limit.
Bytes ReadFromDevice(SerialDevice& d, size_t want)
{
    Bytes got;
    Clock& clock = SystemClock();
    const uint32_t end = clock.TickCount() + CROSSING_LIMIT_MS;
    while (got.size() < want && !DeadlineReached(clock.TickCount(), end)) {
        d.WaitReadable(clock, clock.TickCount() + 50);
        uint8_t buffer[64];
        const size_t n = d.Read(buffer, std::min(sizeof buffer, want - got.size()));
        got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

TEST(NetworkPort, Rfc2217OpeningSetsTheLineAsALocalPortAndPurges)
{
    Pair pair;
    pair.Send(AnswersButPurge());
    pair.Send(Sub({112, PURGE_BOTH}));
    auto device = OpenOn(pair, NetworkPortName::Kind::Rfc2217);
    ASSERT_TRUE(device);
    const Bytes opening = pair.Drain();
    const std::vector<Bytes> expected = {
        {IAC, WILL, OPT_COM_PORT},
        {IAC, WILL, OPT_BINARY},
        {IAC, DO, OPT_BINARY},
        {IAC, WILL, OPT_SGA},
        {IAC, DO, OPT_SGA},
        Sub({SET_BAUDRATE, 0x00, 0x00, 0xE1, 0x00}), // 57600
        Sub({SET_DATASIZE, 8}),
        Sub({SET_PARITY, 1}),  // none
        Sub({SET_STOPSIZE, 1}), // one
        Sub({SET_CONTROL, CONTROL_NO_FLOW}),
        Sub({SET_CONTROL, CONTROL_DTR_ON}),
        Sub({SET_CONTROL, CONTROL_RTS_ON}),
        Sub({PURGE_DATA, PURGE_BOTH}),
    };
    for (const Bytes& e : expected)
        EXPECT_TRUE(Contains(opening, e)) << "missing a part of the opening, byte " << int(e[1]) << " " << int(e[3]);
}

// A purge that is never answered holds the open up only briefly; the
// banner and whatever else came during the opening is not read as the unit's.
TEST(NetworkPort, AnUnansweredPurgeWaitsBrieflyAndABannerIsDropped)
{
    Pair pair;
    pair.Send("ser2net port 4001 on /dev/ttyUSB0\r\n");
    pair.Send(AnswersButPurge());
    const auto start = std::chrono::steady_clock::now();
    OpenError error;
    auto device = OpenOn(pair, NetworkPortName::Kind::Rfc2217, &error);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(device) << error.detail;
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_EQ(device->BytesWaiting(), 0u);
    pair.Send(Bytes{'x', IAC, IAC, 'y'});
    EXPECT_EQ(ReadFromDevice(*device, 3), (Bytes{'x', 0xFF, 'y'}));
    EXPECT_FALSE(device->Gone());
}

TEST(NetworkPort, Rfc2217EscapesFfBothWaysAndAnswersRequestsCutAnywhere)
{
    Pair pair;
    pair.Send(AnswersButPurge());
    auto device = OpenOn(pair, NetworkPortName::Kind::Rfc2217);
    ASSERT_TRUE(device);
    pair.Drain();

    // A page's bytes and the end command, each 0xFF doubled on the wire.
    const Bytes data = {0x01, 0xFF, 0x0D, 0x00};
    ASSERT_TRUE(device->Write(data.data(), data.size()));
    EXPECT_EQ(pair.Receive(5), (Bytes{0x01, 0xFF, 0xFF, 0x0D, 0x00}));
    const Bytes end = {0xFF, 0xFF};
    ASSERT_TRUE(device->Write(end.data(), end.size()));
    EXPECT_EQ(pair.Receive(4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));

    // From the server, sequences cut across reads: a doubled 0xFF and an
    // option request, each split in two.
    pair.Send(Bytes{'a', IAC});
    EXPECT_EQ(ReadFromDevice(*device, 1), Bytes{'a'});
    pair.Send(Bytes{IAC, 'b', IAC, WILL});
    EXPECT_EQ(ReadFromDevice(*device, 2), (Bytes{0xFF, 'b'}));
    pair.Send(Bytes{OPT_ECHO, 'c'});
    EXPECT_EQ(ReadFromDevice(*device, 1), Bytes{'c'});
    EXPECT_EQ(pair.Receive(3), (Bytes{IAC, DONT, OPT_ECHO}));
}

TEST(NetworkPort, RawTcpSendsNoTelnetAndPassesFfAsItIs)
{
    Pair pair;
    pair.Send("banner\r\n");
    auto device = OpenOn(pair, NetworkPortName::Kind::RawTcp);
    ASSERT_TRUE(device);
    EXPECT_TRUE(pair.Drain().empty()); // no negotiation
    EXPECT_EQ(device->BytesWaiting(), 0u);
    const Bytes data = {0xFF, 0xFF, 0x21};
    ASSERT_TRUE(device->Write(data.data(), data.size()));
    EXPECT_EQ(pair.Receive(3), data);
    pair.Send(Bytes{0xFF, IAC, WILL, OPT_ECHO});
    EXPECT_EQ(ReadFromDevice(*device, 4), (Bytes{0xFF, IAC, WILL, OPT_ECHO}));
    device->Close();
    EXPECT_TRUE(pair.Drain().empty()); // no modem lines to clear
}

TEST(NetworkPort, PurgeDropsWhatArrivedAndAsksTheServerToo)
{
    Pair pair;
    pair.Send(AnswersButPurge());
    auto device = OpenOn(pair, NetworkPortName::Kind::Rfc2217);
    ASSERT_TRUE(device);
    pair.Drain();
    pair.Send(Bytes{'j', 'u', 'n', 'k'});
    for (int i = 0; i < 100 && device->BytesWaiting() < 4; ++i)
        ::usleep(10000);
    ASSERT_EQ(device->BytesWaiting(), 4u);
    EXPECT_TRUE(device->PurgeInput());
    EXPECT_EQ(device->BytesWaiting(), 0u);
    EXPECT_EQ(pair.Receive(7), Sub({PURGE_DATA, PURGE_RECEIVE}));
}

TEST(NetworkPort, CloseClearsDtrThenRts)
{
    Pair pair;
    pair.Send(AnswersButPurge());
    auto device = OpenOn(pair, NetworkPortName::Kind::Rfc2217);
    ASSERT_TRUE(device);
    pair.Drain();
    device->Close();
    Bytes want = Sub({SET_CONTROL, CONTROL_DTR_OFF});
    const Bytes rts = Sub({SET_CONTROL, CONTROL_RTS_OFF});
    want.insert(want.end(), rts.begin(), rts.end());
    EXPECT_EQ(pair.Receive(want.size()), want);
    // The device has let go of its end: the server sees the close.
    uint8_t b;
    for (int i = 0; i < 100; ++i) {
        if (::recv(pair.server, &b, 1, 0) == 0)
            return;
        ::usleep(10000);
    }
    ADD_FAILURE() << "the socket was not closed";
}

// The server goes (ser2net stopped, or a second client took the port over):
// the device has gone, writes fail, and a wait on it rests instead of
// spinning.
TEST(NetworkPort, ADroppedConnectionIsAGoneLine)
{
    for (auto kind : {NetworkPortName::Kind::Rfc2217, NetworkPortName::Kind::RawTcp}) {
        Pair pair;
        pair.Send(AnswersButPurge());
        auto device = OpenOn(pair, kind);
        ASSERT_TRUE(device);
        ::close(pair.server);
        pair.server = -1;
        Clock& clock = SystemClock();
        for (int i = 0; i < 100 && !device->Gone(); ++i)
            device->WaitReadable(clock, clock.TickCount() + 50);
        EXPECT_TRUE(device->Gone());
        const uint8_t poll = 0xC0;
        EXPECT_FALSE(device->Write(&poll, 1));
        int waits = 0;
        const uint32_t end = clock.TickCount() + 100;
        while (!DeadlineReached(clock.TickCount(), end)) {
            device->WaitReadable(clock, end);
            ++waits;
        }
        EXPECT_LT(waits, 50) << "a wait on a gone line spins";
    }
}

TEST(NetworkPort, AServerThatClosesDuringTheOpeningIsAFailedOpen)
{
    Pair pair;
    pair.Send("Device open failure\r\n");
    ::shutdown(pair.server, SHUT_RDWR);
    OpenError error;
    EXPECT_FALSE(OpenOn(pair, NetworkPortName::Kind::RawTcp, &error));
    EXPECT_EQ(error.kind, OpenError::Kind::Network);
    EXPECT_EQ(error.detail, "127.0.0.1:4001 closed the connection at once. The server may have no serial device for "
                            "this port, or another client may be using it.");
}

TEST(NetworkPort, TheStopRequestEndsTheOpeningWait)
{
    Pair pair;
    OpenError error;
    EXPECT_FALSE(OpenOn(pair, NetworkPortName::Kind::Rfc2217, &error, [] { return true; }));
    EXPECT_EQ(error.kind, OpenError::Kind::Network);
    EXPECT_EQ(error.detail, "The connection to 127.0.0.1:4001 was interrupted.");
}

TEST(NetworkPort, NamesAreParsedOrRefusedWithTheReason)
{
    const struct {
        const char* name;
        bool ok;
        NetworkPortName::Kind kind;
        const char* host;
        uint16_t port;
        const char* why;
    } cases[] = {
        {"rfc2217://127.0.0.1:4001", true, NetworkPortName::Kind::Rfc2217, "127.0.0.1", 4001, ""},
        {"RFC2217://serial-server.example:2217", true, NetworkPortName::Kind::Rfc2217, "serial-server.example", 2217, ""},
        {"tcp://host_1:65535", true, NetworkPortName::Kind::RawTcp, "host_1", 65535, ""},
        {"tcp://[::1]:23", true, NetworkPortName::Kind::RawTcp, "::1", 23, ""},
        {"tcp://127.0.0.1", false, {}, "", 0, "the port number is missing (HOST:PORT)"},
        {"tcp://:4000", false, {}, "", 0, "the host is missing (HOST:PORT)"},
        {"tcp://host:0", false, {}, "", 0, "the port is a number from 1 to 65535"},
        {"tcp://host:65536", false, {}, "", 0, "the port is a number from 1 to 65535"},
        {"tcp://host:40x", false, {}, "", 0, "the port is a number from 1 to 65535"},
        {"tcp://host name:40", false, {}, "", 0, "a host name holds only letters, digits, '.', '-' and '_'"},
        {"tcp://ho\x1bst:40", false, {}, "", 0, "a host name holds only letters, digits, '.', '-' and '_'"},
        {"tcp://[::1:23", false, {}, "", 0, "an IPv6 address is given in brackets, followed by :PORT"},
        {"tcp://[zz]:23", false, {}, "", 0, "the address in brackets is no IPv6 address"},
        {"/dev/ttyUSB0", false, {}, "", 0, "a network port is given as rfc2217://HOST:PORT or tcp://HOST:PORT"},
    };
    for (const auto& c : cases) {
        NetworkPortName n;
        std::string why;
        EXPECT_EQ(ParseNetworkPortName(c.name, &n, &why), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(n.kind, c.kind) << c.name;
            EXPECT_EQ(n.host, c.host) << c.name;
            EXPECT_EQ(n.port, c.port) << c.name;
        } else {
            EXPECT_EQ(why, c.why) << c.name;
        }
    }
    EXPECT_TRUE(IsNetworkPortName("Tcp://x"));
    EXPECT_FALSE(IsNetworkPortName("COM5"));
    EXPECT_FALSE(IsNetworkPortName("/dev/tcp/host/1"));
}

// A port on the loopback that nothing listens on: the open fails at once
// and says so; the platform's factory opens network names itself.
TEST(NetworkPort, ARefusedConnectIsANetworkOpenFailure)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length), 0);
    ::close(s); // bound once, listened on never: the port refuses
    const std::string port = std::to_string(ntohs(a.sin_port));
    CRS232 line;
    ASSERT_FALSE(line.OpenNamed("tcp://127.0.0.1:" + port, 0, 57600, 'N', 8, 1));
    EXPECT_EQ(line.LastOpenError().kind, OpenError::Kind::Network);
    EXPECT_EQ(line.LastOpenError().detail, "127.0.0.1:" + port +
                                               " refused the connection: nothing listens on that port. Check the port "
                                               "number and that the serial device server is running.");
}

// A listening server that never answers the opening (no COM-PORT-OPTION
// support at all): the port opens after the brief wait, through CRS232.
TEST(NetworkPort, ASilentServerOnTheLoopbackStillOpens)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(s, 1), 0);
    ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length), 0);
    CRS232 line;
    ASSERT_TRUE(line.OpenNamed("rfc2217://127.0.0.1:" + std::to_string(ntohs(a.sin_port)), 0, 57600, 'N', 8, 1))
        << line.LastOpenError().detail;
    const int peer = ::accept(s, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    EXPECT_TRUE(line.WriteByte(0xC0));
    EXPECT_FALSE(line.IsGone());
    ::close(peer);
    ::close(s);
}

// The Linux dialog opens its ports by number: a slot whose device is a
// network port's name opens that network port.
TEST(NetworkPort, ANumberedSlotNamingANetworkPortOpensIt)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(s, 1), 0);
    ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length), 0);
    const std::string name = "tcp://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    PosixSerialFactory factory([&name](int port) { return port == 19 ? name : std::string(); });
    CRS232 line(&factory);
    ASSERT_TRUE(line.Open(19, 57600, 'N', 8, 1)) << line.LastOpenError().detail;
    const int peer = ::accept(s, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    const uint8_t b = 0xFF;
    ASSERT_TRUE(line.WriteByte(b));
    uint8_t got = 0;
    pollfd p{peer, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, CROSSING_LIMIT_MS), 1);
    EXPECT_EQ(::recv(peer, &got, 1, 0), 1);
    EXPECT_EQ(got, 0xFF); // raw: as it is
    line.Close();
    ::close(peer);
    ::close(s);
}

} // namespace
} // namespace qd
