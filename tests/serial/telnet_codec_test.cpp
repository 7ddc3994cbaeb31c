// The telnet/RFC 2217 codec on its own: escaping both ways, sequences cut
// anywhere between reads, the answers to the server's option requests, and
// the counting of the COM-PORT-OPTION answers.
#include "serial/telnet_codec.h"

#include <gtest/gtest.h>

#include <vector>

namespace qd::telnet {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(TelnetCodec, DataIsEscapedWithEachFfDoubled)
{
    const struct {
        Bytes in;
        Bytes out;
    } cases[] = {
        {{}, {}},
        {{0x01}, {0x01}},
        {{0xFF}, {0xFF, 0xFF}},
        // the end command
        {{0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}},
        {{0x00, 0xFF, 0x0D, 0xF0}, {0x00, 0xFF, 0xFF, 0x0D, 0xF0}},
    };
    for (const auto& c : cases) {
        Bytes out;
        EscapeData(c.in.data(), c.in.size(), out);
        EXPECT_EQ(out, c.out);
    }
}

// A stream of data, doubled 0xFF, an option request and a subnegotiation
// answer: whatever the cut between two reads (and byte by byte), the data,
// the replies and the answers counted are the same.
TEST(TelnetCodec, SequencesCutBetweenReadsDecodeAlike)
{
    const Bytes stream = {'a', IAC, IAC, 'b', IAC, WILL, OPT_ECHO, 'c', IAC, SB, OPT_COM_PORT,
                          SET_BAUDRATE + SERVER_OFFSET, 0x00, 0x00, 0xE1, 0x00, IAC, SE, IAC, IAC, IAC, IAC, 'd'};
    const Bytes wantData = {'a', 0xFF, 'b', 'c', 0xFF, 0xFF, 'd'};
    const Bytes wantReplies = {IAC, DONT, OPT_ECHO};
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        Codec codec;
        Bytes ignored;
        codec.ComPortCommand(SET_BAUDRATE, {0x00, 0x00, 0xE1, 0x00}, ignored);
        Bytes data, replies;
        codec.Feed(stream.data(), cut, data, replies);
        codec.Feed(stream.data() + cut, stream.size() - cut, data, replies);
        EXPECT_EQ(data, wantData) << "cut at " << cut;
        EXPECT_EQ(replies, wantReplies) << "cut at " << cut;
        EXPECT_EQ(codec.Unanswered(), 0u) << "cut at " << cut;
    }
    Codec codec;
    Bytes data, replies;
    for (uint8_t b : stream)
        codec.Feed(&b, 1, data, replies);
    EXPECT_EQ(data, wantData);
    EXPECT_EQ(replies, wantReplies);
}

TEST(TelnetCodec, OffersAreBinaryAndSgaBothWaysAndTheComPortOption)
{
    Codec codec;
    Bytes out;
    codec.Offers(out);
    const Bytes want = {IAC, WILL, OPT_COM_PORT, IAC, WILL, OPT_BINARY, IAC, WILL, OPT_SGA,
                        IAC, DO,   OPT_BINARY,   IAC, DO,   OPT_SGA};
    EXPECT_EQ(out, want);
}

// The server's requests after our offers, and what each gets back: an
// agreement to what was offered needs no answer, any other option is
// refused, and a request for the state in force gets none (no loops).
TEST(TelnetCodec, OptionRequestsGetMinimalAnswers)
{
    const uint8_t TERMINAL_TYPE = 24;
    const struct {
        const char* what;
        Bytes in;
        Bytes replies;
    } cases[] = {
        {"agreements to the offers", {IAC, DO, OPT_BINARY, IAC, WILL, OPT_BINARY, IAC, DO, OPT_SGA, IAC, WILL, OPT_SGA,
                                      IAC, DO, OPT_COM_PORT}, {}},
        {"the server offers to echo", {IAC, WILL, OPT_ECHO}, {IAC, DONT, OPT_ECHO}},
        {"the server asks for a terminal type", {IAC, DO, TERMINAL_TYPE}, {IAC, WONT, TERMINAL_TYPE}},
        {"a refusal of what was never on", {IAC, DONT, OPT_ECHO, IAC, WONT, OPT_ECHO}, {}},
        {"the same agreement twice", {IAC, WILL, OPT_SGA, IAC, WILL, OPT_SGA}, {}},
        {"an agreement withdrawn", {IAC, WILL, OPT_SGA, IAC, WONT, OPT_SGA}, {IAC, DONT, OPT_SGA}},
        {"our option switched off", {IAC, DO, OPT_BINARY, IAC, DONT, OPT_BINARY}, {IAC, WONT, OPT_BINARY}},
        {"commands without options", {IAC, 241, IAC, 249, IAC, 246}, {}},
    };
    for (const auto& c : cases) {
        Codec codec;
        Bytes offers, data, replies;
        codec.Offers(offers);
        codec.Feed(c.in.data(), c.in.size(), data, replies);
        EXPECT_EQ(replies, c.replies) << c.what;
        EXPECT_TRUE(data.empty()) << c.what;
    }
}

// A server that asks first (no offer of ours before) gets our agreement.
TEST(TelnetCodec, RequestsBeforeAnyOfferAreAgreedTo)
{
    Codec codec;
    const Bytes in = {IAC, DO, OPT_SGA, IAC, WILL, OPT_BINARY};
    Bytes data, replies;
    codec.Feed(in.data(), in.size(), data, replies);
    EXPECT_EQ(replies, (Bytes{IAC, WILL, OPT_SGA, IAC, DO, OPT_BINARY}));
}

TEST(TelnetCodec, ComPortCommandsAreFramedEscapedAndCountedUntilAnswered)
{
    Codec codec;
    Bytes out;
    codec.ComPortCommand(SET_BAUDRATE, {0x00, 0x00, 0xE1, 0x00}, out);
    EXPECT_EQ(out, (Bytes{IAC, SB, OPT_COM_PORT, SET_BAUDRATE, 0x00, 0x00, 0xE1, 0x00, IAC, SE}));
    out.clear();
    // A value holding 0xFF is escaped inside the subnegotiation too.
    codec.ComPortCommand(SET_BAUDRATE, {0x00, 0x00, 0xFF, 0xFF}, out);
    EXPECT_EQ(out, (Bytes{IAC, SB, OPT_COM_PORT, SET_BAUDRATE, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, IAC, SE}));
    codec.ComPortCommand(SET_CONTROL, {CONTROL_NO_FLOW}, out);
    codec.ComPortCommand(SET_CONTROL, {CONTROL_DTR_ON}, out);
    codec.ComPortCommand(PURGE_DATA, {PURGE_BOTH}, out);
    EXPECT_EQ(codec.Unanswered(), 5u);

    Bytes data, replies;
    auto answer = [&](Bytes sub) {
        Bytes in = {IAC, SB, OPT_COM_PORT};
        in.insert(in.end(), sub.begin(), sub.end());
        in.push_back(IAC);
        in.push_back(SE);
        codec.Feed(in.data(), in.size(), data, replies);
    };
    // DTR's answer first: SET-CONTROL answers are told apart by value.
    answer({SET_CONTROL + SERVER_OFFSET, CONTROL_DTR_ON});
    EXPECT_EQ(codec.Unanswered(), 4u);
    answer({SET_BAUDRATE + SERVER_OFFSET, 0x00, 0x00, 0xE1, 0x00});
    // The escaped value of the second baud rate's answer.
    answer({SET_BAUDRATE + SERVER_OFFSET, 0x00, 0x00, IAC, IAC, IAC, IAC});
    answer({SET_CONTROL + SERVER_OFFSET, CONTROL_NO_FLOW});
    EXPECT_EQ(codec.Unanswered(), 1u); // the purge, which some servers never answer
    // An answer to nothing asked changes nothing.
    answer({SET_PARITY + SERVER_OFFSET, 1});
    EXPECT_EQ(codec.Unanswered(), 1u);
    answer({PURGE_DATA + SERVER_OFFSET, PURGE_BOTH});
    EXPECT_EQ(codec.Unanswered(), 0u);
    EXPECT_TRUE(data.empty());
    EXPECT_TRUE(replies.empty());
}

// A subnegotiation broken off by another command ends there; the command
// counts, and the data after it flows.
TEST(TelnetCodec, BrokenSubnegotiationEndsAtTheNextCommand)
{
    Codec codec;
    Bytes offers;
    codec.Offers(offers);
    const Bytes in = {IAC, SB, OPT_COM_PORT, 107, 0x00, IAC, WILL, OPT_ECHO, 'x'};
    Bytes data, replies;
    codec.Feed(in.data(), in.size(), data, replies);
    EXPECT_EQ(data, Bytes{'x'});
    EXPECT_EQ(replies, (Bytes{IAC, DONT, OPT_ECHO}));
}

TEST(TelnetCodec, ARefusedComPortOptionIsKnown)
{
    Codec codec;
    Bytes offers, data, replies;
    codec.Offers(offers);
    EXPECT_FALSE(codec.ComPortRefused());
    const Bytes in = {IAC, DONT, OPT_COM_PORT};
    codec.Feed(in.data(), in.size(), data, replies);
    EXPECT_TRUE(codec.ComPortRefused());
}

} // namespace
} // namespace qd::telnet
