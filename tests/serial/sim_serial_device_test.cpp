// The simulated unit behind the serial-device seam: opening by port number,
// the data path on virtual time, and whole updates through the real port
// class and loader session.
#include "core/clock.h"
#include "firmware/loader_session.h"
#include "firmware/protocol.h"
#include "serial/crs232.h"
#include "serial/crs232_link.h"
#include "serial/sim_serial_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace qd::sim {
namespace {

using Bytes = std::vector<uint8_t>;

// Each byte is its index times 13, plus its page number, plus 1, cut to eight bits: the image
// starts 1, 14, 27. Since 13 * i repeats every 256 bytes, the page number is what keeps pages
// apart when the page size is a multiple of 256. Without it, a page stored in another page's place
// would still compare equal.
Bytes MakeImage(int pages)
{
    Bytes image(static_cast<size_t>(pages) * proto::PAGE_SIZE);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * 13 + i / proto::PAGE_SIZE + 1);
    return image;
}

// Clock and unit both start at tick 100, so the ticks expected in the tests count from there. The
// factory is built from the unit and the clock and serves port 4, so it must stay declared after
// them: members are initialised in declaration order.
class SimLineTest : public ::testing::Test {
protected:
    VirtualClock m_Clock{100};
    UnitModel m_Unit{UnitOptions{}, 100};
    SimSerialFactory m_Factory{m_Unit, m_Clock, 4};

    // A refused open comes back as a null pointer. Tests that need the reason pass an error
    // record; the others leave it null. The caller owns the device, so dropping the result ends
    // that device's hold on the port.
    std::unique_ptr<SerialDevice> Open(OpenError* error = nullptr)
    {
        return m_Factory.Open(4, MakeDcb(proto::LINE_BAUD, 'N', 8, 1), error);
    }
};

// ---------------------------------------------------------------------------
// Opening

struct OpenCase {
    const char* name;
    int port;
    bool busy;
    OpenError::Kind expected;
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class SimOpen : public ::testing::TestWithParam<OpenCase> {};

TEST_P(SimOpen, OnlyTheChosenFreePortOpens)
{
    const OpenCase& c = GetParam();
    VirtualClock clock;
    UnitModel unit;
    SimSerialFactory factory(unit, clock, 4);
    factory.SetBusy(c.busy);
    OpenError error;
    const std::unique_ptr<SerialDevice> device = factory.Open(c.port, MakeDcb(57600, 'N', 8, 1), &error);
    // A device must come back exactly when no error is expected, so a row fails both on a wrong
    // refusal and on a wrong success. The kind is checked on success too, where it has to read
    // None.
    EXPECT_EQ(device != nullptr, c.expected == OpenError::Kind::None);
    EXPECT_EQ(error.kind, c.expected);
    if (!device) {
        // The name is built from the port that was asked for, not the one the factory serves:
        // asking for 3 must report "sim:COM3" although the factory was set up with 4.
        EXPECT_EQ(error.device, "sim:COM" + std::to_string(c.port));
    }
}

// The last row fixes which check wins: port 5 on a busy factory is NotFound, so Busy is reported
// just for the port that exists.
INSTANTIATE_TEST_SUITE_P(Ports, SimOpen,
                         ::testing::Values(OpenCase{"ChosenPort", 4, false, OpenError::Kind::None},
                                           OpenCase{"OtherPort", 3, false, OpenError::Kind::NotFound},
                                           OpenCase{"BusyPort", 4, true, OpenError::Kind::Busy},
                                           OpenCase{"OtherPortWhileBusy", 5, true, OpenError::Kind::NotFound}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimLineTest, PortIsExclusiveUntilClosed)
{
    std::unique_ptr<SerialDevice> first = Open();
    ASSERT_TRUE(first);
    OpenError error;
    EXPECT_FALSE(Open(&error));
    EXPECT_EQ(error.kind, OpenError::Kind::Busy);
    // Close frees the port while the object still lives. The closed device must then refuse
    // writes, or two owners could send on the same line.
    first->Close();
    EXPECT_FALSE(first->Write(reinterpret_cast<const uint8_t*>("x"), 1));
    // This device is a temporary and is gone at the end of the statement.
    EXPECT_TRUE(Open());
    // Three opens were tried, but the refused one does not count, which leaves 2.
    EXPECT_EQ(m_Factory.Line().opens, 2);
    EXPECT_EQ(m_Factory.Line().lastSettings.BaudRate, 57600u);
}

TEST_F(SimLineTest, DestroyingAnOpenDeviceFreesThePort)
{
    // No Close is called here, so destruction alone has to release the port.
    Open().reset();
    EXPECT_TRUE(Open());
}

// ---------------------------------------------------------------------------
// Data path

TEST_F(SimLineTest, WritesAreRecordedWithTheirTicks)
{
    std::unique_ptr<SerialDevice> port = Open();
    const uint8_t poll = proto::LOADER_POLL_BYTE;
    ASSERT_TRUE(port->Write(&poll, 1));
    // The first write leaves the clock where it was, at 100, so the second is stamped 120. The two
    // writes stay separate records, while WrittenBytes joins them into one run of three bytes.
    m_Clock.Advance(20);
    ASSERT_TRUE(port->Write(reinterpret_cast<const uint8_t*>("ab"), 2));
    ASSERT_EQ(m_Factory.Writes().size(), 2u);
    EXPECT_EQ(m_Factory.Writes()[0].tick, 100u);
    EXPECT_EQ(m_Factory.Writes()[1].tick, 120u);
    EXPECT_EQ(m_Factory.WrittenBytes(), (Bytes{proto::LOADER_POLL_BYTE, 'a', 'b'}));
    EXPECT_EQ(m_Unit.Stats().bytesReceived, 3u);
}

TEST_F(SimLineTest, ReadsTakeOnlyWhatHasArrived)
{
    std::unique_ptr<SerialDevice> port = Open();
    // The reset puts the unit into its boot loader, which is what answers the poll. It is given
    // the current tick so that the unit's time agrees with the clock.
    m_Unit.Reset(m_Clock.TickCount());
    const uint8_t poll = proto::LOADER_POLL_BYTE;
    port->Write(&poll, 1);
    EXPECT_EQ(port->BytesWaiting(), 0u); // still on the line
    uint8_t b = 0;
    // With nothing arrived, a read returns 0 at once and does not move the clock. The answer to a
    // poll sent at tick 100 becomes readable at 101.
    EXPECT_EQ(port->Read(&b, 1), 0u);
    m_Clock.Advance(1);
    EXPECT_EQ(port->BytesWaiting(), 1u);
    EXPECT_EQ(port->Read(&b, 1), 1u);
    EXPECT_EQ(b, proto::LOADER_READY_BYTE);
    EXPECT_EQ(port->BytesWaiting(), 0u);
}

TEST_F(SimLineTest, PurgeDropsWhatArrivedButNotWhatIsOnTheWay)
{
    std::unique_ptr<SerialDevice> port = Open();
    m_Unit.Reset(m_Clock.TickCount());
    const uint8_t poll = proto::LOADER_POLL_BYTE;
    port->Write(&poll, 1);
    // The ready byte arrives in these 10 ms and is left unread on purpose. At tick 114 it waits
    // together with the start of the identification, hence more than one byte before the purge.
    m_Clock.Advance(10);
    port->Write(reinterpret_cast<const uint8_t*>(proto::ID_QUERY), std::strlen(proto::ID_QUERY));
    m_Clock.Advance(4); // the reply has begun
    ASSERT_GT(port->BytesWaiting(), 1u);
    EXPECT_TRUE(port->PurgeInput());
    EXPECT_EQ(port->BytesWaiting(), 0u);
    m_Clock.Advance(10);
    const uint32_t rest = port->BytesWaiting();
    // The bytes still on the line at the purge must turn up by tick 124, so the count is above
    // zero. It must also stay below the length of a full answer, because the part that had arrived
    // was dropped.
    EXPECT_GT(rest, 0u);
    EXPECT_LT(rest, std::strlen(proto::ID_REPLY) + 2);
}

// The wait for a byte moves virtual time straight on to the unit's next event,
// so a caller's loop sees the byte at the tick at which a loop of 1 ms steps
// would first see it, and never goes past the deadline.
struct SimWaitCase {
    const char* name;
    bool reset;        // the boot loader listens and answers the query
    uint32_t limitMs;  // deadline after the query
    bool byteExpected; // the wait ends with the reply's first byte waiting
};

class SimWait : public ::testing::TestWithParam<SimWaitCase> {};

TEST_P(SimWait, EndsAtTheFirstByteOrTheDeadline)
{
    const SimWaitCase& c = GetParam();
    // Two identical units: one behind the device under test, one stepped
    // through time a millisecond at a time as the reference.
    VirtualClock clock(100), stepped(100);
    UnitModel unit(UnitOptions{}, 100), twin(UnitOptions{}, 100);
    SimSerialFactory factory(unit, clock, 4);
    std::unique_ptr<SerialDevice> port = factory.Open(4, MakeDcb(proto::LINE_BAUD, 'N', 8, 1), nullptr);
    ASSERT_TRUE(port);
    const uint8_t poll = proto::LOADER_POLL_BYTE;
    const auto* query = reinterpret_cast<const uint8_t*>(proto::ID_QUERY);
    const size_t queryLength = std::strlen(proto::ID_QUERY);
    // Both units get the same bytes at the same ticks, handed over directly rather than through
    // the port. Any later difference in time then comes from WaitReadable alone.
    for (UnitModel* u : {&unit, &twin}) {
        if (c.reset)
            u->Reset(100);
        u->Receive(&poll, 1, 100);
        uint8_t scratch[16];
        // Takes the answer to the poll out of the way, 16 bytes at a time until none is left.
        // Otherwise a byte would already be waiting and the wait under test would end before it
        // began.
        while (u->Take(scratch, sizeof scratch, 110) > 0) {
        }
        u->Receive(query, queryLength, 110);
    }
    // Feeding the units directly did not move either clock, so both are brought up to the tick of
    // the query by hand.
    clock.Set(110);
    stepped.Set(110);
    const uint32_t deadline = 110 + c.limitMs;
    // Finds the expected end by brute force: the first tick at which the twin has a byte, or the
    // deadline. With a limit of 2 the deadline is 112, and with 500 it is 610.
    while (stepped.TickCount() != deadline && twin.Available(stepped.TickCount()) == 0)
        stepped.Advance(1);

    // As the loader session waits: the device may wake early (the unit acted
    // on a byte of the query), so the caller asks again.
    int turns = 0;
    // The cap of 100 turns lets a wait that makes no progress fail the checks below instead of
    // hanging the test.
    while (!DeadlineReached(clock.TickCount(), deadline) && port->BytesWaiting() == 0 && turns < 100) {
        port->WaitReadable(clock, deadline);
        ++turns;
    }
    EXPECT_EQ(clock.TickCount(), stepped.TickCount());
    // Stepping tick by tick would need 500 turns in the case without an answer, so this bound
    // shows that the wait really jumps between events.
    EXPECT_LE(turns, static_cast<int>(std::strlen(proto::ID_QUERY)) + 2) << "a wait per event, not per tick";
    EXPECT_EQ(port->BytesWaiting() > 0, c.byteExpected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SimWait,
                         ::testing::Values(SimWaitCase{"ReplyComes", true, 3000, true},
                                           SimWaitCase{"DeadlineBeforeTheReply", true, 2, false},
                                           SimWaitCase{"UnitInItsApplication", false, 500, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimLineTest, ClosedDeviceWaitsToTheDeadline)
{
    std::unique_ptr<SerialDevice> port = Open();
    m_Unit.Reset(m_Clock.TickCount());
    const uint8_t poll = proto::LOADER_POLL_BYTE;
    port->Write(&poll, 1);
    port->Close();
    // The second argument is an absolute tick, not a duration: from 100 this waits 300 ms. An open
    // device would wake for the ready byte at 101, but a closed one has no input to wake for and
    // must still use up the time, or a caller's loop would spin without the clock moving.
    port->WaitReadable(m_Clock, 400);
    EXPECT_EQ(m_Clock.TickCount(), 400u);
}

// A line that takes nothing: a write lasts its whole time limit at the line
// speed and fails; nothing reaches the unit.
TEST(SimLineStopped, AWriteEndsAtItsTimeLimitAndFails)
{
    VirtualClock clock(500);
    UnitOptions o;
    o.stopReading = true;
    UnitModel unit(o);
    SimSerialFactory factory(unit, clock, 1);
    CRS232 port(&factory);
    ASSERT_TRUE(port.Open(1, proto::LINE_BAUD, 'N', 8, 1));
    const Bytes page(proto::PAGE_SIZE, 0x11);
    EXPECT_FALSE(port.WriteBytes(page.data(), static_cast<int>(page.size())));
    // The limit depends on the length of the write: 545 ms for a page and 501 ms for a single
    // byte. The clock therefore goes from 500 to 1045 and then to 1546. A failed write costs its
    // full limit each time.
    EXPECT_EQ(clock.TickCount(), 500u + 545u);
    EXPECT_FALSE(port.WriteByte(proto::LOADER_POLL_BYTE));
    EXPECT_EQ(clock.TickCount(), 500u + 545u + 501u);
    // Refused bytes are missing both from the recorded writes and from the unit's own count.
    EXPECT_TRUE(factory.Writes().empty());
    EXPECT_EQ(unit.Stats().bytesReceived, 0u);
}

TEST(SimLineVanish, HungUpLineRefusesWritesButKeepsWhatArrived)
{
    VirtualClock clock;
    UnitOptions o;
    o.vanishAfterPage = 0;
    UnitModel unit(o);
    SimSerialFactory factory(unit, clock, 1);
    CRS232 port(&factory);
    ASSERT_TRUE(port.Open(1, proto::LINE_BAUD, 'N', 8, 1));
    // The unit has to be walked through reset, poll and query before it takes a page. Each purge
    // removes the answer to the step before, so that the page's acknowledgement is the one byte
    // left to count at the end.
    unit.Reset(clock.TickCount());
    port.WriteByte(proto::LOADER_POLL_BYTE);
    clock.Advance(10);
    port.PurgeInput();
    port.WriteString(proto::ID_QUERY);
    clock.Advance(50);
    port.PurgeInput();
    const Bytes page(proto::PAGE_SIZE, 0x11);
    // The layout is page number high and low, both 0 here, then the data, then the checksum.
    uint8_t frame[proto::PAGE_SIZE + 3] = {0, 0};
    std::copy(page.begin(), page.end(), frame + 2);
    // The checksum is the sum of the data bytes cut to eight bits. As all of them are 0x11, the
    // sum is a plain product.
    frame[proto::PAGE_SIZE + 2] = static_cast<uint8_t>(0x11 * proto::PAGE_SIZE);
    // This write still succeeds because the line goes away only after page 0 has been taken. The
    // following write fails, yet the acknowledgement that had already come in stays readable.
    EXPECT_TRUE(port.WriteBytes(frame, sizeof frame));
    clock.Advance(100);
    EXPECT_FALSE(port.WriteByte(0));
    ASSERT_EQ(port.BytesWaiting(), 1u);
    uint8_t b = 0;
    EXPECT_EQ(port.ReadBytes(&b, 1), 1u);
    EXPECT_EQ(b, proto::ACK);
}

// ---------------------------------------------------------------------------
// Whole updates through CRS232 and the loader session, on virtual time

struct Update {
    // Stays false both when the port does not open and when no poll is answered. The result is
    // then just its default and says nothing about a transfer.
    bool ready = false;
    TransferResult result;
};

// The ready poll as the dialog runs it, then the transfer. Reset is pressed
// after the first poll unless the unit presses it itself.
Update RunUpdate(UnitModel& unit, VirtualClock& clock, SimSerialFactory& factory, const Bytes& image,
                 bool pressReset)
{
    Update u;
    CRS232 port(&factory);
    if (!port.Open(factory.Port(), proto::LINE_BAUD, proto::LINE_PARITY, proto::LINE_DATA_BITS,
                   proto::LINE_STOP_BITS))
        return u;
    Crs232Link link(port);
    // At most ten polls are made. The first goes out before the reset and the second right after
    // it. The clock must move on every turn, since on virtual time no answer could arrive
    // otherwise.
    for (int tick = 0; tick < 10 && !u.ready; ++tick) {
        if (tick == 1 && pressReset)
            unit.Reset(clock.TickCount());
        u.ready = ReadyPollTick(link) == PollTick::Ready;
        clock.Advance(proto::POLL_INTERVAL_MS);
    }
    if (!u.ready)
        return u;
    LoaderSession session(link, clock);
    u.result = session.Identify();
    // Pages are sent only to a unit that identified itself. If it did not, the outcome of Identify
    // is kept as the result of the whole update.
    if (u.result.Ok())
        u.result = session.SendPages(image);
    port.Close();
    return u;
}

struct UpdateCase {
    const char* name;
    // Changes default options in place, so a row states just its fault. The lambdas must capture
    // nothing, or they would not convert to a plain function pointer.
    void (*configure)(UnitOptions&);
    int pages;
    // When false, the test stops after checking it, and the expected values that follow are not
    // looked at. That is why the Silence row can carry Success.
    bool ready;
    TransferOutcome outcome;
    int pagesAccepted;
    int resends;
};

// Page numbers in the options count from 0, so stopping after page 2 of three means after the last
// one. The resend rows mark the limit: four per page are tolerated, giving 2 * 4 = 8 in all, while
// the fifth on one page ends the update. With page 1 failing, page 0 still counts as accepted,
// which gives 1 page and 5 resends.
const UpdateCase UPDATE_CASES[] = {
    {"Healthy", [](UnitOptions&) {}, 3, true, TransferOutcome::Success, 3, 0},
    {"ResetOnPollWithBanner",
     [](UnitOptions& o) {
         o.resetOnPoll = true;
         o.banner = true;
     },
     2, true, TransferOutcome::Success, 2, 0},
    {"Silence", [](UnitOptions& o) { o.silentReady = true; }, 1, false, TransferOutcome::Success, 0, 0},
    {"SilentQuery", [](UnitOptions& o) { o.silentQuery = true; }, 1, true, TransferOutcome::NoResponse, 0, 0},
    {"WrongId", [](UnitOptions& o) { o.identification = "VE4/8-2.10-2560"; }, 1, true,
     TransferOutcome::InvalidVersionResponse, 0, 0},
    {"ShortId", [](UnitOptions& o) { o.identification = "VE4/8-2.11-256"; }, 1, true,
     TransferOutcome::InvalidVersionResponse, 0, 0},
    {"LongId", [](UnitOptions& o) { o.identification = "VE4/8-2.11-25600"; }, 1, true,
     TransferOutcome::InvalidVersionResponse, 0, 0},
    {"BadReady", [](UnitOptions& o) { o.readyAnswer = {0x0A, proto::ACK}; }, 1, true,
     TransferOutcome::InvalidReadyResponse, 0, 0},
    {"NoReady", [](UnitOptions& o) { o.readyAnswer.clear(); }, 1, true, TransferOutcome::NoReadyResponse, 0, 0},
    {"JunkBeforeReady", [](UnitOptions& o) { o.junkBeforeReady = {0x00, 0x55}; }, 2, true,
     TransferOutcome::Success, 2, 0},
    {"Babble", [](UnitOptions& o) { o.babble = true; }, 1, true, TransferOutcome::InvalidVersionResponse, 0, 0},
    {"FourResendsPerPage", [](UnitOptions& o) { o.resendsPerPage = 4; }, 2, true, TransferOutcome::Success, 2, 8},
    {"FiveResendsPerPage", [](UnitOptions& o) { o.resendsPerPage = 5; }, 2, true,
     TransferOutcome::InvalidReadyResponse, 0, 5},
    {"ResendForeverPage1", [](UnitOptions& o) { o.resendForeverPage = 1; }, 3, true,
     TransferOutcome::InvalidReadyResponse, 1, 5},
    {"NoAckOnPage1", [](UnitOptions& o) { o.unansweredPage = 1; }, 3, true, TransferOutcome::NoResponse, 1, 0},
    // The next page's first write fails on a line that has gone.
    {"VanishAfterPage0", [](UnitOptions& o) { o.vanishAfterPage = 0; }, 3, true, TransferOutcome::WriteFailed, 1,
     0},
    // A line that takes no more bytes: the next page's write ends at its time
    // limit; after the last page the end command is lost.
    {"StopReadingAfterPage0", [](UnitOptions& o) { o.stopReadingAfterPage = 0; }, 3, true,
     TransferOutcome::WriteFailed, 1, 0},
    {"StopReadingAfterLastPage", [](UnitOptions& o) { o.stopReadingAfterPage = 2; }, 3, true,
     TransferOutcome::EndNotSent, 3, 0},
};

void PrintTo(const UpdateCase& c, std::ostream* os) { *os << c.name; }

class SimUpdate : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(SimUpdate, EndsAsTheUnitMakesIt)
{
    const UpdateCase& c = GetParam();
    UnitOptions o;
    c.configure(o);
    VirtualClock clock(7000);
    UnitModel unit(o, clock.TickCount());
    SimSerialFactory factory(unit, clock, 2);
    const Bytes image = MakeImage(c.pages);

    // Reset is pressed by hand only when the unit does not do it itself on a poll.
    const Update u = RunUpdate(unit, clock, factory, image, !o.resetOnPoll);
    ASSERT_EQ(u.ready, c.ready);
    if (!c.ready)
        return;
    EXPECT_EQ(u.result.outcome, c.outcome);
    EXPECT_EQ(u.result.pagesAccepted, c.pagesAccepted);
    EXPECT_EQ(u.result.resends, c.resends);
    // Compares just the pages the host counts as accepted, so an update that broke off after one
    // of three pages is checked on that first page.
    const size_t accepted = static_cast<size_t>(c.pagesAccepted) * proto::PAGE_SIZE;
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + accepted, unit.Flash().begin()));
    // The unit acts on received bytes as its time is moved on, so it must be brought up to the
    // clock before its state is read.
    unit.Advance(clock.TickCount());
    // Holds in both directions. With EndNotSent every page was accepted, yet the unit must not be
    // Done, because the end command did not reach it.
    EXPECT_EQ(unit.State() == UnitState::Done, c.outcome == TransferOutcome::Success);
}

INSTANTIATE_TEST_SUITE_P(Faults, SimUpdate, ::testing::ValuesIn(UPDATE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The host's pauses, as the unit sees them in the recorded writes.
TEST(SimUpdatePauses, PageFramesKeepTheirPauses)
{
    VirtualClock clock;
    UnitModel unit;
    SimSerialFactory factory(unit, clock, 1);
    const Bytes image = MakeImage(2);
    ASSERT_TRUE(RunUpdate(unit, clock, factory, image, true).result.Ok());

    // From the query on: query, then per page number, data, checksum; then the end.
    const std::vector<HostWrite>& w = factory.Writes();
    // Looks for a single write holding the whole query text without its terminating zero. Polls
    // come before it, and their number is of no interest here.
    const auto query = std::find_if(w.begin(), w.end(), [](const HostWrite& h) {
        return h.bytes == Bytes(proto::ID_QUERY, proto::ID_QUERY + std::strlen(proto::ID_QUERY));
    });
    // Has to stop the test on failure, because the next line steps one past the iterator that was
    // found.
    ASSERT_NE(query, w.end());
    std::vector<HostWrite> frames(query + 1, w.end());
    // Exactly ten writes. Stopping on another count also guards the indexing below: for the second
    // page f[4] is frames[8], the first end byte.
    ASSERT_EQ(frames.size(), 2u * 4 + 2); // hi, lo, data, checksum per page; 0xFF twice
    for (size_t p = 0; p < 2; ++p) {
        const HostWrite* f = &frames[p * 4];
        EXPECT_EQ(f[0].bytes, Bytes{0});
        EXPECT_EQ(f[1].bytes, Bytes{static_cast<uint8_t>(p)});
        EXPECT_EQ(f[2].bytes.size(), proto::PAGE_SIZE);
        // Recorded ticks are compared as lower bounds, because time spent on the line may add to a
        // pause. The pause after the checksum runs up to the next page's first byte or, for the
        // last page, up to the first end byte.
        EXPECT_GE(f[2].tick - f[1].tick, proto::PAUSE_AFTER_PAGE_NUMBER_MS);
        EXPECT_GE(f[3].tick - f[2].tick, proto::PAUSE_AFTER_PAGE_DATA_MS);
        EXPECT_GE(f[4].tick - f[3].tick, proto::PAUSE_AFTER_CHECKSUM_MS);
    }
    EXPECT_EQ(frames[8].bytes, Bytes{proto::END_BYTE});
    EXPECT_EQ(frames[9].bytes, Bytes{proto::END_BYTE});
    unit.Advance(clock.TickCount());
    EXPECT_EQ(unit.State(), UnitState::Done);
}

} // namespace
} // namespace qd::sim
