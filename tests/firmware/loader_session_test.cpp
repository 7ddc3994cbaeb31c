// The ready poll's reading rules, on a scripted line.
#include "firmware/loader_session.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace {

class ScriptedLink : public qd::LoaderLink {
public:
    std::deque<uint8_t> incoming;
    std::vector<uint8_t> written;
    bool endless = false; // a babbling unit: there is always more
    uint32_t reads = 0;

    void WriteByte(uint8_t v) override { written.push_back(v); }
    void WriteBytes(const uint8_t* d, int n) override { written.insert(written.end(), d, d + n); }
    void WriteString(const char* t) override
    {
        while (*t)
            written.push_back(static_cast<uint8_t>(*t++));
    }
    uint32_t BytesWaiting() override { return endless ? 1000 : static_cast<uint32_t>(incoming.size()); }
    unsigned ReadBytes(void* buffer, unsigned count) override
    {
        ++reads;
        if (endless) {
            *static_cast<uint8_t*>(buffer) = 0x55;
            return 1;
        }
        if (incoming.empty() || count == 0)
            return 0;
        *static_cast<uint8_t*>(buffer) = incoming.front();
        incoming.pop_front();
        return 1;
    }
    void PurgeInput() override { incoming.clear(); }
};

struct PollCase {
    const char* name;
    std::vector<uint8_t> incoming;
    bool found;
    std::vector<uint8_t> left;
};

class ReadyPollTest : public ::testing::TestWithParam<PollCase> {};

TEST_P(ReadyPollTest, ReadsUpToTheReadyByteAndAlwaysPolls)
{
    const PollCase& c = GetParam();
    ScriptedLink link;
    link.incoming.assign(c.incoming.begin(), c.incoming.end());
    EXPECT_EQ(qd::ReadyPollTick(link), c.found);
    EXPECT_EQ(std::vector<uint8_t>(link.incoming.begin(), link.incoming.end()), c.left);
    EXPECT_EQ(link.written, std::vector<uint8_t>{0xC0});
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadyPollTest,
                         ::testing::Values(PollCase{"Nothing", {}, false, {}},
                                           PollCase{"OnlyJunk", {0x00, 0x55, 0xC0}, false, {}},
                                           PollCase{"ReadyAlone", {0xD0}, true, {}},
                                           PollCase{"JunkThenReadyThenMore", {0x00, 0xD0, 0x21, 0xD0}, true, {0x21, 0xD0}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadyPoll, BabblingUnitDoesNotHoldTheTick)
{
    ScriptedLink link;
    link.endless = true;
    EXPECT_FALSE(qd::ReadyPollTick(link));
    EXPECT_EQ(link.reads, qd::READY_POLL_READ_LIMIT);
    EXPECT_EQ(link.written, std::vector<uint8_t>{0xC0});
}

} // namespace

namespace {

// A unit that sends junk without end, one byte a millisecond.
class BabblingLink : public ScriptedLink {
public:
    explicit BabblingLink(qd::VirtualClock& clock) : m_Clock(clock) { endless = true; }
    unsigned ReadBytes(void* buffer, unsigned count) override
    {
        m_Clock.Advance(1);
        return ScriptedLink::ReadBytes(buffer, count);
    }

private:
    qd::VirtualClock& m_Clock;
};

TEST(LoaderSession, BabbleInsteadOfAnIdentificationEndsAtTheTimeLimit)
{
    qd::VirtualClock clock(5000);
    BabblingLink link(clock);
    qd::LoaderSession session(link, clock);
    const qd::TransferResult r = session.Identify();
    EXPECT_EQ(r.outcome, qd::TransferOutcome::NoResponse);
    // Settle pause, the pause after the query, then the reply's limit.
    EXPECT_GE(clock.TickCount() - 5000, 100u + 20u + 3000u);
    EXPECT_LT(clock.TickCount() - 5000, 100u + 20u + 3000u + 5u);
}

TEST(LoaderSession, RefusesImagesItCannotSendWithoutWritingAByte)
{
    qd::VirtualClock clock;
    ScriptedLink link;
    qd::LoaderSession session(link, clock);
    EXPECT_EQ(session.SendPages(std::vector<uint8_t>(256 * 256, 0xFF)).outcome, qd::TransferOutcome::ImageTooLarge);
    EXPECT_EQ(session.SendPages({}).outcome, qd::TransferOutcome::EmptyImage);
    EXPECT_EQ(session.SendPages(std::vector<uint8_t>(300, 0xFF)).outcome, qd::TransferOutcome::EmptyImage);
    EXPECT_TRUE(link.written.empty());
}

// Every outcome has its sentence: a failure the dialog or qd-update does not
// expect still reaches the user as a sentence about the unit, never as a
// null text.
TEST(LoaderSession, EveryOutcomeHasAFailureSentence)
{
    using qd::TransferOutcome;
    const std::pair<TransferOutcome, const char*> cases[] = {
        {TransferOutcome::Success, ""},
        {TransferOutcome::NoResponse, "No response from the "},
        {TransferOutcome::InvalidVersionResponse, "Invalid version response from the "},
        {TransferOutcome::NoReadyResponse, "No ready response from the "},
        {TransferOutcome::InvalidReadyResponse, "Invalid ready response from the "},
        {TransferOutcome::ImageTooLarge, "Firmware image too large for the boot loader of the "},
        {TransferOutcome::EmptyImage, "Empty firmware image for the "},
    };
    for (const auto& [outcome, sentence] : cases) {
        const char* got = qd::FailureSentenceOf(outcome);
        ASSERT_NE(got, nullptr) << static_cast<int>(outcome);
        EXPECT_STREQ(got, sentence) << static_cast<int>(outcome);
    }
}

} // namespace
