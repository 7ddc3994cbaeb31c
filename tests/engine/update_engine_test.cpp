// The update engine's run against the simulated unit on virtual time: the
// events in their order (the resends as the boot-loader session counts them,
// with the unit's byte), the one result, the remembered port.
#include "engine/update_engine.h"

#include "station/exit_codes.h"
#include "core/clock.h"
#include "firmware/protocol.h"
#include "platform/settings_store.h"
#include "serial/crs232_link.h"
#include "serial/sim_serial_device.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qd {
namespace {

using sim::SimSerialFactory;
using sim::UnitModel;
using sim::UnitOptions;

// Keeps every event as a short word: W waiting, A answered, I identifying,
// V version, P<page>/<send>, R<page>/<send>:<byte>, K<page> accepted, E end.
class RecordingSink : public RunSink {
public:
    // Each word but the last ends in a space, so a whole run compares as one string, and an event
    // that came after the result would show as text behind the E. The generic lambda at the end
    // takes the event types without a word of their own; a new type lands there silently until it
    // gets its own lambda.
    void On(const RunEvent& event) override
    {
        std::visit(Overloaded{
                       [this](const run_event::WaitingForLoader&) { m_Events += "W "; },
                       [this](const run_event::LoaderAnswered&) { m_Events += "A "; },
                       [this](const run_event::Identifying&) { m_Events += "I "; },
                       [this](const run_event::Identified& e) {
                           m_Events += "V ";
                           m_Version = e.m_Version;
                       },
                       [this](const run_event::Page& e) {
                           m_Events += "P" + std::to_string(e.m_Page) + "/" + std::to_string(e.m_Send) + " ";
                       },
                       [this](const run_event::Resend& e) {
                           // The send is the one about to follow, so R1/2 stands between P1/1 and
                           // P1/2. The byte is printed in decimal: 0x40 reads as 64.
                           m_Events += "R" + std::to_string(e.m_Page) + "/" + std::to_string(e.m_Send) + ":" +
                                       std::to_string(e.m_Byte) + " ";
                       },
                       [this](const run_event::PageAccepted& e) { m_Events += "K" + std::to_string(e.m_Page) + " "; },
                       [this](const run_event::Result& e) {
                           m_Events += "E";
                           // A copy, so the result can be read after the event is gone.
                           m_Result = *e.m_Result;
                           ++m_Results;
                       },
                       [](const auto&) {}, // notes, settings, the image, the wait's time, pauses
                   },
                   event);
    }

    std::string m_Events;
    std::string m_Version;
    RunResult m_Result;
    int m_Results = 0;
};

// One run: how the unit is set up, then what the sink and the returned result must show.
struct EngineCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table must capture nothing.
    void (*configure)(UnitOptions&);
    int pages;
    const char* events;
    RunEnd end;
    RunStep step;
    int exitCode;
    // Requests over the whole run, the one that ends it included: two pages with two each give 4,
    // and FiveResends gives 5.
    int resends;
    // -1 when no byte ended the run, even if resends were asked for and met on the way.
    int badByte;
    // Counted from 1, and 0 when no page was sent. The unit's unansweredPage counts from 0: with 1
    // there, page 2 goes out unanswered, so this is 2 and accepted is 1.
    int page;
    int accepted;
};

const EngineCase ENGINE_CASES[] = {
    {"Healthy", [](UnitOptions&) {}, 2, "W A I V P1/1 K1 P2/1 K2 E", RunEnd::Updated, RunStep::Done, 0, 0, -1, 2, 2},
    {"TwoResendsPerPage", [](UnitOptions& o) { o.resendsPerPage = 2; }, 2,
     "W A I V P1/1 R1/2:64 P1/2 R1/3:64 P1/3 K1 P2/1 R2/2:64 P2/2 R2/3:64 P2/3 K2 E", RunEnd::Updated, RunStep::Done, 0,
     4, -1, 2, 2},
    // The fifth request is not a resend: it ends the run, and its byte is kept.
    {"FiveResends", [](UnitOptions& o) { o.resendsPerPage = 5; }, 1,
     "W A I V P1/1 R1/2:64 P1/2 R1/3:64 P1/3 R1/4:64 P1/4 R1/5:64 P1/5 E", RunEnd::TransferFailed, RunStep::Pages,
     13, 5, 0x40, 1, 0},
    {"WrongIdentification", [](UnitOptions& o) { o.identification = "VE4/8-2.10-2560"; }, 1, "W A I E",
     RunEnd::TransferFailed, RunStep::Identify, 11, 0, 0x0D, 0, 0},
    {"SilentAfterPage1", [](UnitOptions& o) { o.unansweredPage = 1; }, 3, "W A I V P1/1 K1 P2/1 E",
     RunEnd::TransferFailed, RunStep::Pages, 10, 0, -1, 2, 1},
};

// Found by GoogleTest through the argument's namespace, so it must stay beside EngineCase; a
// failure then prints the case's name instead of its raw bytes.
void PrintTo(const EngineCase& c, std::ostream* os) { *os << c.name; }

class UpdateEngineRun : public ::testing::TestWithParam<EngineCase> {};

TEST_P(UpdateEngineRun, EventsInOrderAndOneResult)
{
    const EngineCase& c = GetParam();
    UnitOptions o;
    o.resetOnPoll = true;
    // Runs after the common option is set, so a case can override it, and before the unit is built
    // from the options.
    c.configure(o);
    VirtualClock clock(5000);
    UnitModel unit(o, clock.TickCount());
    SimSerialFactory factory(unit, clock, 3);
    CRS232 port(&factory);
    Crs232Link link(port);
    MemorySettings settings;
    // Differs from the factory's port number 3, so a store after a failed run would show.
    settings.WriteInt("Settings", "ComPort", 9);

    EngineSetup setup;
    setup.m_Clock = &clock;
    setup.m_Settings = &settings;
    setup.m_HexStillThere = [](int*) { return true; };
    setup.m_ExitCode = [](const RunResult& end) { return qd::ExitCodeOf(end); };
    UpdateEngine engine(setup, port, link);
    // Passed on by address, so it is declared here to outlive the run.
    const std::vector<uint8_t> image(static_cast<size_t>(c.pages) * proto::PAGE_SIZE, 0x5A);
    engine.UsePreparedImage(&image);
    RecordingSink sink;
    const RunResult& r = engine.Run(factory.Port(), sink);

    EXPECT_EQ(sink.m_Events, c.events);
    EXPECT_EQ(sink.m_Results, 1);
    EXPECT_EQ(r.m_End, c.end);
    EXPECT_EQ(r.m_Step, c.step);
    EXPECT_EQ(r.m_Ok, c.end == RunEnd::Updated);
    EXPECT_EQ(r.m_ExitCode, c.exitCode);
    EXPECT_EQ(r.m_Resends, c.resends);
    EXPECT_EQ(r.m_BadByte, c.badByte);
    EXPECT_EQ(r.m_Page, c.page);
    EXPECT_EQ(r.m_PagesAccepted, c.accepted);
    EXPECT_EQ(r.m_Pages, c.pages);
    EXPECT_GT(r.m_ElapsedMs, proto::PORT_SETTLE_MS);
    // The port is stored only after success, as the number it was opened by.
    EXPECT_EQ(settings.GetInt("Settings", "ComPort", 0), r.m_Ok ? 3 : 9);
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Units, UpdateEngineRun, ::testing::ValuesIn(ENGINE_CASES),
                         [](const ::testing::TestParamInfo<EngineCase>& info) { return std::string(info.param.name); });

TEST(UpdateEngine, AHexFileGoneEndsTheRunBeforeAnyByteOfTheTransfer)
{
    UnitOptions o;
    o.resetOnPoll = true;
    VirtualClock clock(5000);
    UnitModel unit(o, clock.TickCount());
    SimSerialFactory factory(unit, clock, 3);
    CRS232 port(&factory);
    Crs232Link link(port);
    EngineSetup setup;
    setup.m_Clock = &clock;
    // The 2 written here must come back as the result's m_SystemError.
    setup.m_HexStillThere = [](int* error) {
        *error = 2;
        return false;
    };
    setup.m_ExitCode = [](const RunResult& end) { return qd::ExitCodeOf(end); };
    UpdateEngine engine(setup, port, link);
    // A full page is ready to send, so the missing file alone can end this run.
    const std::vector<uint8_t> image(proto::PAGE_SIZE, 0xFF);
    engine.UsePreparedImage(&image);
    RecordingSink sink;
    const RunResult& r = engine.Run(factory.Port(), sink);
    // The file is asked about after the unit has answered and before it is identified, hence no I.
    EXPECT_EQ(sink.m_Events, "W A E");
    EXPECT_EQ(r.m_End, RunEnd::HexMissing);
    EXPECT_EQ(r.m_ExitCode, 4);
    EXPECT_EQ(r.m_SystemError, 2);
    EXPECT_EQ(unit.Stats().pagesWritten, 0u);
}

} // namespace
} // namespace qd
