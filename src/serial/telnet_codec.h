// Telnet with the COM-PORT-OPTION (RFC 854, RFC 2217) as a network serial
// port speaks it: data with each 0xFF doubled both ways, the few options such
// a line needs (BINARY both ways, SUPPRESS-GO-AHEAD, COM-PORT-OPTION) and a
// refusal for every other, and the port's settings as subnegotiations whose
// answers are counted. Pure: bytes in, bytes out; the network device
// (network_port.cpp) carries them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qd::telnet {

inline constexpr uint8_t IAC = 255;
inline constexpr uint8_t DONT = 254;
inline constexpr uint8_t DO = 253;
inline constexpr uint8_t WONT = 252;
inline constexpr uint8_t WILL = 251;
inline constexpr uint8_t SB = 250;
inline constexpr uint8_t SE = 240;

inline constexpr uint8_t OPT_BINARY = 0;
inline constexpr uint8_t OPT_ECHO = 1;
inline constexpr uint8_t OPT_SGA = 3;
inline constexpr uint8_t OPT_COM_PORT = 44;

// COM-PORT-OPTION commands from the client; the server answers each with
// the same value under the command plus SERVER_OFFSET.
inline constexpr uint8_t SET_BAUDRATE = 1;
inline constexpr uint8_t SET_DATASIZE = 2;
inline constexpr uint8_t SET_PARITY = 3;
inline constexpr uint8_t SET_STOPSIZE = 4;
inline constexpr uint8_t SET_CONTROL = 5;
inline constexpr uint8_t PURGE_DATA = 12;
inline constexpr uint8_t SERVER_OFFSET = 100;

// Values of SET-CONTROL and PURGE-DATA.
inline constexpr uint8_t CONTROL_NO_FLOW = 1;
inline constexpr uint8_t CONTROL_XON_XOFF = 2;
inline constexpr uint8_t CONTROL_HARDWARE = 3;
inline constexpr uint8_t CONTROL_DTR_ON = 8;
inline constexpr uint8_t CONTROL_DTR_OFF = 9;
inline constexpr uint8_t CONTROL_RTS_ON = 11;
inline constexpr uint8_t CONTROL_RTS_OFF = 12;
inline constexpr uint8_t PURGE_RECEIVE = 1;
inline constexpr uint8_t PURGE_BOTH = 3;

// Appends `n` data bytes to `out`, each 0xFF as IAC IAC.
void EscapeData(const uint8_t* data, size_t n, std::vector<uint8_t>& out);

class Codec {
public:
    // Our offers: WILL and DO BINARY, WILL and DO SUPPRESS-GO-AHEAD, WILL
    // COM-PORT-OPTION. Sent once, first.
    void Offers(std::vector<uint8_t>& out);
    // IAC SB COM-PORT-OPTION command value IAC SE, the value escaped, and
    // remembered as awaiting its answer.
    void ComPortCommand(uint8_t command, const std::vector<uint8_t>& value, std::vector<uint8_t>& out);

    // Takes received bytes, in pieces cut anywhere: data bytes go to `data`,
    // answers to the server's option requests to `replies`.
    void Feed(const uint8_t* in, size_t n, std::vector<uint8_t>& data, std::vector<uint8_t>& replies);

    // COM-PORT-OPTION commands sent and not yet answered.
    size_t Unanswered() const { return m_Pending.size(); }
    // Whether the server has agreed to the COM-PORT-OPTION (DO), refused it
    // (DONT), or not said yet.
    bool ComPortRefused() const { return m_ComPortRefused; }

private:
    enum class State { Data, Iac, Option, Sub, SubIac };
    struct Pending {
        uint8_t command;
        uint8_t value; // SET-CONTROL's answers are told apart by value
    };

    void OnOption(uint8_t verb, uint8_t option, std::vector<uint8_t>& replies);
    void OnSubnegotiation();

    static constexpr size_t MAX_SUB = 64;

    State m_State = State::Data;
    uint8_t m_Verb = 0;
    std::vector<uint8_t> m_Sub;
    bool m_SubOverflow = false;
    // Per option we accept: offered by us, and in force.
    bool m_LocalOn[256] = {};
    bool m_RemoteOn[256] = {};
    bool m_LocalOffered[256] = {};
    bool m_RemoteOffered[256] = {};
    bool m_ComPortRefused = false;
    std::vector<Pending> m_Pending;
};

} // namespace qd::telnet
