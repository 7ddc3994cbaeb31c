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

#include "support/hex_builder.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using namespace qd::station;

namespace {

// Listens on 127.0.0.1 with its one queue place taken: a connect waits.
struct FullLoopbackListener {
    int listener = -1;
    int filler = -1;
    uint16_t port = 0;
    FullLoopbackListener()
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 0) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            return;
        filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a);
        pollfd p{filler, POLLOUT, 0};
        if (::poll(&p, 1, 2000) == 1)
            port = ntohs(a.sin_port);
    }
    ~FullLoopbackListener()
    {
        ::close(filler);
        ::close(listener);
    }
};

TEST(StationNetwork, StopWhileATileConnectsLeavesItStoppedNotUnavailable)
{
    const fs::path dir = fs::temp_directory_path() / "qd-station-network-stop";
    fs::remove_all(dir);
    fs::create_directories(dir / "temp");
    std::ofstream(dir / "app.hex", std::ios::binary) << qdtest::HexFile(0, std::vector<uint8_t>(300, 0x5A));
    FullLoopbackListener server;
    ASSERT_NE(server.port, 0);
    qdtest::FakeCatalog ports;
    StationCatalog catalog(ports); // the program's list: network ports beside the system's
    qd::VirtualClock clock{5000};
    int records = 0;
    {
        StationSetup s;
        s.m_Catalog = &catalog;
        s.m_ListNamesDevices = true;
        s.m_SystemPorts = [] { return std::vector<qd::PortEntry>{}; }; // the catalog's ports alone
        s.m_Clock = &clock;
        s.m_TempFolder = (dir / "temp").string() + "/";
        s.m_OnUnitResult = [&records](const UnitRecord&) { ++records; };
        StationModel model(s);
        ASSERT_TRUE(model.LoadFirmware((dir / "app.hex").string()).m_Ok);
        const std::string name = "tcp://127.0.0.1:" + std::to_string(server.port);
        ASSERT_EQ(AddNetworkPort(model, name), "");
        ASSERT_EQ(model.Tiles().size(), 1u);
        ASSERT_TRUE(model.Start(0));
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the connect waits
        model.Poll();
        EXPECT_TRUE(model.Tiles()[0].m_Running);
        EXPECT_TRUE(model.Stop(0));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (model.AnyRunning() && std::chrono::steady_clock::now() < end) {
            model.Poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_FALSE(model.AnyRunning());
        const Tile& t = model.Tiles()[0];
        EXPECT_EQ(t.m_State, TileState::Idle);
        EXPECT_EQ(t.m_Failed, 0);
        EXPECT_EQ(t.m_Reason, "");
    }
    EXPECT_EQ(records, 0);
    fs::remove_all(dir);
}

// The connection drops while the tile waits for its first unit, and the
// server refuses once: the tile connects again and updates the unit that
// comes; nothing failed.
TEST(StationNetwork, ATileWhoseConnectionDropsConnectsAgainAndUpdatesTheNextUnit)
{
    const fs::path dir = fs::temp_directory_path() / "qd-station-network-drop";
    fs::remove_all(dir);
    fs::create_directories(dir / "temp");
    std::ofstream(dir / "app.hex", std::ios::binary) << qdtest::HexFile(0, std::vector<uint8_t>(300, 0x5A));
    qdtest::FakeCatalog ports;
    StationCatalog catalog(ports);
    qd::VirtualClock windowClock{5000};
    qd::VirtualClock portClock{1000};
    qdtest::ScriptedLine line(portClock, {qdtest::SilentThenDrop(3000), qdtest::Refuse(), qdtest::AnsweringUnit()});
    std::mutex mutex;
    std::vector<UnitRecord> records;
    {
        StationSetup s;
        s.m_Catalog = &catalog;
        s.m_ListNamesDevices = true;
        s.m_SystemPorts = [] { return std::vector<qd::PortEntry>{}; }; // the catalog's ports alone
        s.m_Clock = &windowClock;
        s.m_TempFolder = (dir / "temp").string() + "/";
        s.m_PortClock = [&portClock](const PortInfo&) -> qd::Clock* { return &portClock; };
        s.m_PortSerial = [&line](const PortInfo&) -> qd::SerialDeviceFactory* { return &line; };
        s.m_OnUnitResult = [&](const UnitRecord& r) {
            std::lock_guard<std::mutex> lock(mutex);
            records.push_back(r);
        };
        StationModel model(s);
        ASSERT_TRUE(model.LoadFirmware((dir / "app.hex").string()).m_Ok);
        ASSERT_EQ(AddNetworkPort(model, "rfc2217://127.0.0.1:4001"), "");
        ASSERT_TRUE(model.Start(0));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while ((model.Tiles()[0].m_Updated + model.Tiles()[0].m_Failed) == 0 && std::chrono::steady_clock::now() < end) {
            model.Poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        model.StopAll();
        while (model.AnyRunning() && std::chrono::steady_clock::now() < end) {
            model.Poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_FALSE(model.AnyRunning());
        const Tile& t = model.Tiles()[0];
        EXPECT_EQ(t.m_Updated, 1);
        EXPECT_EQ(t.m_Failed, 0) << t.m_Reason;
    }
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].m_Result.m_Ok);
    EXPECT_GE(line.Opens(), 3u);
    fs::remove_all(dir);
}

// While a lost connection is made again the tile says so, running, and a
// Stop ends it: the server never comes back here.
TEST(StationNetwork, ATileConnectingAgainSaysSoUntilStopped)
{
    const fs::path dir = fs::temp_directory_path() / "qd-station-network-again";
    fs::remove_all(dir);
    fs::create_directories(dir / "temp");
    std::ofstream(dir / "app.hex", std::ios::binary) << qdtest::HexFile(0, std::vector<uint8_t>(300, 0x5A));
    qdtest::FakeCatalog ports;
    StationCatalog catalog(ports);
    qd::VirtualClock windowClock{5000};
    qd::VirtualClock portClock{1000};
    qdtest::ScriptedLine line(portClock, {qdtest::SilentThenDrop(3000)}); // then refused, again and again
    {
        StationSetup s;
        s.m_Catalog = &catalog;
        s.m_ListNamesDevices = true;
        s.m_SystemPorts = [] { return std::vector<qd::PortEntry>{}; }; // the catalog's ports alone
        s.m_Clock = &windowClock;
        s.m_TempFolder = (dir / "temp").string() + "/";
        s.m_PortClock = [&portClock](const PortInfo&) -> qd::Clock* { return &portClock; };
        s.m_PortSerial = [&line](const PortInfo&) -> qd::SerialDeviceFactory* { return &line; };
        StationModel model(s);
        ASSERT_TRUE(model.LoadFirmware((dir / "app.hex").string()).m_Ok);
        ASSERT_EQ(AddNetworkPort(model, "rfc2217://127.0.0.1:4001"), "");
        ASSERT_TRUE(model.Start(0));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!model.Tiles()[0].m_Reconnecting && std::chrono::steady_clock::now() < end) {
            model.Poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const Tile& t = model.Tiles()[0];
        ASSERT_TRUE(t.m_Reconnecting);
        EXPECT_TRUE(t.m_Running);
        const TileView v = MakeTileView(t, windowClock.TickCount(), {});
        EXPECT_EQ(v.m_Lines[STATE_LINE], "Connection lost: connecting again");
        EXPECT_EQ(v.m_Tone, Tone::Attention);
        model.StopAll();
        while (model.AnyRunning() && std::chrono::steady_clock::now() < end) {
            model.Poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_FALSE(model.AnyRunning());
        EXPECT_FALSE(t.m_Reconnecting);
        EXPECT_EQ(t.m_State, TileState::Idle);
        EXPECT_EQ(t.m_Failed, 0) << "a lost connection while waiting is no failed unit";
    }
    fs::remove_all(dir);
}

} // namespace
