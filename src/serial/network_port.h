// A serial line behind a network serial device server (ser2net and its
// like), opened by name wherever a port name is taken:
//   rfc2217://HOST:PORT  telnet with the COM-PORT-OPTION: the line is set
//                        to the updater's settings, DTR and RTS as a local
//                        port sets them, the server's buffers purged;
//   tcp://HOST:PORT      a raw TCP socket: the line settings are the server's.
// The device behaves as a local port does: reads never wait, writes and
// waits have the same time limits, and a connection that drops (or that a
// second client takes over) is a port that has gone.
#pragma once

#include "serial/network_socket.h"
#include "serial/serial_device.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qd {

struct NetworkPortName {
    enum class Kind { Rfc2217, RawTcp };
    Kind kind = Kind::Rfc2217;
    std::string host; // a name, an IPv4 address, or an IPv6 address without its brackets
    uint16_t port = 0;
};

// Whether `name` is given as a network port ("rfc2217://" or "tcp://",
// any case), well formed or not.
bool IsNetworkPortName(const std::string& name);

// The parts of a network port name; false with the reason (a sentence
// without the name) when it is not one that can be opened. Host names hold
// only letters, digits, '.', '-' and '_' (IPv6 in brackets: hex digits,
// ':' and '.'), so a name is safe to show as it stands.
bool ParseNetworkPortName(const std::string& name, NetworkPortName* out, std::string* why);

// The time limits of a network port. The connect's limit covers the name's
// resolution too.
inline constexpr uint32_t NETWORK_CONNECT_LIMIT_MS = 5000;
// How long the open waits for the server's answers to the line settings
// (RFC 2217) or for a banner to end (raw): some servers never answer some of
// them (a purge, the modem lines), and the update goes on without.
inline constexpr uint32_t NETWORK_SETTINGS_WAIT_MS = 300;
inline constexpr uint32_t NETWORK_BANNER_WAIT_MS = 100;

// Opens the network port `name` with the line settings of `dcb`. `stop`
// (Ctrl-C), asked at least every 50 ms while the open waits, ends it with
// failure and `error->stopped` set. Null with `error` filled (kind Network, its `detail` the reason in
// a sentence) when it cannot be opened.
std::unique_ptr<SerialDevice> OpenNetworkPort(const std::string& name, const DcbRecord& dcb, OpenError* error,
                                              const std::function<bool()>& stop = {});

// The device on a socket already connected (tests: one end of a socket
// pair), after the same opening exchange as OpenNetworkPort. Null with
// `error` filled when the connection fails during it; the socket is then
// closed.
std::unique_ptr<SerialDevice> OpenNetworkDeviceOn(net::SocketHandle socket, NetworkPortName::Kind kind,
                                                  const std::string& name, const DcbRecord& dcb, OpenError* error,
                                                  const std::function<bool()>& stop = {});

// A factory for network port names only (the others fail as not found):
// the station's ports on a platform whose own factory opens only numbers.
class NetworkSerialFactory : public SerialDeviceFactory {
public:
    explicit NetworkSerialFactory(std::string name) : m_Name(std::move(name)) {}
    std::unique_ptr<SerialDevice> Open(int port, const DcbRecord& dcb, OpenError* error) override;
    std::unique_ptr<SerialDevice> OpenNamed(const std::string& device, int port, const DcbRecord& dcb,
                                            OpenError* error) override;
    std::unique_ptr<SerialDevice> OpenNamedWithStop(const std::string& device, int port, const DcbRecord& dcb,
                                                    OpenError* error, const std::function<bool()>& stop) override;

private:
    std::string m_Name;
};

} // namespace qd
