#include "serial/network_port.h"

#include "core/strings.h"
#include "serial/telnet_codec.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace qd {

namespace {

constexpr const char* RFC2217_PREFIX = "rfc2217://";
constexpr const char* TCP_PREFIX = "tcp://";
// Every wait of a network port looks at its stop request this often.
constexpr uint32_t SLICE_MS = 50;
// A line that has gone rests a waiting caller this long, as a hung-up local
// port does, so that its loop does not spin until its time limit.
constexpr uint32_t GONE_REST_MS = 10;
// Received bytes held for reading at most: beyond that they wait in the
// system's buffers, as on a local port whose queue is full.
constexpr size_t HELD_LIMIT = 32768;
constexpr size_t RECEIVE_CHUNK = 4096;

bool HostCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

bool Ipv6Character(char c)
{
    return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' || c == '.';
}

// "HOST:PORT" as it is shown, IPv6 in brackets.
std::string Endpoint(const NetworkPortName& n)
{
    const std::string host = n.host.find(':') != std::string::npos ? "[" + n.host + "]" : n.host;
    return host + ":" + std::to_string(n.port);
}

bool StopAsked(const std::function<bool()>& stop) { return stop && stop(); }

class NetworkSerialDevice : public SerialDevice {
public:
    NetworkSerialDevice(net::SocketHandle s, NetworkPortName::Kind kind, uint32_t baud)
        : m_Socket(s), m_Telnet(kind == NetworkPortName::Kind::Rfc2217), m_Baud(baud)
    {
    }
    ~NetworkSerialDevice() override { Close(); }

    bool Write(const uint8_t* data, size_t n) override
    {
        if (m_Gone || m_Socket == net::NO_SOCKET)
            return false;
        if (!m_Telnet)
            return SendAll(data, n, WriteTimeLimitMs(n, m_Baud));
        m_Out.clear();
        telnet::EscapeData(data, n, m_Out);
        return SendAll(m_Out.data(), m_Out.size(), WriteTimeLimitMs(m_Out.size(), m_Baud));
    }

    void SetWriteStop(std::function<bool()> stop) override { m_Stop = std::move(stop); }

    uint32_t BytesWaiting() override
    {
        Pump();
        return static_cast<uint32_t>(Held());
    }

    size_t Read(void* buffer, size_t n) override
    {
        if (Held() == 0)
            Pump();
        const size_t take = std::min(n, Held());
        std::copy_n(m_In.begin() + static_cast<ptrdiff_t>(m_InPos), take, static_cast<uint8_t*>(buffer));
        m_InPos += take;
        if (m_InPos == m_In.size()) {
            m_In.clear();
            m_InPos = 0;
        }
        return take;
    }

    void WaitReadable(Clock& clock, uint32_t deadline) override
    {
        if (Held() > 0)
            return;
        Pump();
        if (Held() > 0)
            return;
        const int32_t ahead = static_cast<int32_t>(deadline - clock.TickCount());
        if (ahead <= 0)
            return;
        if (m_Gone || m_Socket == net::NO_SOCKET) {
            clock.SleepUntil(clock.TickCount() + std::min<uint32_t>(static_cast<uint32_t>(ahead), GONE_REST_MS));
            return;
        }
        // Asleep on the socket: a signal, data, a closed connection or the
        // deadline ends it. Telnet's own bytes alone end it with nothing to
        // read; the caller asks again.
        if (net::WaitSocket(m_Socket, false, static_cast<uint32_t>(ahead)) > 0)
            Pump();
    }

    bool PurgeInput() override
    {
        Pump();
        m_In.clear();
        m_InPos = 0;
        if (m_Gone || m_Socket == net::NO_SOCKET)
            return false;
        if (m_Telnet) {
            // What the server still holds from the line goes too; its answer
            // is not waited for (some servers never give one).
            m_Out.clear();
            m_Codec.ComPortCommand(telnet::PURGE_DATA, {telnet::PURGE_RECEIVE}, m_Out);
            return SendAll(m_Out.data(), m_Out.size(), WRITE_MARGIN_MS);
        }
        return true;
    }

    void Close() override
    {
        if (m_Socket == net::NO_SOCKET)
            return;
        if (m_Telnet && !m_Gone) {
            m_Out.clear();
            m_Codec.ComPortCommand(telnet::SET_CONTROL, {telnet::CONTROL_DTR_OFF}, m_Out);
            m_Codec.ComPortCommand(telnet::SET_CONTROL, {telnet::CONTROL_RTS_OFF}, m_Out);
            SendAll(m_Out.data(), m_Out.size(), WRITE_MARGIN_MS);
        }
        net::CloseSocket(m_Socket);
        m_Socket = net::NO_SOCKET;
    }

    // Every byte written has been handed to the connection by the time a
    // write returns; what the server does with it is beyond what the line
    // can tell. What can be told is whether the connection still stands.
    bool Drain(uint32_t) override { return !m_Gone && m_Socket != net::NO_SOCKET && !StopAsked(m_Stop); }

    // A closed or failed connection shows on the next look at the socket;
    // what it brings meanwhile is kept for reading.
    bool LineSound() override
    {
        Pump();
        return !m_Gone && m_Socket != net::NO_SOCKET;
    }

    bool Gone() const override { return m_Gone; }

    // The opening: the offers and the line settings (RFC 2217), then a short
    // wait for their answers (or for a raw server's banner to end); whatever
    // arrives meanwhile is no answer of the unit and is dropped. False when
    // the connection fails or closes meanwhile, or at `stop`.
    bool Begin(const DcbRecord& dcb, const std::function<bool()>& stop, bool* stopped)
    {
        Clock& clock = SystemClock();
        uint32_t waitMs = NETWORK_BANNER_WAIT_MS;
        if (m_Telnet) {
            waitMs = NETWORK_SETTINGS_WAIT_MS;
            m_Out.clear();
            m_Codec.Offers(m_Out);
            for (const auto& [command, value] : LineSettings(dcb))
                m_Codec.ComPortCommand(command, value, m_Out);
            if (!SendAll(m_Out.data(), m_Out.size(), WRITE_MARGIN_MS))
                return false;
        }
        const uint32_t start = clock.TickCount();
        for (;;) {
            Pump();
            if (m_Gone)
                return false;
            if (StopAsked(stop)) {
                *stopped = true;
                return false;
            }
            const uint32_t elapsed = clock.TickCount() - start;
            if (elapsed >= waitMs || (m_Telnet && m_Codec.Unanswered() == 0))
                break;
            net::WaitSocket(m_Socket, false, std::min(waitMs - elapsed, SLICE_MS));
        }
        m_In.clear();
        m_InPos = 0;
        return true;
    }

private:
    using Setting = std::pair<uint8_t, std::vector<uint8_t>>;

    // The line as a local port opens it: speed, size, parity, stop bits,
    // flow control, DTR and RTS; then both of the server's buffers purged.
    static std::vector<Setting> LineSettings(const DcbRecord& dcb)
    {
        const uint32_t baud = dcb.BaudRate;
        std::vector<Setting> s;
        s.push_back({telnet::SET_BAUDRATE,
                     {uint8_t(baud >> 24), uint8_t(baud >> 16), uint8_t(baud >> 8), uint8_t(baud)}});
        s.push_back({telnet::SET_DATASIZE, {dcb.ByteSize >= 5 && dcb.ByteSize <= 8 ? dcb.ByteSize : uint8_t(8)}});
        s.push_back({telnet::SET_PARITY, {uint8_t(dcb.Parity <= 4 ? dcb.Parity + 1 : 1)}});
        s.push_back({telnet::SET_STOPSIZE, {uint8_t(dcb.StopBits == 2 ? 2 : dcb.StopBits == 1 ? 3 : 1)}});
        const uint8_t flow = dcb.fOutxCtsFlow ? telnet::CONTROL_HARDWARE
                             : dcb.fOutX      ? telnet::CONTROL_XON_XOFF
                                              : telnet::CONTROL_NO_FLOW;
        s.push_back({telnet::SET_CONTROL, {flow}});
        s.push_back({telnet::SET_CONTROL,
                     {dcb.fDtrControl == DTR_CONTROL_ENABLE_VALUE ? telnet::CONTROL_DTR_ON : telnet::CONTROL_DTR_OFF}});
        s.push_back({telnet::SET_CONTROL,
                     {dcb.fRtsControl == RTS_CONTROL_ENABLE_VALUE ? telnet::CONTROL_RTS_ON : telnet::CONTROL_RTS_OFF}});
        s.push_back({telnet::PURGE_DATA, {telnet::PURGE_BOTH}});
        return s;
    }

    size_t Held() const { return m_In.size() - m_InPos; }

    // Every byte to the system within `limitMs`, waiting for room in slices
    // that look at the stop request. False on a failed connection (which
    // has then gone), at the limit, or at the stop request.
    bool SendAll(const uint8_t* data, size_t n, uint32_t limitMs)
    {
        if (m_Gone || m_Socket == net::NO_SOCKET)
            return false;
        Clock& clock = SystemClock();
        const uint32_t deadline = clock.TickCount() + limitMs;
        size_t done = 0;
        while (done < n) {
            const long r = net::SendSome(m_Socket, data + done, n - done);
            if (r > 0) {
                done += static_cast<size_t>(r);
                continue;
            }
            if (r < 0) {
                m_Gone = true;
                return false;
            }
            const uint32_t now = clock.TickCount();
            if (DeadlineReached(now, deadline) || StopAsked(m_Stop))
                return false;
            if (net::WaitSocket(m_Socket, true, std::min(deadline - now, SLICE_MS)) < 0) {
                m_Gone = true;
                return false;
            }
        }
        return true;
    }

    // Takes what has arrived, without waiting: the data for reading, the
    // telnet requests answered at once. A closed connection has gone.
    void Pump()
    {
        if (m_Gone || m_Socket == net::NO_SOCKET)
            return;
        uint8_t chunk[RECEIVE_CHUNK];
        while (Held() < HELD_LIMIT) {
            const long r = net::RecvSome(m_Socket, chunk, sizeof chunk);
            if (r < 0) {
                m_Gone = true;
                break;
            }
            if (r == 0)
                break;
            // What has been read goes, so that a line read a byte at a time
            // while it keeps sending never grows the buffer.
            if (m_InPos > 0 && (m_InPos == m_In.size() || m_InPos >= RECEIVE_CHUNK)) {
                m_In.erase(m_In.begin(), m_In.begin() + static_cast<ptrdiff_t>(m_InPos));
                m_InPos = 0;
            }
            if (m_Telnet)
                m_Codec.Feed(chunk, static_cast<size_t>(r), m_In, m_Replies);
            else
                m_In.insert(m_In.end(), chunk, chunk + r);
            if (static_cast<size_t>(r) < sizeof chunk)
                break;
        }
        if (!m_Replies.empty()) {
            std::vector<uint8_t> replies;
            replies.swap(m_Replies);
            SendAll(replies.data(), replies.size(), WRITE_MARGIN_MS);
        }
    }

    net::SocketHandle m_Socket;
    bool m_Telnet;
    uint32_t m_Baud;
    bool m_Gone = false;
    telnet::Codec m_Codec;
    std::vector<uint8_t> m_In;
    size_t m_InPos = 0;
    std::vector<uint8_t> m_Out;
    std::vector<uint8_t> m_Replies;
    std::function<bool()> m_Stop;
};

// The resolver's answer, shared with its thread: a resolver that takes
// longer than the connect's limit is left to finish on its own.
struct Resolution {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool ok = false;
    std::vector<net::SocketAddress> addresses;
    std::string why;
};

OpenError NetworkError(const std::string& name, int code, std::string detail)
{
    OpenError e;
    e.kind = OpenError::Kind::Network;
    e.systemCode = code;
    e.device = name;
    e.detail = std::move(detail);
    return e;
}

OpenError StoppedError(const std::string& name, const std::string& at)
{
    OpenError e = NetworkError(name, 0, "The connection to " + at + " was interrupted.");
    e.stopped = true;
    return e;
}

std::string LimitSeconds() { return std::to_string(NETWORK_CONNECT_LIMIT_MS / 1000) + " seconds"; }

} // namespace

bool IsNetworkPortName(const std::string& name)
{
    return StartsWithIgnoreCase(name, RFC2217_PREFIX) || StartsWithIgnoreCase(name, TCP_PREFIX);
}

bool ParseNetworkPortName(const std::string& name, NetworkPortName* out, std::string* why)
{
    auto fail = [why](const char* text) {
        if (why)
            *why = text;
        return false;
    };
    NetworkPortName n;
    std::string rest;
    if (StartsWithIgnoreCase(name, RFC2217_PREFIX)) {
        rest = name.substr(std::char_traits<char>::length(RFC2217_PREFIX));
    } else if (StartsWithIgnoreCase(name, TCP_PREFIX)) {
        n.kind = NetworkPortName::Kind::RawTcp;
        rest = name.substr(std::char_traits<char>::length(TCP_PREFIX));
    } else {
        return fail("a network port is given as rfc2217://HOST:PORT or tcp://HOST:PORT");
    }
    size_t colon;
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
            return fail("an IPv6 address is given in brackets, followed by :PORT");
        n.host = rest.substr(1, close - 1);
        if (n.host.empty() || !std::all_of(n.host.begin(), n.host.end(), Ipv6Character))
            return fail("the address in brackets is no IPv6 address");
        colon = close + 1;
    } else {
        colon = rest.rfind(':');
        if (colon == std::string::npos)
            return fail("the port number is missing (HOST:PORT)");
        n.host = rest.substr(0, colon);
        if (n.host.empty())
            return fail("the host is missing (HOST:PORT)");
        if (!std::all_of(n.host.begin(), n.host.end(), HostCharacter))
            return fail("a host name holds only letters, digits, '.', '-' and '_'");
    }
    const std::string digits = rest.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), [](char c) {
            return c >= '0' && c <= '9';
        }))
        return fail("the port is a number from 1 to 65535");
    const unsigned long port = std::stoul(digits);
    if (port < 1 || port > 65535)
        return fail("the port is a number from 1 to 65535");
    n.port = static_cast<uint16_t>(port);
    if (out)
        *out = n;
    return true;
}

std::unique_ptr<SerialDevice> OpenNetworkDeviceOn(net::SocketHandle socket, NetworkPortName::Kind kind,
                                                  const std::string& name, const DcbRecord& dcb, OpenError* error,
                                                  const std::function<bool()>& stop)
{
    OpenError local;
    OpenError& err = error ? *error : local;
    err = OpenError{};
    err.device = name;
    auto device = std::make_unique<NetworkSerialDevice>(socket, kind, dcb.BaudRate);
    bool stopped = false;
    if (device->Begin(dcb, stop, &stopped))
        return device;
    device->Close();
    NetworkPortName n;
    const std::string at = ParseNetworkPortName(name, &n, nullptr) ? Endpoint(n) : name;
    err = stopped ? StoppedError(name, at)
                  : NetworkError(name, 0,
                                 at + " closed the connection at once. The server may have no serial device for this "
                                      "port, or another client may be using it.");
    return nullptr;
}

std::unique_ptr<SerialDevice> OpenNetworkPort(const std::string& name, const DcbRecord& dcb, OpenError* error,
                                              const std::function<bool()>& stop)
{
    OpenError local;
    OpenError& err = error ? *error : local;
    err = OpenError{};
    err.device = name;
    NetworkPortName n;
    std::string why;
    if (!ParseNetworkPortName(name, &n, &why)) {
        err = NetworkError(name, 0, "This is no network port name: " + why + ".");
        return nullptr;
    }
    const std::string at = Endpoint(n);
    Clock& clock = SystemClock();
    const uint32_t start = clock.TickCount();
    auto elapsed = [&] { return clock.TickCount() - start; };

    // The name is resolved once, on a thread of its own so that a slow
    // resolver is bounded by the connect's limit and by the stop request.
    auto resolution = std::make_shared<Resolution>();
    std::thread([resolution, host = n.host, port = n.port] {
        std::vector<net::SocketAddress> addresses;
        std::string reason;
        const bool ok = net::ResolveHost(host, port, &addresses, &reason);
        std::lock_guard<std::mutex> lock(resolution->mutex);
        resolution->ok = ok;
        resolution->addresses = std::move(addresses);
        resolution->why = std::move(reason);
        resolution->finished = true;
        resolution->done.notify_all();
    }).detach();
    {
        std::unique_lock<std::mutex> lock(resolution->mutex);
        while (!resolution->finished) {
            if (StopAsked(stop)) {
                err = StoppedError(name, at);
                return nullptr;
            }
            if (elapsed() >= NETWORK_CONNECT_LIMIT_MS) {
                err = NetworkError(name, 0, "The name " + n.host + " was not resolved within " + LimitSeconds() + ".");
                return nullptr;
            }
            resolution->done.wait_for(lock, std::chrono::milliseconds(SLICE_MS));
        }
        if (!resolution->ok) {
            err = NetworkError(name, 0, "The host " + n.host + " was not found (" + resolution->why + ").");
            return nullptr;
        }
    }

    int lastCode = 0;
    for (const net::SocketAddress& address : resolution->addresses) {
        int code = 0;
        net::SocketHandle s = net::StartConnect(address, &code);
        while (s != net::NO_SOCKET) {
            if (StopAsked(stop)) {
                net::CloseSocket(s);
                err = StoppedError(name, at);
                return nullptr;
            }
            if (elapsed() >= NETWORK_CONNECT_LIMIT_MS) {
                net::CloseSocket(s);
                err = NetworkError(name, 0,
                                   at + " did not accept the connection within " + LimitSeconds() +
                                       ". Check the address, the network and that the server is running.");
                return nullptr;
            }
            const int r = net::FinishConnect(s, std::min(NETWORK_CONNECT_LIMIT_MS - elapsed(), SLICE_MS), &code);
            if (r > 0)
                return OpenNetworkDeviceOn(s, n.kind, name, dcb, &err, stop);
            if (r < 0) {
                net::CloseSocket(s);
                s = net::NO_SOCKET;
            }
        }
        lastCode = code;
    }
    const std::string words = net::SocketErrorText(lastCode);
    switch (net::ClassifyConnectError(lastCode)) {
    case net::ConnectFailure::Refused:
        err = NetworkError(name, lastCode,
                           at + " refused the connection: nothing listens on that port. Check the port number and "
                                "that the serial device server is running.");
        break;
    case net::ConnectFailure::Unreachable:
        err = NetworkError(name, lastCode, at + " cannot be reached (" + words + "). Check the address and the network.");
        break;
    default:
        err = NetworkError(name, lastCode, "The connection to " + at + " failed (" + words + ").");
        break;
    }
    return nullptr;
}

std::unique_ptr<SerialDevice> NetworkSerialFactory::Open(int port, const DcbRecord& dcb, OpenError* error)
{
    return OpenNamedWithStop(m_Name, port, dcb, error, {});
}

std::unique_ptr<SerialDevice> NetworkSerialFactory::OpenNamed(const std::string& device, int port,
                                                               const DcbRecord& dcb, OpenError* error)
{
    return OpenNamedWithStop(device, port, dcb, error, {});
}

std::unique_ptr<SerialDevice> NetworkSerialFactory::OpenNamedWithStop(const std::string& device, int,
                                                                       const DcbRecord& dcb, OpenError* error,
                                                                       const std::function<bool()>& stop)
{
    if (!IsNetworkPortName(device)) {
        OpenError local;
        OpenError& err = error ? *error : local;
        err = OpenError{};
        err.kind = OpenError::Kind::NotFound;
        err.device = device;
        return nullptr;
    }
    return OpenNetworkPort(device, dcb, error, stop);
}

} // namespace qd
