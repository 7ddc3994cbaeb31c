// A port's loop (station/port_units.h) on a scripted line: what it makes of
// each round, and how a network port whose connection went connects again.
// Each opening of the line is one step of a script: a server that refuses,
// one that never answers until the stop request, or a connection to a
// simulated unit that may drop. Virtual time throughout.
#include "station/port_units.h"

#include "core/clock.h"
#include "firmware/page_image.h"
#include "serial/sim_serial_device.h"
#include "sim/unit_model.h"
#include "station/exit_codes.h"
#include "station/scripted_line.h"
#include "support/hex_builder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace port_units_test {

namespace fs = std::filesystem;
using namespace qd;
using namespace qd::station;
using qdtest::Hang;
using qdtest::Refuse;
using qdtest::ScriptedLine;
using qdtest::SilentThenDrop;
using qdtest::AnsweringUnit;
using qdtest::UnitDroppedAtPage;

constexpr uint32_t START = 1000;
const std::string NETWORK = "rfc2217://127.0.0.1:4001";
const std::string LOCAL = "/dev/ttyUSB0";

// The front end: what the loop told it, in order, one line each.
class RecordingFront : public PortFront, public RunSink {
public:
    // `enough`: after this many updated units Next() says no more. Next()
    // also ends the port as qd-update's --repeat does: at Ctrl-C, at a port
    // that cannot be opened, at a port lost while it waited.
    explicit RecordingFront(int enough) : m_Enough(enough) {}

    RunSink& Events(int unit) override
    {
        m_Log.push_back("events " + std::to_string(unit));
        return *this;
    }
    void On(const RunEvent& event) override
    {
        if (const auto* note = std::get_if<run_event::Note>(&event))
            m_Log.push_back("note " + note->m_Text);
        if (std::holds_alternative<run_event::PortOpened>(event))
            m_Log.push_back("opened");
    }
    void Unit(int unit, const RunResult& r) override
    {
        m_Log.push_back("unit " + std::to_string(unit) + " exit " + std::to_string(r.m_ExitCode));
        m_Results.push_back(r);
        m_Updated += r.m_Ok ? 1 : 0;
    }
    void NoUnit(int unit, const RunResult& r, bool noted) override
    {
        m_Log.push_back("no unit " + std::to_string(unit) + (noted ? " noted" : ""));
        m_Results.push_back(r);
    }
    bool Next(PortTarget&, const RunResult& last, bool wasUnit) override
    {
        m_Log.push_back("next");
        return m_Updated < m_Enough && last.m_ExitCode != EXIT_INTERRUPTED && last.m_End != RunEnd::PortUnavailable &&
               !(last.m_End == RunEnd::PortLost && !wasUnit);
    }

    std::vector<std::string> m_Log;
    std::vector<RunResult> m_Results;

private:
    int m_Enough;
    int m_Updated = 0;
};

class PortUnitsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Dir = fs::temp_directory_path() /
                (std::string("qd-port-units-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_Dir);
        fs::create_directories(m_Dir / "temp");
        std::vector<uint8_t> bytes(600);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(i * 7);
        std::ofstream(m_Dir / "app.hex", std::ios::binary) << qdtest::HexFile(0, bytes);
        m_Env.m_Clock = &m_Clock;
        m_Env.m_TempFolder = (m_Dir / "temp").string() + "/";
        m_Env.m_SharedPortNote = false;
        m_Env.m_Interrupted = [this] { return m_InterruptAt && DeadlineReached(m_Clock.TickCount(), *m_InterruptAt); };
        m_Firmware = PrepareFirmware((m_Dir / "app.hex").string(), m_Env);
        ASSERT_EQ(m_Firmware.m_ExitCode, 0) << m_Firmware.m_Message;
    }
    void TearDown() override { fs::remove_all(m_Dir); }

    // The loop of a station that waits for unit after unit (--repeat, a
    // tile), on `device`.
    RunResult Run(ScriptedLine& line, RecordingFront& front, const std::string& device, NoUnitRule rule)
    {
        PortLoop loop;
        loop.m_Env = m_Env;
        loop.m_Firmware = &m_Firmware;
        loop.m_Target.m_Name = device;
        loop.m_Target.m_Device = device;
        loop.m_Serial = &line;
        loop.m_Rule = rule;
        return RunPortUnits(loop, front);
    }

    static NoUnitRule StationRule(bool reconnect = true)
    {
        NoUnitRule rule;
        rule.m_StopWhileWaiting = true;
        rule.m_PortGoneWhileWaiting = true;
        rule.m_ReconnectNetwork = reconnect;
        return rule;
    }

    fs::path m_Dir;
    VirtualClock m_Clock{START};
    UnitEnvironment m_Env;
    PreparedFirmware m_Firmware;
    std::optional<uint32_t> m_InterruptAt;
};

// The gaps between one open and the next, from the `from`th open on.
std::vector<uint32_t> Gaps(const std::vector<uint32_t>& ticks, size_t from)
{
    std::vector<uint32_t> gaps;
    for (size_t i = from + 1; i < ticks.size(); ++i)
        gaps.push_back(ticks[i] - ticks[i - 1]);
    return gaps;
}

// The connection drops while the port waits for its second unit: a network
// port of a station connects again (a pause of 1, 2, 4, then 5 s between
// tries), saying so once and once more when it is back, and updates the next
// unit; the lost wait had no unit, and the front end was not asked whether
// to go on. A local port, or a network port of a run that does not wait for
// unit after unit, ends as a port that went while it waited.
TEST_F(PortUnitsTest, ANetworkPortThatLostItsConnectionWhileWaitingConnectsAgain)
{
    const std::string lost = "note The network port " + NETWORK +
                             " lost its connection; connecting again until the server answers, or press Ctrl-C.";
    const std::string back = "note The network port " + NETWORK + " is connected again.";
    const struct {
        const char* name;
        std::string device;
        bool reconnect;
        std::vector<std::string> log;
    } cases[] = {
        {"network port, station", NETWORK, true,
         {"events 1", "opened", "unit 1 exit 0", "next", "events 2", "opened", "no unit 2", lost, "events 2", back,
          "opened", "unit 2 exit 0", "next"}},
        {"local port, station", LOCAL, true,
         {"events 1", "opened", "unit 1 exit 0", "next", "events 2", "opened", "no unit 2 noted", "next"}},
        {"network port, no reconnecting", NETWORK, false,
         {"events 1", "opened", "unit 1 exit 0", "next", "events 2", "opened", "no unit 2 noted", "next"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_Clock.Set(START);
        ScriptedLine line(m_Clock, {AnsweringUnit(), SilentThenDrop(3000), Refuse(), Refuse(), Refuse(), Refuse(), Refuse(),
                                    AnsweringUnit()});
        RecordingFront front(2);
        const RunResult last = Run(line, front, c.device, StationRule(c.reconnect));
        EXPECT_EQ(front.m_Log, c.log);
        if (c.reconnect && c.device == NETWORK) {
            EXPECT_TRUE(last.m_Ok);
            ASSERT_EQ(line.Opens(), 8u);
            // The first try a second after the loss, then twice as long each
            // time, never more than 5 s.
            const uint32_t lossAt = line.OpenTicks()[1] + front.m_Results[1].m_ElapsedMs;
            EXPECT_EQ(line.OpenTicks()[2] - lossAt, 1000u);
            EXPECT_EQ(Gaps(line.OpenTicks(), 2), (std::vector<uint32_t>{2000, 4000, 5000, 5000, 5000}));
            EXPECT_EQ(front.m_Results[1].m_End, RunEnd::PortLost);
        } else {
            EXPECT_EQ(line.Opens(), 2u);
            EXPECT_EQ(last.m_End, RunEnd::PortLost);
        }
    }
}

// A connection that drops under a unit's pages still ends that unit as a
// lost port (exit 14, the network port's sentence); the port then connects
// again for the next unit.
TEST_F(PortUnitsTest, AConnectionLostMidTransferFailsThatUnitAndThePortConnectsAgain)
{
    ScriptedLine line(m_Clock, {UnitDroppedAtPage(2), Refuse(), AnsweringUnit()});
    RecordingFront front(1);
    const RunResult last = Run(line, front, NETWORK, StationRule());
    EXPECT_EQ(front.m_Log,
              (std::vector<std::string>{"events 1", "opened", "unit 1 exit 14",
                                        "note The network port " + NETWORK +
                                            " lost its connection; connecting again until the server answers, or "
                                            "press Ctrl-C.",
                                        "events 2", "note The network port " + NETWORK + " is connected again.",
                                        "opened", "unit 2 exit 0", "next"}));
    ASSERT_EQ(front.m_Results.size(), 2u);
    EXPECT_EQ(front.m_Results[0].m_End, RunEnd::PortLost);
    EXPECT_EQ(front.m_Results[0].m_PagesAccepted, 1);
    EXPECT_EQ(front.m_Results[0].m_Message.rfind("The network port " + NETWORK + " stopped working", 0), 0u)
        << front.m_Results[0].m_Message;
    EXPECT_TRUE(last.m_Ok);
    EXPECT_EQ(line.Opens(), 3u);
}

// A server that went between units (the port opened fine before): the next
// open's refusal is no unit and no port that cannot be opened; the port
// connects again. A port whose very first open fails is still a failed unit
// whose front end decides, as before.
TEST_F(PortUnitsTest, AServerGoneBetweenUnitsIsWaitedForButAFirstOpenThatFailsIsNot)
{
    {
        SCOPED_TRACE("gone between units");
        ScriptedLine line(m_Clock, {AnsweringUnit(), Refuse(), Refuse(), Refuse(), Refuse(), AnsweringUnit()});
        RecordingFront front(2);
        EXPECT_TRUE(Run(line, front, NETWORK, StationRule()).m_Ok);
        EXPECT_EQ(front.m_Log,
                  (std::vector<std::string>{"events 1", "opened", "unit 1 exit 0", "next", "events 2", "events 2",
                                            "note The network port " + NETWORK +
                                                " lost its connection; connecting again until the server answers, "
                                                "or press Ctrl-C.",
                                            "events 2", "note The network port " + NETWORK + " is connected again.",
                                            "opened", "unit 2 exit 0", "next"}));
        // Two quiet tries a quarter of a second apart, then the pauses of a lost connection.
        EXPECT_EQ(Gaps(line.OpenTicks(), 1), (std::vector<uint32_t>{250, 250, 1000, 2000}));
    }
    {
        // ser2net still releasing its device when the next unit's
        // connection comes: turned away once, taken a moment later, and
        // nothing said of a lost connection.
        SCOPED_TRACE("turned away once just after the last connection closed");
        ScriptedLine line(m_Clock, {AnsweringUnit(), Refuse(), AnsweringUnit()});
        RecordingFront front(2);
        EXPECT_TRUE(Run(line, front, NETWORK, StationRule()).m_Ok);
        EXPECT_EQ(front.m_Log, (std::vector<std::string>{"events 1", "opened", "unit 1 exit 0", "next", "events 2",
                                                         "events 2", "opened", "unit 2 exit 0", "next"}));
        EXPECT_EQ(Gaps(line.OpenTicks(), 1), (std::vector<uint32_t>{250}));
    }
    {
        SCOPED_TRACE("first open fails");
        ScriptedLine line(m_Clock, {Refuse(), AnsweringUnit()});
        RecordingFront front(2);
        const RunResult last = Run(line, front, NETWORK, StationRule());
        EXPECT_EQ(front.m_Log, (std::vector<std::string>{"events 1", "unit 1 exit 8", "next"}));
        EXPECT_EQ(last.m_End, RunEnd::PortUnavailable);
        EXPECT_EQ(line.Opens(), 1u);
    }
}

// Ctrl-C (or Stop) while the port pauses between tries ends the loop within
// a slice: no further try, nothing more told.
TEST_F(PortUnitsTest, CtrlCBetweenTriesEndsThePortAtOnce)
{
    ScriptedLine line(m_Clock, {SilentThenDrop(2000)});
    RecordingFront front(1);
    // The loss is seen at the poll tick after the drop (START + 2000 to
    // 2500); tries 1, 3 and 7 s after it; Ctrl-C in the pause before the
    // fourth.
    m_InterruptAt = START + 2500 + 7500;
    const RunResult last = Run(line, front, NETWORK, StationRule());
    EXPECT_EQ(line.Opens(), 4u);
    EXPECT_EQ(last.m_End, RunEnd::PortUnavailable);
    EXPECT_LE(m_Clock.TickCount() - *m_InterruptAt, RECONNECT_SLICE_MS);
    ASSERT_FALSE(front.m_Log.empty());
    EXPECT_EQ(front.m_Log.back().rfind("note The network port", 0), 0u) << front.m_Log.back();
    EXPECT_EQ(std::count(front.m_Log.begin(), front.m_Log.end(), "next"), 0);
}

// Ctrl-C or Stop while the port connects (a server that never answers) is a
// stop, not a port that could not be opened: a station's port (or a tile)
// had no unit; a lone port's run ends interrupted, exit 130, with the
// sentence of any run interrupted before the boot loader answered.
TEST_F(PortUnitsTest, AStopDuringTheConnectIsAnInterruptedRun)
{
    const struct {
        const char* name;
        bool stopWhileWaiting;
        std::vector<std::string> log;
    } cases[] = {
        {"station", true, {"events 1", "no unit 1", "next"}},
        {"lone port", false, {"events 1", "unit 1 exit 130", "next"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_Clock.Set(START);
        m_InterruptAt = START + 300;
        ScriptedLine line(m_Clock, {Hang()});
        RecordingFront front(1);
        NoUnitRule rule = StationRule();
        rule.m_StopWhileWaiting = c.stopWhileWaiting;
        const RunResult last = Run(line, front, NETWORK, rule);
        EXPECT_EQ(front.m_Log, c.log);
        EXPECT_EQ(last.m_End, RunEnd::Interrupted);
        EXPECT_EQ(last.m_Step, RunStep::Open);
        EXPECT_EQ(last.m_ExitCode, EXIT_INTERRUPTED);
        EXPECT_EQ(last.m_Message,
                  "Firmware update interrupted before the boot loader answered; nothing was sent to the unit.");
        EXPECT_EQ(line.Opens(), 1u);
    }
}

} // namespace port_units_test
