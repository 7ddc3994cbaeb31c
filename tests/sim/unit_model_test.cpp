// The simulated unit, driven byte by byte on virtual ticks.
#include "firmware/protocol.h"
#include "sim/unit_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace qd::sim {
namespace {

using Bytes = std::vector<uint8_t>;

// Takes ints so that a list can mix protocol constants with expressions such as k >> 8, which
// would be a narrowing error in a list of uint8_t. The cast keeps the low eight bits of each
// value.
Bytes B(std::initializer_list<int> values)
{
    Bytes b;
    for (int v : values)
        b.push_back(static_cast<uint8_t>(v));
    return b;
}

Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Pages whose bytes differ from page to page and from 0xFF.
Bytes MakeTestImage(int pages)
{
    // 7 * 256 is a multiple of 256, so i * 7 alone would give identical pages. Adding the page
    // number makes page k equal to page 0 with k added to every byte: page 0 starts 0, 7, 14 and
    // page 1 starts 1, 8, 15. A page stored in the wrong place therefore shows.
    Bytes image(static_cast<size_t>(pages) * proto::PAGE_SIZE);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * 7 + i / proto::PAGE_SIZE);
    return image;
}

// The page checksum is the byte sum modulo 256. `page` must point to a whole page. Each page of
// MakeTestImage holds every byte value once, so its sum is 32640, which is 0x80 modulo 256.
uint8_t Sum(const uint8_t* page)
{
    uint8_t s = 0;
    for (size_t i = 0; i < proto::PAGE_SIZE; ++i)
        s = static_cast<uint8_t>(s + page[i]);
    return s;
}

// The host's end of the line, on a tick counter of its own.
class Host {
public:
    // Keeps a reference, so the unit must outlive the host. `start` should be the tick the unit
    // was built with, or the two disagree about the time.
    explicit Host(UnitModel& unit, uint32_t start) : m_Unit(unit), m_Now(start) {}

    uint32_t Now() const { return m_Now; }
    void Wait(uint32_t ms) { m_Now += ms; }
    // Takes no time on the host's clock. The bytes are handed over at the current tick, and it is
    // up to the caller to Wait before expecting an answer.
    void Write(const Bytes& b) { m_Unit.Receive(b.data(), b.size(), m_Now); }
    Bytes Read()
    {
        // Sizes the buffer by what has arrived at this tick, then trims it to what Take really
        // delivered. Bytes still on the line stay there for a later Read.
        Bytes out(m_Unit.Available(m_Now));
        out.resize(m_Unit.Take(out.data(), out.size(), m_Now));
        return out;
    }
    // Everything the unit says within `ms`.
    Bytes ReadFor(uint32_t ms)
    {
        Wait(ms);
        return Read();
    }
    // The first byte within `limitMs`, one tick at a time; -1 when none.
    int FirstByteWithin(uint32_t limitMs)
    {
        // The limit is inclusive, so a limit of 10 looks at 11 ticks. On success the clock stays
        // at the tick where the byte was found; on failure it has moved limitMs + 1. Counting
        // `waited` instead of comparing m_Now with a deadline keeps the loop right when the tick
        // counter wraps.
        for (uint32_t waited = 0; waited <= limitMs; ++waited, ++m_Now) {
            uint8_t b = 0;
            if (m_Unit.Take(&b, 1, m_Now) == 1)
                return b;
        }
        return -1;
    }
    // Page number, data and checksum with the updater's pauses.
    void SendPage(uint16_t k, const uint8_t* page, int checksumDelta = 0)
    {
        // The page number goes high byte first: page 258 is sent as 0x01, 0x02.
        Write(B({k >> 8, k & 0xFF}));
        Wait(proto::PAUSE_AFTER_PAGE_NUMBER_MS);
        Write(Bytes(page, page + proto::PAGE_SIZE));
        Wait(proto::PAUSE_AFTER_PAGE_DATA_MS);
        // A delta other than 0 spoils the checksum on purpose. For a test page, +1 sends 0x81
        // instead of 0x80. The cast wraps the result to one byte.
        Write(B({static_cast<uint8_t>(Sum(page) + checksumDelta)}));
        Wait(proto::PAUSE_AFTER_CHECKSUM_MS);
    }

private:
    UnitModel& m_Unit;
    uint32_t m_Now;
};

// ---------------------------------------------------------------------------
// Before and around the Reset

class UnitBeforeTransfer : public ::testing::Test {
protected:
    static constexpr uint32_t START = 1000;
    // Declared before m_Host, which holds a reference to it, so the unit is built first and
    // destroyed last. Both start at the same tick.
    UnitModel m_Unit{UnitOptions{}, START};
    Host m_Host{m_Unit, START};
};

TEST_F(UnitBeforeTransfer, ApplicationIgnoresPolls)
{
    for (int i = 0; i < 4; ++i) {
        m_Host.Write(B({proto::LOADER_POLL_BYTE}));
        EXPECT_TRUE(m_Host.ReadFor(proto::POLL_INTERVAL_MS).empty());
    }
    EXPECT_EQ(m_Unit.State(), UnitState::AppRunning);
    EXPECT_EQ(m_Unit.Stats().bytesReceived, 4u);
    // pollsSeen counts polls that reach the loader. These four went to the application, so they
    // appear in bytesReceived alone.
    EXPECT_EQ(m_Unit.Stats().pollsSeen, 0u);
}

TEST_F(UnitBeforeTransfer, ReadyByteAnswersTheFirstPollOnly)
{
    m_Unit.Reset(m_Host.Now());
    EXPECT_EQ(m_Unit.State(), UnitState::WaitingPoll);
    m_Host.Write(B({proto::LOADER_POLL_BYTE}));
    EXPECT_EQ(m_Host.ReadFor(1), B({proto::LOADER_READY_BYTE}));
    // The updater's last poll, and any that were on their way, get nothing.
    for (int i = 0; i < 3; ++i) {
        m_Host.Write(B({proto::LOADER_POLL_BYTE}));
        EXPECT_TRUE(m_Host.ReadFor(proto::POLL_INTERVAL_MS).empty());
    }
    EXPECT_EQ(m_Unit.State(), UnitState::AwaitQuery);
    // Every poll the loader hears is counted, the three unanswered ones too.
    EXPECT_EQ(m_Unit.Stats().pollsSeen, 4u);
}

TEST_F(UnitBeforeTransfer, ReadyByteTakesItsTimeOnTheLine)
{
    m_Unit.Reset(m_Host.Now());
    m_Host.Write(B({proto::LOADER_POLL_BYTE}));
    // Poll in, reaction, ready byte out: under a millisecond, but not nothing.
    EXPECT_EQ(m_Unit.Available(m_Host.Now()), 0u);
    // One byte is ten bits at 57600 baud, about 0.17 ms, so the poll and its answer need about
    // 0.35 ms plus the reaction. Due times are rounded up to a whole tick, which gives the next
    // one.
    EXPECT_EQ(m_Unit.NextDueMs(), m_Host.Now() + 1);
    m_Host.Wait(1);
    EXPECT_EQ(m_Host.Read(), B({proto::LOADER_READY_BYTE}));
    EXPECT_FALSE(m_Unit.NextDueMs().has_value()); // nothing more on its way
}

TEST_F(UnitBeforeTransfer, ResetLosesOutputStillOnTheLine)
{
    m_Unit.Reset(m_Host.Now());
    m_Host.Write(B({proto::LOADER_POLL_BYTE}));
    m_Host.Wait(1);
    m_Host.Write(Str(proto::ID_QUERY));
    // The query has 18 bytes and needs a little over 3 ms, which leaves less than 1 ms of the 4
    // for the reply. That is enough for a few bytes but not for all of it, so the Reset falls in
    // the middle.
    m_Host.Wait(4); // the query is in, the reply is going out
    const Bytes partial = m_Host.Read();
    m_Unit.Reset(m_Host.Now());
    const Bytes rest = m_Host.ReadFor(100);
    EXPECT_TRUE(rest.empty());
    // A full output would be the ready byte, not read until now, then the identification, its end
    // byte and the acknowledgement. Fewer bytes prove that the reply was cut off.
    EXPECT_LT(partial.size(), 1 + std::strlen(proto::ID_REPLY) + 2);
    EXPECT_EQ(m_Unit.State(), UnitState::WaitingPoll);
    // The counters survive a Reset; only the exchange starts again.
    EXPECT_EQ(m_Unit.Stats().resets, 2u);
}

TEST_F(UnitBeforeTransfer, BytesOtherThanThePollDoNotWakeTheLoader)
{
    m_Unit.Reset(m_Host.Now());
    // Includes the loader's own ready byte and the first character of the query, neither of which
    // may count as a poll.
    m_Host.Write(B({0x00, 0x55, proto::LOADER_READY_BYTE, '$'}));
    EXPECT_TRUE(m_Host.ReadFor(100).empty());
    EXPECT_EQ(m_Unit.State(), UnitState::WaitingPoll);
}

TEST(UnitApplication, BannerAnswersPollsAndGreetsAfterTheUpdate)
{
    UnitOptions o;
    o.banner = true;
    UnitModel unit(o, 0);
    Host host(unit, 0);
    // No Reset has happened yet, so this poll reaches the application, which answers it with its
    // banner.
    host.Write(B({proto::LOADER_POLL_BYTE}));
    EXPECT_EQ(host.ReadFor(100), Str(o.bannerText));

    unit.Reset(host.Now());
    host.Write(B({proto::LOADER_POLL_BYTE}));
    EXPECT_EQ(host.ReadFor(10), B({proto::LOADER_READY_BYTE}));
    host.Write(Str(proto::ID_QUERY));
    host.ReadFor(100);
    host.Write(B({proto::END_BYTE, proto::END_BYTE}));
    // Reading here also shows that the end command itself gets no answer. The banner comes only
    // after the start-up time, somewhere in the next 100 ms.
    EXPECT_TRUE(host.ReadFor(10).empty()); // the application is still starting
    EXPECT_EQ(host.ReadFor(100), Str(o.bannerText));
    EXPECT_EQ(unit.State(), UnitState::Done);
}

TEST(UnitApplication, ResetOnPollWakesTheLoaderForTheNextPoll)
{
    UnitOptions o;
    o.resetOnPoll = true;
    UnitModel unit(o, 0);
    Host host(unit, 0);
    host.Write(B({proto::LOADER_POLL_BYTE}));
    // The poll that causes the reset is used up by it. The loader it wakes has not heard a poll
    // yet, so the host has to send another.
    EXPECT_TRUE(host.ReadFor(proto::POLL_INTERVAL_MS).empty());
    EXPECT_EQ(unit.State(), UnitState::WaitingPoll);
    host.Write(B({proto::LOADER_POLL_BYTE}));
    EXPECT_EQ(host.ReadFor(proto::POLL_INTERVAL_MS), B({proto::LOADER_READY_BYTE}));
    // The test never calls Reset, so the one counted here came from the poll.
    EXPECT_EQ(unit.Stats().resets, 1u);
}

// ---------------------------------------------------------------------------
// Identification and pages

class UnitInTransfer : public ::testing::Test {
protected:
    static constexpr uint32_t START = 5000;

    // A failed assertion in Wake during SetUp makes the framework skip the test body, so the tests
    // can rely on a loader that waits for the query.
    void SetUp() override { Wake(); }

    void Wake()
    {
        m_Unit.Reset(m_Host.Now());
        m_Host.Write(B({proto::LOADER_POLL_BYTE}));
        // Reads the ready byte away, so that later reads begin with the answer to the query. When
        // a test body calls Wake, a failure here leaves Wake but not the test.
        ASSERT_EQ(m_Host.ReadFor(proto::POLL_INTERVAL_MS), B({proto::LOADER_READY_BYTE}));
    }

    // Returns everything said within the updater's pause and checks nothing. Tests that go on to
    // send pages assert the result first, because pages mean nothing to a unit that has not
    // accepted the query.
    Bytes Identify()
    {
        m_Host.Write(Str(proto::ID_QUERY));
        return m_Host.ReadFor(proto::PAUSE_AFTER_QUERY_MS);
    }

    // The reply of a unit with default options: identification text, end byte, then the
    // acknowledgement that it is ready for pages.
    static Bytes GoodReply()
    {
        Bytes b = Str(proto::ID_REPLY);
        b.push_back(proto::REPLY_END);
        b.push_back(proto::ACK);
        return b;
    }

    UnitModel m_Unit{UnitOptions{}, START};
    Host m_Host{m_Unit, START};
};

TEST_F(UnitInTransfer, QueryGetsIdentificationAndReadyAnswer)
{
    EXPECT_EQ(Identify(), GoodReply());
    // The next byte will be taken as the high half of a page number.
    EXPECT_EQ(m_Unit.State(), UnitState::PageHigh);
    EXPECT_EQ(m_Unit.Stats().queriesAnswered, 1u);
}

TEST_F(UnitInTransfer, QueryIsFoundAmongPollsAndFalseStarts)
{
    // Polls after the ready byte, a query cut short and begun again.
    m_Host.Write(B({proto::LOADER_POLL_BYTE, proto::LOADER_POLL_BYTE}));
    // The first attempt is broken by 'x', the second by the '$' of the third. That '$' must count
    // both as a mismatch and as a new first character, or the third attempt would be missed.
    m_Host.Write(Str("$%#Ve4/8"));
    m_Host.Write(Str("x$%#V"));
    m_Host.Write(Str("$%#Ve4/8-2.11-256"));
    // All but the last character has arrived. Silence here proves that the unit compares the whole
    // query and does not answer a prefix.
    EXPECT_TRUE(m_Host.ReadFor(50).empty());
    m_Host.Write(Str("0"));
    EXPECT_EQ(m_Host.ReadFor(10), GoodReply());
}

TEST_F(UnitInTransfer, WrongQueryIsNotAnswered)
{
    // One digit differs from the real query. The unit reports no error and simply goes on looking
    // for the right one.
    m_Host.Write(Str("$%#Ve4/8-2.10-2560"));
    EXPECT_TRUE(m_Host.ReadFor(proto::ID_REPLY_TIMEOUT_MS).empty());
    EXPECT_EQ(m_Unit.State(), UnitState::AwaitQuery);
}

TEST_F(UnitInTransfer, AcceptedPageIsWrittenAndAcknowledgedAfterProgramming)
{
    ASSERT_EQ(Identify(), GoodReply());
    const Bytes image = MakeTestImage(3);
    // Page 2 alone, all 259 bytes in one write with no pauses.
    Bytes frame = B({0x00, 0x02});
    // Page 2 begins at byte 2 * 256 = 512 and is the last page of the image, so the copy runs to
    // the end.
    frame.insert(frame.end(), image.begin() + 512, image.end());
    frame.push_back(Sum(image.data() + 512));
    const uint32_t sent = m_Host.Now();
    m_Host.Write(frame);

    // The extra byte is the acknowledgement itself, which counts as arrived only when it is
    // completely out. So 260 byte times on the line plus the programming time pass before the host
    // can see it.
    const uint64_t ackNs = (frame.size() + 1) * UnitModel::BYTE_NS + UnitModel::PAGE_PROGRAM_NS;
    // Rounds nanoseconds up to whole ticks: 45,000,000 gives 45 and 45,000,001 gives 46. Rounding
    // down would name a tick at which the byte is still on its way.
    const uint32_t ackTick = sent + static_cast<uint32_t>((ackNs + 999'999) / 1'000'000);
    EXPECT_EQ(m_Unit.Available(ackTick - 1), 0u);
    EXPECT_EQ(m_Unit.Available(ackTick), 1u);
    m_Host.Wait(ackTick - sent);
    EXPECT_EQ(m_Host.Read(), B({proto::ACK}));

    EXPECT_TRUE(std::equal(image.begin() + 512, image.end(), m_Unit.Flash().begin() + 512));
    // Page 0 was not sent and must still be erased. Pages may arrive in any position, not just
    // from 0 upwards.
    EXPECT_EQ(m_Unit.Flash()[0], 0xFF);
    EXPECT_EQ(m_Unit.HighestPageWritten(), 2);
    EXPECT_EQ(m_Unit.Stats().pagesWritten, 1u);
}

TEST_F(UnitInTransfer, BadChecksumAsksForTheSamePageAgain)
{
    ASSERT_EQ(Identify(), GoodReply());
    const Bytes image = MakeTestImage(1);
    m_Host.SendPage(0, image.data(), +1);
    EXPECT_EQ(m_Host.FirstByteWithin(proto::PAGE_ACK_TIMEOUT_MS), proto::RESEND);
    // The test image has 0 at this place, so 0xFF proves that the rejected data did not reach the
    // flash.
    EXPECT_EQ(m_Unit.Flash()[0], 0xFF);
    EXPECT_EQ(m_Unit.Stats().pagesWritten, 0u);
    // The whole frame is sent again, page number included; the unit keeps nothing of the rejected
    // one.
    m_Host.SendPage(0, image.data());
    EXPECT_EQ(m_Host.FirstByteWithin(proto::PAGE_ACK_TIMEOUT_MS), proto::ACK);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), m_Unit.Flash().begin()));
    EXPECT_EQ(m_Unit.Stats().resendsRequested, 1u);
}

TEST_F(UnitInTransfer, PageBeyondTheFlashIsRefused)
{
    ASSERT_EQ(Identify(), GoodReply());
    const Bytes image = MakeTestImage(1);
    // The first page number that does not exist, one above the last valid page. The checksum is
    // correct, so the number alone causes the refusal, which looks to the host just like a
    // checksum error.
    const uint16_t beyond = static_cast<uint16_t>(m_Unit.Flash().size() / proto::PAGE_SIZE);
    m_Host.SendPage(beyond, image.data());
    EXPECT_EQ(m_Host.FirstByteWithin(proto::PAGE_ACK_TIMEOUT_MS), proto::RESEND);
    EXPECT_FALSE(m_Unit.HighestPageWritten().has_value());
}

TEST_F(UnitInTransfer, BytesCountInOrderWhateverTheirTiming)
{
    ASSERT_EQ(Identify(), GoodReply());
    const Bytes image = MakeTestImage(1);
    Bytes frame = B({0x00, 0x00});
    frame.insert(frame.end(), image.begin(), image.end());
    frame.push_back(Sum(image.data()));
    // One byte at a time with uneven gaps, some far beyond any pause.
    for (size_t i = 0; i < frame.size(); ++i) {
        m_Host.Write(B({frame[i]}));
        // The gaps run 0, 37, 74 and so on up to 370, then start over at 7. The unit must have no
        // time limit between bytes that would drop a half-received page.
        m_Host.Wait(static_cast<uint32_t>((i * 37) % 400));
    }
    // After the last byte the loop has already waited 346 ms, so the acknowledgement may be lying
    // ready and is then found at the first tick.
    EXPECT_EQ(m_Host.FirstByteWithin(proto::PAGE_ACK_TIMEOUT_MS), proto::ACK);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), m_Unit.Flash().begin()));
}

TEST_F(UnitInTransfer, EndCommandFinishesAndNewResetStartsOver)
{
    ASSERT_EQ(Identify(), GoodReply());
    const Bytes image = MakeTestImage(2);
    for (uint16_t k = 0; k < 2; ++k) {
        m_Host.SendPage(k, image.data() + k * proto::PAGE_SIZE);
        ASSERT_EQ(m_Host.FirstByteWithin(proto::PAGE_ACK_TIMEOUT_MS), proto::ACK);
    }
    m_Host.Write(B({proto::END_BYTE, proto::END_BYTE}));
    // The end command has no acknowledgement. The updater only waits, so silence is the correct
    // outcome.
    EXPECT_TRUE(m_Host.ReadFor(proto::PAUSE_AFTER_END_MS).empty());
    EXPECT_EQ(m_Unit.State(), UnitState::Done);
    EXPECT_EQ(m_Unit.Stats().endCommands, 1u);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), m_Unit.Flash().begin()));

    // A second update on the same unit: flash is kept until pages overwrite it.
    Wake();
    EXPECT_EQ(Identify(), GoodReply());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), m_Unit.Flash().begin()));
}

TEST_F(UnitInTransfer, EventsTellWhatHappened)
{
    ASSERT_EQ(Identify(), GoodReply());
    const Bytes image = MakeTestImage(1);
    // SetUp's Reset and ready byte are in the event list too, because nothing has taken it yet.
    m_Host.SendPage(0, image.data(), +3);
    m_Host.FirstByteWithin(proto::PAGE_ACK_TIMEOUT_MS);
    m_Host.SendPage(0, image.data());
    m_Host.FirstByteWithin(proto::PAGE_ACK_TIMEOUT_MS);
    m_Host.Write(B({proto::END_BYTE, proto::END_BYTE}));
    // The two end bytes need about 0.35 ms to arrive. Without this tick the End event could be
    // missing from the list.
    m_Host.ReadFor(1);

    std::vector<UnitEvent::Kind> kinds;
    for (const UnitEvent& e : m_Unit.TakeEvents())
        kinds.push_back(e.kind);
    using K = UnitEvent::Kind;
    EXPECT_EQ(kinds, (std::vector<K>{K::Reset, K::ReadySent, K::QueryAnswered, K::PageBadChecksum,
                                     K::PageAccepted, K::End}));
    // TakeEvents empties the list, so each event is handed out once.
    EXPECT_TRUE(m_Unit.TakeEvents().empty());
}

// ---------------------------------------------------------------------------
// A whole exchange, healthy and with each fault

// What the unit said in each phase. Page answers: '!' accepted, '@' resend,
// '-' nothing within the updater's time limit.
struct Transcript {
    Bytes afterPoll;
    // Stays empty when no ready byte came, because the query is then never sent.
    Bytes afterQuery;
    std::string pageAnswers;
    UnitState state = UnitState::AppRunning;
    bool vanished = false;
    UnitModel* unit = nullptr;
};

// Plays the updater's side through to the end command, giving up where it would.
Transcript Exchange(UnitModel& unit, const Bytes& image, uint32_t start)
{
    Transcript t;
    t.unit = &unit;
    Host host(unit, start);
    // Reset comes before the first poll, so the poll meets the loader and not the application.
    unit.Reset(host.Now());
    host.Write(B({proto::LOADER_POLL_BYTE}));
    t.afterPoll = host.ReadFor(proto::POLL_INTERVAL_MS);
    // Stands for a poll already on its way when the ready byte came. Whatever follows it is read
    // and dropped before the query, as the updater's purge does, so it cannot end up in
    // afterQuery.
    host.Write(B({proto::LOADER_POLL_BYTE}));
    host.Wait(proto::PURGE_SETTLE_MS);
    host.Read();
    // Searches instead of comparing, because junk may come before the ready byte. Without one, the
    // query, the pages and the end command are all left out.
    if (std::find(t.afterPoll.begin(), t.afterPoll.end(), proto::LOADER_READY_BYTE) != t.afterPoll.end()) {
        host.Write(Str(proto::ID_QUERY));
        t.afterQuery = host.ReadFor(proto::PAUSE_AFTER_QUERY_MS + 100);
        const int pages = static_cast<int>(image.size() / proto::PAGE_SIZE);
        // `sends` counts the attempts for page k alone and returns to 0 when the page is accepted.
        // k moves on an acknowledgement only.
        for (int k = 0, sends = 0; k < pages;) {
            host.SendPage(static_cast<uint16_t>(k), image.data() + k * proto::PAGE_SIZE);
            const int answer = host.FirstByteWithin(proto::PAGE_ACK_TIMEOUT_MS);
            ++sends;
            if (answer == proto::ACK) {
                t.pageAnswers += '!';
                ++k;
                sends = 0;
            } else if (answer == proto::RESEND && sends < proto::MAX_SEND_ATTEMPTS) {
                t.pageAnswers += '@';
            } else {
                // Reached when the attempts are used up, on silence or on an unknown byte. With a
                // page refused forever, the fifth '@' is added here and the loop ends, giving
                // "@@@@@" for that page.
                t.pageAnswers += answer == proto::RESEND ? '@' : answer < 0 ? '-' : '?';
                break;
            }
        }
        // Sent even after giving up on a page. A unit that kept asking for resends therefore still
        // ends as Done, while one that stopped answering stays Hung.
        host.Write(B({proto::END_BYTE, proto::END_BYTE}));
        host.Wait(proto::PAUSE_AFTER_END_MS);
    }
    t.vanished = unit.Vanished(host.Now());
    // State takes no tick, so it is read after the last call that tells the unit the host's time.
    t.state = unit.State();
    return t;
}

// Like GoodReply, but with a chosen identification and chosen bytes after the end byte. An empty
// list gives a reply that stops there.
Bytes Reply(const std::string& id, std::initializer_list<int> after)
{
    Bytes b = Str(id);
    b.push_back(proto::REPLY_END);
    for (int v : after)
        b.push_back(static_cast<uint8_t>(v));
    return b;
}

struct ExchangeCase {
    const char* name;
    UnitOptions options;
    int pages;
    Bytes afterPoll;
    Bytes afterQuery;
    std::string pageAnswers;
    UnitState state;
    bool vanished;
    // Counted from page 0. The test expects the rest of the flash to be erased, so 0 means that
    // nothing was written.
    int pagesWritten; // pages of the image found in the flash afterwards
};

// Starts from the defaults and changes one thing, so each case shows a single fault. It takes a
// plain function pointer, so the lambdas in the table cannot capture.
UnitOptions With(void (*change)(UnitOptions&))
{
    UnitOptions o;
    change(o);
    return o;
}

// READY and GOOD are built at start-up and copied into the table, so they must stay above it in
// the file.
const Bytes READY = B({proto::LOADER_READY_BYTE});
const Bytes GOOD = Reply(proto::ID_REPLY, {proto::ACK});

// The identification cases still end with "!" and Done because Exchange does not judge the text.
// The unit takes pages whatever name it gave; refusing it is the updater's business.
const ExchangeCase EXCHANGE_CASES[] = {
    {"Healthy", UnitOptions{}, 3, READY, GOOD, "!!!", UnitState::Done, false, 3},
    {"SilentReady", With([](UnitOptions& o) { o.silentReady = true; }), 2, {}, {}, "", UnitState::WaitingPoll,
     false, 0},
    {"SilentQuery", With([](UnitOptions& o) { o.silentQuery = true; }), 2, READY, {}, "-", UnitState::Hung, false,
     0},
    {"WrongId", With([](UnitOptions& o) { o.identification = "VE4/8-2.10-2560"; }), 1, READY,
     Reply("VE4/8-2.10-2560", {proto::ACK}), "!", UnitState::Done, false, 1},
    {"ShortId", With([](UnitOptions& o) { o.identification = "VE4/8-2.11-256"; }), 1, READY,
     Reply("VE4/8-2.11-256", {proto::ACK}), "!", UnitState::Done, false, 1},
    {"LongId", With([](UnitOptions& o) { o.identification = "VE4/8-2.11-25600"; }), 1, READY,
     Reply("VE4/8-2.11-25600", {proto::ACK}), "!", UnitState::Done, false, 1},
    {"LineFeedBeforeReady", With([](UnitOptions& o) { o.readyAnswer = {0x0A, proto::ACK}; }), 1, READY,
     Reply(proto::ID_REPLY, {0x0A, proto::ACK}), "!", UnitState::Done, false, 1},
    {"OtherReadyByte", With([](UnitOptions& o) { o.readyAnswer = {'?'}; }), 1, READY,
     Reply(proto::ID_REPLY, {'?'}), "!", UnitState::Done, false, 1},
    {"NoReadyAnswer", With([](UnitOptions& o) { o.readyAnswer.clear(); }), 1, READY, Reply(proto::ID_REPLY, {}),
     "!", UnitState::Done, false, 1},
    {"JunkBeforeReady", With([](UnitOptions& o) { o.junkBeforeReady = {0x00, 0x55}; }), 1,
     B({0x00, 0x55, proto::LOADER_READY_BYTE}), GOOD, "!", UnitState::Done, false, 1},
    {"ResendTwicePerPage", With([](UnitOptions& o) { o.resendsPerPage = 2; }), 2, READY, GOOD, "@@!@@!",
     UnitState::Done, false, 2},
    {"ResendFourTimesStillSucceeds", With([](UnitOptions& o) { o.resendsPerPage = 4; }), 2, READY, GOOD,
     "@@@@!@@@@!", UnitState::Done, false, 2},
    {"ResendForeverOnPage1", With([](UnitOptions& o) { o.resendForeverPage = 1; }), 3, READY, GOOD, "!@@@@@",
     UnitState::Done, false, 1},
    {"NoAckOnPage1", With([](UnitOptions& o) { o.unansweredPage = 1; }), 3, READY, GOOD, "!-", UnitState::Hung,
     false, 1},
    {"NoAckOnPage0", With([](UnitOptions& o) { o.unansweredPage = 0; }), 2, READY, GOOD, "-", UnitState::Hung,
     false, 0},
    {"VanishAfterPage0", With([](UnitOptions& o) { o.vanishAfterPage = 0; }), 3, READY, GOOD, "!-",
     UnitState::Vanished, true, 1},
};

// Found by the test framework through the argument's namespace. Without it, failures would print
// the case as raw bytes.
void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << c.name; }

class UnitExchange : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(UnitExchange, UnitSaysWhatItShould)
{
    const ExchangeCase& c = GetParam();
    // 0xFFFFFF00 is 256 ticks before the wrap, so the counter passes zero during the first
    // half-second wait and the rest of the exchange runs on small tick values.
    for (uint32_t start : {0u, 0xFFFFFF00u}) { // the second run crosses the tick wrap
        SCOPED_TRACE(start);
        UnitModel unit(c.options, start);
        const Bytes image = MakeTestImage(c.pages);
        const Transcript t = Exchange(unit, image, start);
        EXPECT_EQ(t.afterPoll, c.afterPoll);
        EXPECT_EQ(t.afterQuery, c.afterQuery);
        EXPECT_EQ(t.pageAnswers, c.pageAnswers);
        EXPECT_EQ(t.state, c.state) << UnitStateName(t.state);
        EXPECT_EQ(t.vanished, c.vanished);
        const size_t written = static_cast<size_t>(c.pagesWritten) * proto::PAGE_SIZE;
        EXPECT_TRUE(std::equal(image.begin(), image.begin() + written, unit.Flash().begin()));
        // Begins right behind the expected pages, so with pagesWritten 1 it covers everything from
        // byte 256 on. Data of a refused or unanswered page would show here.
        EXPECT_TRUE(std::all_of(unit.Flash().begin() + written, unit.Flash().end(),
                                [](uint8_t b) { return b == 0xFF; }));
    }
}

// The case name becomes part of the test name, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Faults, UnitExchange, ::testing::ValuesIn(EXCHANGE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Babble and the vanishing line

TEST(UnitBabble, JunkFillsTheLineButNeverLooksLikeTheReadyByte)
{
    UnitOptions o;
    o.babble = true;
    UnitModel unit(o, 0);
    Host host(unit, 0);
    unit.Reset(0);
    const Bytes before = host.ReadFor(proto::POLL_INTERVAL_MS);
    // 57600 baud is 5760 bytes a second: half a second is about 2880.
    EXPECT_GT(before.size(), 2800u);
    EXPECT_LT(before.size(), 2900u);
    // A ready byte among the junk would make the host believe in a loader that has not answered
    // yet.
    EXPECT_EQ(std::count(before.begin(), before.end(), proto::LOADER_READY_BYTE), 0);

    host.Write(B({proto::LOADER_POLL_BYTE}));
    const Bytes after = host.ReadFor(proto::POLL_INTERVAL_MS);
    // The real answer must get through the junk, and once only.
    EXPECT_EQ(std::count(after.begin(), after.end(), proto::LOADER_READY_BYTE), 1);
}

TEST(UnitBabble, UnreadJunkIsBoundedLikeAFullReceiveBuffer)
{
    UnitOptions o;
    o.babble = true;
    UnitModel unit(o, 0);
    unit.Reset(0);
    // Ten minutes at 5760 bytes a second is about 3.46 million bytes. Only the backlog limit can
    // be read.
    EXPECT_EQ(unit.Available(600'000), UnitModel::BABBLE_BACKLOG); // ten minutes unread
    // bytesSent also counts the junk that was dropped.
    EXPECT_GT(unit.Stats().bytesSent, 3'000'000u);
}

TEST(UnitVanish, LineGoesWhenTheAcknowledgementIsOut)
{
    UnitOptions o;
    o.vanishAfterPage = 0;
    UnitModel unit(o, 0);
    Host host(unit, 0);
    unit.Reset(0);
    host.Write(B({proto::LOADER_POLL_BYTE}));
    host.ReadFor(10);
    host.Write(Str(proto::ID_QUERY));
    host.ReadFor(100);
    const Bytes image = MakeTestImage(1);
    host.SendPage(0, image.data());
    // The checksum pause is over but the page is still being programmed. The line must hold until
    // its acknowledgement is out.
    ASSERT_FALSE(unit.Vanished(host.Now()));
    EXPECT_EQ(host.FirstByteWithin(proto::PAGE_ACK_TIMEOUT_MS), proto::ACK);
    // Same tick as the byte just read: the acknowledgement is delivered although the line is gone
    // at that moment.
    EXPECT_TRUE(unit.Vanished(host.Now()));
    // Nothing passes any more, Reset included.
    unit.Reset(host.Now());
    host.Write(B({proto::LOADER_POLL_BYTE}));
    EXPECT_TRUE(host.ReadFor(100).empty());
    EXPECT_EQ(unit.State(), UnitState::Vanished);
}

} // namespace
} // namespace qd::sim
