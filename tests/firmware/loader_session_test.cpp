// The ready poll's reading rules, on a scripted line.
#include "firmware/loader_session.h"

#include "firmware/protocol.h"
#include "firmware/update_outcome.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <vector>

namespace {

class ScriptedLink : public qd::LoaderLink {
public:
    std::deque<uint8_t> incoming;
    std::vector<uint8_t> written;
    bool endless = false; // a babbling unit: there is always more
    uint32_t reads = 0;

    // Writes succeed until `writesLeft` (when set) is used up: a line that
    // stops taking bytes.
    std::optional<int> writesLeft;

    bool Took()
    {
        if (!writesLeft)
            return true;
        if (*writesLeft == 0)
            return false;
        --*writesLeft;
        return true;
    }
    bool WriteByte(uint8_t v) override
    {
        if (!Took())
            return false;
        written.push_back(v);
        return true;
    }
    bool WriteBytes(const uint8_t* d, int n) override
    {
        if (!Took())
            return false;
        written.insert(written.end(), d, d + n);
        return true;
    }
    bool WriteString(const char* t) override
    {
        if (!Took())
            return false;
        while (*t)
            written.push_back(static_cast<uint8_t>(*t++));
        return true;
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

    // The end command's confirmation: whether the driver's queue empties,
    // and the tick (if any) at which the line hangs up.
    bool drains = true;
    std::optional<uint32_t> hangUpAt;
    int drainCalls = 0;
    bool Drain() override
    {
        ++drainCalls;
        return drains;
    }
    qd::Clock* clock = nullptr; // for hangUpAt
    bool LineSound() override { return !hangUpAt || !qd::DeadlineReached(clock->TickCount(), *hangUpAt); }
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
    EXPECT_EQ(qd::ReadyPollTick(link), c.found ? qd::PollTick::Ready : qd::PollTick::Waiting);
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
    EXPECT_EQ(qd::ReadyPollTick(link), qd::PollTick::Waiting);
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

// A write the line does not take ends the exchange at once: before the end
// command as a failed write, at the end command as the start that was never
// asked for, however many pages went before. The pages' answers wait queued.
TEST(LoaderSession, AWriteTheLineDoesNotTakeEndsTheExchange)
{
    struct Case {
        int writesLeft;
        qd::TransferOutcome outcome;
        int pagesAccepted;
        size_t bytesOut;
    };
    const Case cases[] = {
        {0, qd::TransferOutcome::WriteFailed, 0, 0},         // page 0's number
        {2, qd::TransferOutcome::WriteFailed, 0, 2},         // page 0's data
        {3, qd::TransferOutcome::WriteFailed, 0, 258},       // page 0's checksum
        {7, qd::TransferOutcome::WriteFailed, 1, 517},       // page 1's checksum
        {8, qd::TransferOutcome::EndNotSent, 2, 518},        // the first 0xFF of the end
        {9, qd::TransferOutcome::EndNotSent, 2, 519},        // the second
        {10, qd::TransferOutcome::Success, 2, 520},
    };
    for (const Case& c : cases) {
        qd::VirtualClock clock(5000);
        ScriptedLink link;
        link.incoming = {qd::proto::ACK, qd::proto::ACK};
        link.writesLeft = c.writesLeft;
        qd::LoaderSession session(link, clock);
        const qd::TransferResult r = session.SendPages(std::vector<uint8_t>(512, 0x11));
        EXPECT_EQ(r.outcome, c.outcome) << c.writesLeft;
        EXPECT_EQ(r.pagesAccepted, c.pagesAccepted) << c.writesLeft;
        EXPECT_EQ(link.written.size(), c.bytesOut) << c.writesLeft;
        EXPECT_LT(clock.TickCount() - 5000, 200u) << "no answer is waited for after a failed write";
    }

    qd::VirtualClock clock(5000);
    ScriptedLink link;
    link.writesLeft = 0;
    qd::LoaderSession session(link, clock);
    EXPECT_EQ(session.Identify().outcome, qd::TransferOutcome::WriteFailed);
    EXPECT_LT(clock.TickCount() - 5000, 200u) << "no reply is waited for after the query failed";

    link.incoming = {0xD0};
    EXPECT_EQ(qd::ReadyPollTick(link), qd::PollTick::WriteFailed) << "a poll byte not taken ends the wait";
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
        {TransferOutcome::WriteFailed, "Unable to send data to the "},
        {TransferOutcome::EndNotSent, "Every page was written, but the unit was not told to start its firmware: the "
                                      "end command could not be sent to the "},
        // The dialog's boxes for these two are those of a failed port and of
        // a wrong answer; qd-update says more (update_outcome_test.cpp).
        {TransferOutcome::EndNotConfirmed, "Unable to send data to the "},
        {TransferOutcome::UnitRestarted, "Invalid ready response from the "},
    };
    for (const auto& [outcome, sentence] : cases) {
        const char* got = qd::FailureSentenceOf(outcome);
        ASSERT_NE(got, nullptr) << static_cast<int>(outcome);
        EXPECT_STREQ(got, sentence) << static_cast<int>(outcome);
    }
}

} // namespace

namespace {

// A line that can be slept on: bytes arrive at set ticks, and a wait moves
// the clock to the next arrival or to the deadline, as a real port wakes.
class SleepingLink : public ScriptedLink {
public:
    explicit SleepingLink(qd::VirtualClock& clock) : m_Clock(clock) {}
    std::multimap<uint32_t, uint8_t> arrivals;
    int waits = 0;
    int questions = 0;

    void Arrive(uint32_t tick, const std::vector<uint8_t>& bytes)
    {
        for (uint8_t b : bytes)
            arrivals.emplace(tick, b);
    }
    uint32_t BytesWaiting() override
    {
        ++questions;
        while (!arrivals.empty() && qd::DeadlineReached(m_Clock.TickCount(), arrivals.begin()->first)) {
            incoming.push_back(arrivals.begin()->second);
            arrivals.erase(arrivals.begin());
        }
        return ScriptedLink::BytesWaiting();
    }
    void WaitReadable(qd::Clock& clock, uint32_t deadline) override
    {
        ++waits;
        uint32_t until = deadline;
        if (!arrivals.empty() && !qd::DeadlineReached(arrivals.begin()->first, deadline))
            until = arrivals.begin()->first;
        clock.SleepUntil(until);
    }

private:
    qd::VirtualClock& m_Clock;
};

std::vector<uint8_t> Identification()
{
    std::vector<uint8_t> v(qd::proto::ID_REPLY, qd::proto::ID_REPLY + std::strlen(qd::proto::ID_REPLY));
    v.push_back(qd::proto::REPLY_END);
    return v;
}

// A silent unit is waited for on the line, not by asking it again and again,
// and the limit is still kept to the tick.
TEST(LoaderSessionWait, SilentUnitIsSleptOnUntilTheLimit)
{
    qd::VirtualClock clock(5000);
    SleepingLink link(clock);
    qd::LoaderSession session(link, clock);
    EXPECT_EQ(session.Identify().outcome, qd::TransferOutcome::NoResponse);
    EXPECT_EQ(clock.TickCount() - 5000, 100u + 20u + 3000u);
    EXPECT_LE(link.questions, 3);
    EXPECT_LE(link.waits, 2);
}

// Every answer is taken at the tick it arrives, not at the end of a wait.
TEST(LoaderSessionWait, AnswersAreTakenWhenTheyArrive)
{
    qd::VirtualClock clock(5000);
    SleepingLink link(clock);
    qd::LoaderSession session(link, clock);
    const uint32_t queryDone = 5000 + 100 + 20;
    link.Arrive(queryDone + 700, Identification());
    link.Arrive(queryDone + 1900, {qd::proto::ACK});
    const qd::TransferResult identified = session.Identify();
    ASSERT_TRUE(identified.Ok());
    EXPECT_EQ(identified.version, qd::proto::ID_REPLY);
    EXPECT_EQ(clock.TickCount(), queryDone + 1900);

    // One page: its number, data and checksum pauses, then the answer 2.5 s
    // later, just inside the page's limit.
    const uint32_t pageOut = clock.TickCount() + 20 + 10 + 20;
    link.Arrive(pageOut + 2500, {qd::proto::ACK});
    const qd::TransferResult sent = session.SendPages(std::vector<uint8_t>(256, 0x5A));
    ASSERT_TRUE(sent.Ok());
    EXPECT_EQ(sent.pagesAccepted, 1);
    EXPECT_EQ(clock.TickCount(), pageOut + 2500 + 20); // and the pause after the end command
    EXPECT_LE(link.waits, 4);
}

} // namespace

namespace {

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// A wrong identification carries what the unit said, bounded, so that it
// can be shown; a right one and a silent unit carry none.
TEST(LoaderSessionReply, AWrongIdentificationKeepsWhatTheUnitSaid)
{
    const uint8_t CR = qd::proto::REPLY_END;
    struct Case {
        const char* name;
        std::vector<uint8_t> answer;
        qd::TransferOutcome outcome;
        bool hasReply;
        std::string reply;
        bool cut;
    };
    const std::string seventy(70, 'x');
    std::vector<uint8_t> longAnswer = Bytes(seventy);
    longAnswer.push_back(CR);
    const Case CASES[] = {
        {"right", Identification(), qd::TransferOutcome::Success, false, "", false},
        {"other version", Bytes("VE4/8-2.10-2560\r"), qd::TransferOutcome::InvalidVersionResponse, true,
         "VE4/8-2.10-2560", false},
        {"one more character", Bytes("VE4/8-2.11-25600\r"), qd::TransferOutcome::InvalidVersionResponse, true,
         "VE4/8-2.11-25600", false},
        {"control characters kept as bytes", Bytes("\x1b[2J\n\r"), qd::TransferOutcome::InvalidVersionResponse, true,
         "\x1b[2J\n", false},
        {"a bare 0x0D", {CR}, qd::TransferOutcome::InvalidVersionResponse, true, "", false},
        {"longer than kept", longAnswer, qd::TransferOutcome::InvalidVersionResponse, true, std::string(64, 'x'), true},
        {"cut short by the limit", Bytes("VE4/8"), qd::TransferOutcome::NoResponse, true, "VE4/8", false},
        {"silent", {}, qd::TransferOutcome::NoResponse, false, "", false},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        qd::VirtualClock clock(5000);
        SleepingLink link(clock);
        qd::LoaderSession session(link, clock);
        link.Arrive(5000 + 100 + 20 + 50, c.answer);
        if (!c.answer.empty() && c.answer.back() == CR)
            link.Arrive(5000 + 100 + 20 + 60, {qd::proto::ACK});
        const qd::TransferResult r = session.Identify();
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(r.hasReply, c.hasReply);
        EXPECT_EQ(r.reply, c.reply);
        EXPECT_EQ(r.replyCut, c.cut);
    }
}

// The end command counts as sent only once the driver's queue has emptied
// and the line stayed sound through the pause after it: a line that hangs up
// in the pause (a unit whose port goes as it restarts, an unplugged
// adapter) leaves it unknown whether the unit took it, and that is no
// success.
TEST(LoaderSessionEnd, TheEndCommandIsConfirmedThroughItsPause)
{
    struct Case {
        const char* name;
        bool drains;
        std::optional<uint32_t> hangUpAfterEnd; // ms after the end command went out
        qd::TransferOutcome outcome;
        uint32_t endTook; // ms from the end command to the end of the exchange
    };
    const Case cases[] = {
        {"SoundLine", true, {}, qd::TransferOutcome::Success, 20},
        {"QueueNeverEmpties", false, {}, qd::TransferOutcome::EndNotConfirmed, 0},
        {"HangUpInThePause", true, 9, qd::TransferOutcome::EndNotConfirmed, 20},
        {"HangUpAtOnce", true, 0, qd::TransferOutcome::EndNotConfirmed, 20},
        {"HangUpAfterThePause", true, 25, qd::TransferOutcome::Success, 20},
    };
    for (const Case& c : cases) {
        qd::VirtualClock clock(5000);
        ScriptedLink link;
        link.incoming = {qd::proto::ACK, qd::proto::ACK};
        link.drains = c.drains;
        link.clock = &clock;
        // Two pages of 50 ms of pauses each go out before the end command.
        const uint32_t endOut = 5000 + 2 * (20 + 10 + 20);
        if (c.hangUpAfterEnd)
            link.hangUpAt = endOut + *c.hangUpAfterEnd;
        qd::LoaderSession session(link, clock);
        const qd::TransferResult r = session.SendPages(std::vector<uint8_t>(512, 0x11));
        EXPECT_EQ(r.outcome, c.outcome) << c.name;
        EXPECT_EQ(r.phase, qd::TransferPhase::End) << c.name;
        EXPECT_EQ(r.pagesAccepted, 2) << c.name;
        EXPECT_EQ(link.drainCalls, 1) << c.name;
        EXPECT_EQ(link.written.size(), 2u * (2 + 256 + 1) + 2) << c.name << ": the end command went out";
        EXPECT_EQ(clock.TickCount() - endOut, c.endTook) << c.name;
    }
}

// A unit that restarts in the middle of the transfer announces its boot
// loader with the ready byte again: in the place of the ready answer or of
// a page's answer that is not just any wrong byte.
TEST(LoaderSessionAnswers, TheReadyByteInThePlaceOfAnAnswerIsARestart)
{
    struct Case {
        const char* name;
        uint8_t answer;
        qd::TransferOutcome outcome;
    };
    const Case cases[] = {
        {"ReadyByte", qd::proto::LOADER_READY_BYTE, qd::TransferOutcome::UnitRestarted},
        {"OtherByte", 0x0A, qd::TransferOutcome::InvalidReadyResponse},
    };
    for (const Case& c : cases) {
        {
            qd::VirtualClock clock(5000);
            SleepingLink link(clock);
            link.Arrive(5000 + 100 + 20 + 5, Identification());
            link.Arrive(5000 + 100 + 20 + 6, {c.answer});
            qd::LoaderSession session(link, clock);
            const qd::TransferResult r = session.Identify();
            EXPECT_EQ(r.outcome, c.outcome) << c.name << " as the ready answer";
            EXPECT_EQ(r.phase, qd::TransferPhase::ReadyAnswer) << c.name;
            EXPECT_EQ(r.badByte, c.answer) << c.name;
        }
        qd::VirtualClock clock(5000);
        ScriptedLink link;
        link.incoming = {qd::proto::ACK, c.answer};
        qd::LoaderSession session(link, clock);
        const qd::TransferResult r = session.SendPages(std::vector<uint8_t>(3 * 256, 0x11));
        EXPECT_EQ(r.outcome, c.outcome) << c.name << " as a page's answer";
        EXPECT_EQ(r.page, 1) << c.name;
        EXPECT_EQ(r.pagesAccepted, 1) << c.name;
        EXPECT_EQ(r.badByte, c.answer) << c.name;
    }
}

// The updater is stopped (SIGSTOP, a suspended machine) while it waits for
// an answer, and resumes past the wait's limit: what the line received in
// the meantime is the answer, and the exchange goes on with it. Only a wait
// whose line holds nothing ends as "no response".
class StoppedLink : public SleepingLink {
public:
    explicit StoppedLink(qd::VirtualClock& clock) : SleepingLink(clock), m_Clock(clock) {}
    int stopAtWait = 0;  // the wait (from 1) during which the updater is stopped
    uint32_t resumeAt = 0;

    void WaitReadable(qd::Clock& clock, uint32_t deadline) override
    {
        if (++m_Waits == stopAtWait) {
            m_Clock.Set(resumeAt); // nothing ran meanwhile; the line went on receiving
            return;
        }
        SleepingLink::WaitReadable(clock, deadline);
    }

private:
    qd::VirtualClock& m_Clock;
    int m_Waits = 0;
};

TEST(LoaderSessionWait, AnAnswerThatCameWhileTheUpdaterWasStoppedIsTaken)
{
    const uint32_t q = 5000 + 100 + 20; // the query's pause is over
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, std::vector<uint8_t>>> arrivals;
        int stopAtWait;
        uint32_t resumeAt;
        bool pages; // the stop is in a page's wait
        qd::TransferOutcome outcome;
    };
    std::vector<uint8_t> idAndReady = Identification();
    idAndReady.push_back(qd::proto::ACK);
    const Case cases[] = {
        // The whole identification and the ready answer came 700 ms into
        // the wait, which the updater slept through to 3500 ms.
        {"Identification", {{q + 700, idAndReady}}, 1, q + 3500, false, qd::TransferOutcome::Success},
        // The identification at once, the ready answer 500 ms later; the
        // updater resumes 2500 ms into that wait's 2000.
        {"ReadyAnswer", {{q + 10, Identification()}, {q + 510, {qd::proto::ACK}}}, 2, q + 10 + 2500, false,
         qd::TransferOutcome::Success},
        // Nothing came: the limit holds as before.
        {"SilentUnit", {}, 1, q + 3500, false, qd::TransferOutcome::NoResponse},
        // The identification without its 0x0D by the end of the stop.
        {"CutReply", {{q + 700, std::vector<uint8_t>(idAndReady.begin(), idAndReady.begin() + 10)}}, 1, q + 3500,
         false, qd::TransferOutcome::NoResponse},
        // The page's answer 9 ms after the checksum's pause; the updater
        // resumes 3600 ms into its 3000.
        {"PageAnswer", {{q + 50 + 9, {qd::proto::ACK}}}, 1, q + 50 + 3600, true, qd::TransferOutcome::Success},
        {"NoPageAnswer", {}, 1, q + 50 + 3600, true, qd::TransferOutcome::NoResponse},
    };
    for (const Case& c : cases) {
        qd::VirtualClock clock(c.pages ? q : 5000);
        StoppedLink link(clock);
        for (const auto& [tick, bytes] : c.arrivals)
            link.Arrive(tick, bytes);
        link.stopAtWait = c.stopAtWait;
        link.resumeAt = c.resumeAt;
        qd::LoaderSession session(link, clock);
        const qd::TransferResult r = c.pages ? session.SendPages(std::vector<uint8_t>(256, 0x22)) : session.Identify();
        EXPECT_EQ(r.outcome, c.outcome) << c.name;
        if (c.outcome == qd::TransferOutcome::Success && !c.pages)
            EXPECT_EQ(r.version, qd::proto::ID_REPLY) << c.name;
        if (c.pages)
            EXPECT_EQ(r.pagesAccepted, c.outcome == qd::TransferOutcome::Success ? 1 : 0) << c.name;
    }
}

} // namespace
