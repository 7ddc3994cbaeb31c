// qd-station's tile of a network port: stopped while it connects to a server
// that never answers (a loopback listener whose accept queue is full), it is
// stopped, with no unit counted or logged, not a port that could not be
// opened; whose connection drops while it waits, it connects again and
// updates the next unit.
#include "station/station_catalog.h"
#include "station/station_model.h"
#include "station/station_rig.h"
#include "station/station_view.h"
#include "station/scripted_line.h"

#include "support/full_listener_posix.h"
#include "support/hex_builder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using namespace qd::station;

namespace {

// A station with network ports only: its folder and firmware, the program's
// catalog (network ports beside the system's, none here), the window's clock
// and, for the tests on a scripted line, the port's own virtual clock.
class StationNetwork : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Dir = fs::temp_directory_path() /
                (std::string("qd-station-network-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_Dir);
        fs::create_directories(m_Dir / "temp");
        std::ofstream(m_Dir / "app.hex", std::ios::binary) << qdtest::HexFile(0, std::vector<uint8_t>(300, 0x5A));
    }
    void TearDown() override { fs::remove_all(m_Dir); }

    // The station's setup; `line` null: the platform's network ports.
    StationSetup Setup(qd::SerialDeviceFactory* line)
    {
        StationSetup s;
        s.m_Catalog = &m_Catalog;
        s.m_ListNamesDevices = true;
        s.m_SystemPorts = [] { return std::vector<qd::PortEntry>{}; }; // the catalog's ports alone
        s.m_Clock = &m_WindowClock;
        s.m_TempFolder = (m_Dir / "temp").string() + "/";
        if (line) {
            s.m_PortClock = [this](const PortInfo&) -> qd::Clock* { return &m_PortClock; };
            s.m_PortSerial = [line](const PortInfo&) -> qd::SerialDeviceFactory* { return line; };
        }
        s.m_OnUnitResult = [this](const UnitRecord& r) {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Records.push_back(r);
        };
        return s;
    }
    // A model with firmware and the one network port `name`, started.
    void StartOnePort(StationModel& model, const std::string& name)
    {
        ASSERT_TRUE(model.LoadFirmware((m_Dir / "app.hex").string()).m_Ok);
        ASSERT_EQ(AddNetworkPort(model, name), "");
        ASSERT_EQ(model.Tiles().size(), 1u);
        ASSERT_TRUE(model.Start(0));
    }
    // Polls the model until `done` holds or 20 s have passed.
    static bool PollUntil(StationModel& model, const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < end) {
            model.Poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    }
    static bool Stopped(StationModel& model)
    {
        model.StopAll();
        return PollUntil(model, [&] { return !model.AnyRunning(); });
    }
    std::vector<UnitRecord> Records()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Records;
    }

    fs::path m_Dir;
    qdtest::FakeCatalog m_Ports;
    StationCatalog m_Catalog{m_Ports};
    qd::VirtualClock m_WindowClock{5000};
    qd::VirtualClock m_PortClock{1000};
    std::mutex m_Mutex;
    std::vector<UnitRecord> m_Records;
};

TEST_F(StationNetwork, StopWhileATileConnectsLeavesItStoppedNotUnavailable)
{
    qdtest::FullListener server;
    ASSERT_NE(server.Port(), 0);
    {
        StationModel model(Setup(nullptr));
        StartOnePort(model, server.Name("tcp"));
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the connect waits
        model.Poll();
        EXPECT_TRUE(model.Tiles()[0].m_Running);
        EXPECT_TRUE(model.Stop(0));
        ASSERT_TRUE(PollUntil(model, [&] { return !model.AnyRunning(); }));
        const Tile& t = model.Tiles()[0];
        EXPECT_EQ(t.m_State, TileState::Idle);
        EXPECT_EQ(t.m_Failed, 0);
        EXPECT_EQ(t.m_Reason, "");
    }
    EXPECT_TRUE(Records().empty());
}

// The connection drops while the tile waits for its first unit, and the
// server refuses once: the tile connects again and updates the unit that
// comes; nothing failed.
TEST_F(StationNetwork, ATileWhoseConnectionDropsConnectsAgainAndUpdatesTheNextUnit)
{
    qdtest::ScriptedLine line(m_PortClock, {qdtest::SilentThenDrop(3000), qdtest::Refuse(), qdtest::AnsweringUnit()});
    {
        StationModel model(Setup(&line));
        StartOnePort(model, "rfc2217://127.0.0.1:4001");
        PollUntil(model, [&] { return model.Tiles()[0].m_Updated + model.Tiles()[0].m_Failed > 0; });
        ASSERT_TRUE(Stopped(model));
        const Tile& t = model.Tiles()[0];
        EXPECT_EQ(t.m_Updated, 1);
        EXPECT_EQ(t.m_Failed, 0) << t.m_Reason;
    }
    const std::vector<UnitRecord> records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].m_Result.m_Ok);
    EXPECT_GE(line.Opens(), 3u);
}

// While a lost connection is made again the tile says so, running, and a
// Stop ends it: the server never comes back here.
TEST_F(StationNetwork, ATileConnectingAgainSaysSoUntilStopped)
{
    qdtest::ScriptedLine line(m_PortClock, {qdtest::SilentThenDrop(3000)}); // then refused, again and again
    {
        StationModel model(Setup(&line));
        StartOnePort(model, "rfc2217://127.0.0.1:4001");
        ASSERT_TRUE(PollUntil(model, [&] { return model.Tiles()[0].m_Reconnecting; }));
        const Tile& t = model.Tiles()[0];
        EXPECT_TRUE(t.m_Running);
        const TileView v = MakeTileView(t, m_WindowClock.TickCount(), {});
        EXPECT_EQ(v.m_Lines[STATE_LINE], "Connection lost: connecting again");
        EXPECT_EQ(v.m_Tone, Tone::Attention);
        ASSERT_TRUE(Stopped(model));
        EXPECT_FALSE(t.m_Reconnecting);
        EXPECT_EQ(t.m_State, TileState::Idle);
        EXPECT_EQ(t.m_Failed, 0) << "a lost connection while waiting is no failed unit";
    }
    EXPECT_TRUE(Records().empty());
}

} // namespace
