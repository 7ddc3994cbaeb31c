#include "serial/telnet_codec.h"

#include <algorithm>

namespace qd::telnet {

namespace {

// The options this side performs (WILL) and asks the server to perform (DO).
bool LocalAccepted(uint8_t option) { return option == OPT_BINARY || option == OPT_SGA || option == OPT_COM_PORT; }
bool RemoteAccepted(uint8_t option) { return option == OPT_BINARY || option == OPT_SGA; }

void Put3(std::vector<uint8_t>& out, uint8_t verb, uint8_t option)
{
    out.push_back(IAC);
    out.push_back(verb);
    out.push_back(option);
}

} // namespace

void EscapeData(const uint8_t* data, size_t n, std::vector<uint8_t>& out)
{
    out.reserve(out.size() + n + 8);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(data[i]);
        if (data[i] == IAC)
            out.push_back(IAC);
    }
}

void Codec::Offers(std::vector<uint8_t>& out)
{
    for (uint8_t option : {OPT_COM_PORT, OPT_BINARY, OPT_SGA}) {
        m_LocalOffered[option] = true;
        Put3(out, WILL, option);
    }
    for (uint8_t option : {OPT_BINARY, OPT_SGA}) {
        m_RemoteOffered[option] = true;
        Put3(out, DO, option);
    }
}

void Codec::ComPortCommand(uint8_t command, const std::vector<uint8_t>& value, std::vector<uint8_t>& out)
{
    out.push_back(IAC);
    out.push_back(SB);
    out.push_back(OPT_COM_PORT);
    out.push_back(command);
    EscapeData(value.data(), value.size(), out);
    out.push_back(IAC);
    out.push_back(SE);
    m_Pending.push_back({command, command == SET_CONTROL && !value.empty() ? value[0] : uint8_t(0)});
}

void Codec::Feed(const uint8_t* in, size_t n, std::vector<uint8_t>& data, std::vector<uint8_t>& replies)
{
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = in[i];
        switch (m_State) {
        case State::Data:
            if (b == IAC)
                m_State = State::Iac;
            else
                data.push_back(b);
            break;
        case State::Iac:
            if (b == IAC) {
                data.push_back(IAC);
                m_State = State::Data;
            } else if (b >= WILL && b <= DONT) {
                m_Verb = b;
                m_State = State::Option;
            } else if (b == SB) {
                m_Sub.clear();
                m_SubOverflow = false;
                m_State = State::Sub;
            } else {
                m_State = State::Data; // NOP, GA, AYT and the like: nothing to do
            }
            break;
        case State::Option:
            OnOption(m_Verb, b, replies);
            m_State = State::Data;
            break;
        case State::Sub:
            if (b == IAC) {
                m_State = State::SubIac;
            } else if (m_Sub.size() < MAX_SUB) {
                m_Sub.push_back(b);
            } else {
                m_SubOverflow = true;
            }
            break;
        case State::SubIac:
            if (b == IAC) {
                if (m_Sub.size() < MAX_SUB)
                    m_Sub.push_back(IAC);
                m_State = State::Sub;
            } else {
                // SE ends it; any other command ends it too, as the peer
                // broke the subnegotiation off, and is taken as a command.
                if (!m_SubOverflow)
                    OnSubnegotiation();
                if (b == SE) {
                    m_State = State::Data;
                } else {
                    m_State = State::Iac;
                    --i; // this byte again, after an IAC
                }
            }
            break;
        }
    }
}

void Codec::OnOption(uint8_t verb, uint8_t option, std::vector<uint8_t>& replies)
{
    // Each side's state changes at most once per request, and a request for
    // the state already in force gets no answer: no negotiation loops.
    switch (verb) {
    case DO:
        if (!LocalAccepted(option)) {
            Put3(replies, WONT, option);
        } else if (!m_LocalOn[option]) {
            m_LocalOn[option] = true;
            if (!m_LocalOffered[option])
                Put3(replies, WILL, option);
        }
        break;
    case DONT:
        if (option == OPT_COM_PORT)
            m_ComPortRefused = true;
        if (m_LocalOn[option]) {
            m_LocalOn[option] = false;
            Put3(replies, WONT, option);
        }
        m_LocalOffered[option] = false;
        break;
    case WILL:
        if (!RemoteAccepted(option)) {
            Put3(replies, DONT, option);
        } else if (!m_RemoteOn[option]) {
            m_RemoteOn[option] = true;
            if (!m_RemoteOffered[option])
                Put3(replies, DO, option);
        }
        break;
    case WONT:
        if (m_RemoteOn[option]) {
            m_RemoteOn[option] = false;
            Put3(replies, DONT, option);
        }
        m_RemoteOffered[option] = false;
        break;
    default:
        break;
    }
}

void Codec::OnSubnegotiation()
{
    if (m_Sub.size() < 2 || m_Sub[0] != OPT_COM_PORT || m_Sub[1] < SERVER_OFFSET)
        return;
    const uint8_t command = static_cast<uint8_t>(m_Sub[1] - SERVER_OFFSET);
    const uint8_t value = m_Sub.size() > 2 ? m_Sub[2] : 0;
    // The first command still awaiting an answer of this kind; SET-CONTROL's
    // by its value too (a server answers a question about flow control with
    // the setting it has).
    auto it = std::find_if(m_Pending.begin(), m_Pending.end(), [&](const Pending& p) {
        return p.command == command && (command != SET_CONTROL || p.value == value);
    });
    if (it == m_Pending.end() && command == SET_CONTROL)
        it = std::find_if(m_Pending.begin(), m_Pending.end(), [&](const Pending& p) { return p.command == command; });
    if (it != m_Pending.end())
        m_Pending.erase(it);
}

} // namespace qd::telnet
