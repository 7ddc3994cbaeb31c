// The protocol's numbers, pinned once as literals. Everything else (the
// session, the dialog, the CLI, their tests, the boot loader) takes them from
// qd_protocol.h, so a slip there would pass every other test.
#include "firmware/page_image.h"
#include "firmware/protocol.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace qd {
namespace {

// A row sets a constant from the headers beside the literal it must equal. Both are held as
// uint64_t, so byte values, milliseconds, page counts and line settings can share one comparison.
struct ValueCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    // Some constants reach this through a cast. A negative one would wrap to a huge number and
    // fail the comparison rather than slip through.
    uint64_t value;
    uint64_t expected;
};

class ProtocolValues : public ::testing::TestWithParam<ValueCase> {};

// Runs once per row, so one wrong constant fails under its own name and does not hide the others.
TEST_P(ProtocolValues, AreTheAgreedOnes) { EXPECT_EQ(GetParam().value, GetParam().expected); }

// The closing lambda names each case after its row, as in
// Values/ProtocolValues.AreTheAgreedOnes/PollByte. Without it the cases would only be numbered. A
// new constant needs one more row and no new code.
INSTANTIATE_TEST_SUITE_P(
    Values, ProtocolValues,
    ::testing::Values(ValueCase{"PollByte", proto::LOADER_POLL_BYTE, 0xC0},
                      ValueCase{"ReadyByte", proto::LOADER_READY_BYTE, 0xD0},
                      ValueCase{"PollInterval", proto::POLL_INTERVAL_MS, 500},
                      ValueCase{"ReplyEnd", proto::REPLY_END, 0x0D},
                      ValueCase{"Ack", proto::ACK, 0x21},
                      ValueCase{"Resend", proto::RESEND, 0x40},
                      ValueCase{"EndByte", proto::END_BYTE, 0xFF},
                      ValueCase{"PageSize", proto::PAGE_SIZE, 256},
                      ValueCase{"MaxSendablePages", MAX_SENDABLE_PAGES, 255},
                      ValueCase{"MaxSendAttempts", static_cast<uint64_t>(proto::MAX_SEND_ATTEMPTS), 5},
                      ValueCase{"PortSettle", proto::PORT_SETTLE_MS, 200},
                      ValueCase{"PurgeSettle", proto::PURGE_SETTLE_MS, 100},
                      ValueCase{"PauseAfterQuery", proto::PAUSE_AFTER_QUERY_MS, 20},
                      ValueCase{"IdReplyTimeout", proto::ID_REPLY_TIMEOUT_MS, 3000},
                      ValueCase{"ReadyTimeout", proto::READY_TIMEOUT_MS, 2000},
                      ValueCase{"PauseAfterPageNumber", proto::PAUSE_AFTER_PAGE_NUMBER_MS, 20},
                      ValueCase{"PauseAfterPageData", proto::PAUSE_AFTER_PAGE_DATA_MS, 10},
                      ValueCase{"PauseAfterChecksum", proto::PAUSE_AFTER_CHECKSUM_MS, 20},
                      ValueCase{"PageAckTimeout", proto::PAGE_ACK_TIMEOUT_MS, 3000},
                      ValueCase{"PauseAfterEnd", proto::PAUSE_AFTER_END_MS, 20},
                      ValueCase{"LineBaud", static_cast<uint64_t>(proto::LINE_BAUD), 57600},
                      ValueCase{"LineDataBits", static_cast<uint64_t>(proto::LINE_DATA_BITS), 8},
                      ValueCase{"LineStopBits", static_cast<uint64_t>(proto::LINE_STOP_BITS), 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The texts need string comparison, so they stand outside the table. The reply is not simply the
// query without its first three characters: the query has "Ve4" and the reply "VE4".
TEST(ProtocolTexts, QueryReplyAndParity)
{
    EXPECT_STREQ(proto::ID_QUERY, "$%#Ve4/8-2.11-2560");
    EXPECT_STREQ(proto::ID_REPLY, "VE4/8-2.11-2560");
    // Counts the characters of the reply without the closing zero: 5 for "VE4/8", 5 for "-2.11"
    // and 5 for "-2560".
    EXPECT_EQ(proto::ID_REPLY_LENGTH, 15);
    EXPECT_EQ(proto::LINE_PARITY, 'N');
}

} // namespace
} // namespace qd
