// The station's ports by their names: the tiles come from the system's
// listing beside the catalog's (a tty outside the dialog's ranges has one),
// devices named beyond the platform's slots are known by their names alone,
// and no COM number is made up for any of them.
#include "station/station_model_fixture.h"

#include "core/run_log.h"
#include "serial/port_list.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <string>
#include <vector>

using namespace qd::station;
using namespace qdtest;

// The tiles are the ports the system lists by name beside the catalog's
// (what qd-update --list-ports lists): a tty outside the dialog's ranges
// (ttyUSB9, ttyAMA0) gets one too, without a number, after the numbered
// ones, and opens by its name. A port with an adapter's identity starts with
// Start all; a built-in one only with its own Start, or when named.
TEST_F(StationModelTest, PortsOutsideTheDialogsRangesGetTilesByName)
{
    AddPort(3, "ttyUSB2", {Unit()});
    AddSystemPort("/dev/ttyUSB9", qd::PortTransport::Usb, "usb-Prolific_PL2303-if00-port0", {Unit()});
    AddSystemPort("/dev/ttyAMA0", qd::PortTransport::BuiltIn, "", {Unit()});
    // The system lists the catalog's ttyUSB2 too: one tile for it.
    m_System.push_back({"/dev/ttyUSB2", "FT232R USB UART", qd::PortTransport::Usb, {}});
    ASSERT_TRUE(Model().LoadFirmware(Path("Qd_Interface.txt")).m_Ok);
    EXPECT_TRUE(Model().Rescan());
    const std::vector<Tile>& tiles = Model().Tiles();
    ASSERT_EQ(tiles.size(), 3u);
    const struct {
        const char* label;
        const char* device;
        int number;
        bool builtIn;
    } want[] = {
        {"ttyUSB2", "/dev/ttyUSB2", 3, false},
        {"ttyAMA0", "/dev/ttyAMA0", 0, true},
        {"ttyUSB9", "/dev/ttyUSB9", 0, false},
    };
    for (size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(want[i].label);
        EXPECT_EQ(tiles[i].m_Port.m_Label, want[i].label);
        EXPECT_EQ(tiles[i].m_Port.m_Device, want[i].device);
        EXPECT_EQ(tiles[i].m_Port.m_Number, want[i].number);
        EXPECT_EQ(tiles[i].m_Port.m_BuiltIn, want[i].builtIn);
    }
    EXPECT_EQ(tiles[2].m_Port.m_Key, "by-id:/dev/serial/by-id/usb-Prolific_PL2303-if00-port0");
    EXPECT_EQ(tiles[2].m_Port.m_Adapter, "usb-Prolific_PL2303-if00-port0");

    Model().StartAll();
    EXPECT_TRUE(TileOf("ttyUSB2").m_Running);
    EXPECT_TRUE(TileOf("ttyUSB9").m_Running);
    EXPECT_FALSE(TileOf("ttyAMA0").m_Running) << "a built-in port waits for its own Start";
    ASSERT_TRUE(PollUntil([&] { return TileOf("ttyUSB9").m_Updated == 1 && TileOf("ttyUSB2").m_Updated == 1; }));
    EXPECT_TRUE(FlashHoldsFirmware(*m_NamedLines["/dev/ttyUSB9"]->m_Models[0]));
    EXPECT_EQ(m_NamedLines["/dev/ttyUSB9"]->OpenedAs().front(), "/dev/ttyUSB9");
    ASSERT_TRUE(Model().Start(IndexOf("ttyAMA0")));
    ASSERT_TRUE(PollUntil([&] { return TileOf("ttyAMA0").m_Updated == 1; }));
    Model().StopAll();
    ASSERT_TRUE(PollUntil([&] { return !Model().AnyRunning(); }));

    // Unplugged and back: the same tile, by its adapter's key.
    const qd::PortEntry ttyUSB9 = m_System[0];
    m_System.erase(m_System.begin());
    EXPECT_TRUE(Model().Rescan());
    EXPECT_EQ(TileOf("ttyUSB9").m_State, TileState::Updated);
    EXPECT_FALSE(TileOf("ttyUSB9").m_Present);
    m_System.push_back(ttyUSB9);
    EXPECT_TRUE(Model().Rescan());
    EXPECT_EQ(Model().Tiles().size(), 3u);
    EXPECT_TRUE(TileOf("ttyUSB9").m_Present);
    EXPECT_EQ(TileOf("ttyUSB9").m_Updated, 1);

    // A built-in port (no adapter's identity) is known as one.
    m_Catalog.Plug(5, "ttyS0", "");
    EXPECT_TRUE(Model().Rescan());
    EXPECT_TRUE(TileOf("ttyS0").m_Port.m_BuiltIn);
    EXPECT_FALSE(TileOf("ttyUSB2").m_Port.m_BuiltIn);
}

namespace {

// A COM number written into a text ("COM5", "com101"), as none of a
// station's own devices may show.
bool HoldsComNumber(const std::string& text)
{
    for (size_t at = 0; at + 3 < text.size(); ++at)
        if (std::toupper(static_cast<unsigned char>(text[at])) == 'C' &&
            std::toupper(static_cast<unsigned char>(text[at + 1])) == 'O' &&
            std::toupper(static_cast<unsigned char>(text[at + 2])) == 'M' && std::isdigit(static_cast<unsigned char>(text[at + 3])))
            return true;
    return false;
}

// Every text of a tile a person or a script reads: its lines, the accessible
// names, the tooltip and the selected line, the Copy result text.
std::vector<std::string> TextsOf(const Tile& t)
{
    const TileView v = MakeTileView(t, 0, {});
    std::vector<std::string> texts(std::begin(v.m_Lines), std::end(v.m_Lines));
    for (const std::string& s : {v.m_AccessibleName, v.m_ButtonName, v.m_StateShort, v.m_Message, v.m_LabelFieldName,
                                 TileTip(v, -1, {}), SelectedLine(t, v), t.m_LastResult, t.m_Message})
        texts.push_back(s);
    return texts;
}

} // namespace

// More devices named than the platform has slots for: the first take the
// slots, the rest are known by their names alone. Each has its tile, is
// opened by its own name, and no tile text, Copy result or run-log record
// shows a COM number for it.
TEST_F(StationModelTest, MoreNamedDevicesThanThePlatformsSlotsEachHaveATileByName)
{
    m_Catalog.m_ExtraSlots = 4;
    m_StationCatalog = std::make_unique<qd::station::StationCatalog>(m_Catalog);
    std::vector<std::string> devices;
    for (int i = 0; i < 7; ++i) {
        devices.push_back(Path(("ttyQD" + std::to_string(i)).c_str()));
        std::ofstream(devices.back()) << "";
        m_Named.push_back(devices.back());
        ASSERT_TRUE(m_StationCatalog->AddDeviceByName(devices.back()));
    }
    for (int i = 0; i < 4; ++i)
        m_Lines[19 + i] = std::make_unique<UnitLine>(19 + i, std::vector<qd::sim::UnitOptions>{Unit()});
    for (int i = 4; i < 7; ++i)
        m_NamedLines[devices[static_cast<size_t>(i)]] =
            std::make_unique<UnitLine>(devices[static_cast<size_t>(i)], std::vector<qd::sim::UnitOptions>{Unit()});
    ASSERT_TRUE(Model().LoadFirmware(Path("Qd_Interface.txt")).m_Ok);
    EXPECT_TRUE(Model().Rescan());
    ASSERT_EQ(Model().Tiles().size(), 7u);
    for (size_t i = 0; i < 7; ++i) {
        const PortInfo& p = Model().Tiles()[i].m_Port;
        SCOPED_TRACE(devices[i]);
        EXPECT_EQ(p.m_Device, devices[i]);
        EXPECT_EQ(p.m_Label, "ttyQD" + std::to_string(i));
        EXPECT_EQ(p.m_Number, i < 4 ? 19 + static_cast<int>(i) : 0) << "the platform's slot, else none";
        EXPECT_EQ(p.m_Key, "device:" + devices[i]);
    }
    Model().StartAll(); // named on the command line: started although built-in
    ASSERT_TRUE(PollUntil([&] {
        std::lock_guard<std::mutex> lock(m_RecordsMutex);
        return m_Records.size() == 7u;
    }));
    Model().StopAll();
    ASSERT_TRUE(PollUntil([&] { return !Model().AnyRunning(); }));
    for (int i = 4; i < 7; ++i) {
        UnitLine& line = *m_NamedLines[devices[static_cast<size_t>(i)]];
        EXPECT_TRUE(FlashHoldsFirmware(*line.m_Models[0])) << devices[static_cast<size_t>(i)];
        EXPECT_EQ(line.OpenedAs().front(), devices[static_cast<size_t>(i)]);
    }
    for (const Tile& t : Model().Tiles()) {
        SCOPED_TRACE(t.m_Port.m_Device);
        EXPECT_EQ(t.m_Updated, 1);
        for (const std::string& text : TextsOf(t))
            EXPECT_FALSE(HoldsComNumber(text)) << text;
        EXPECT_NE(t.m_LastResult.find("Device: " + t.m_Port.m_Device + "\n"), std::string::npos) << t.m_LastResult;
    }
    std::lock_guard<std::mutex> lock(m_RecordsMutex);
    for (const UnitRecord& r : m_Records) {
        const std::string line = qd::FormatRunRecord(MakeRunRecord(r, "qd-station", "1", "host"));
        EXPECT_FALSE(HoldsComNumber(line)) << line;
        EXPECT_NE(line.find("\"port\":\"" + r.m_Port.m_Device + "\""), std::string::npos) << line;
    }
}

// Windows: a real COM port with a number above the dialog's (COM101) and a
// network port added in the window are two ports, each with its own tile,
// name and device; the network port takes no COM number of the list's.
TEST_F(StationModelTest, AComPortAboveTheDialogsAndANetworkPortAreTwoTiles)
{
    m_Catalog.m_DriverNames = true;
    m_ListNamesDevices = false;
    m_StationCatalog = std::make_unique<qd::station::StationCatalog>(m_Catalog);
    m_Catalog.Plug(101, "COM101", "usb-Test_Adapter_COM101-if00-port0");
    m_NamedLines["COM101"] = std::make_unique<UnitLine>("COM101", std::vector<qd::sim::UnitOptions>{Unit()});
    const std::string network = "tcp://bench:4001";
    m_NamedLines[network] = std::make_unique<UnitLine>(network, std::vector<qd::sim::UnitOptions>{Unit()});
    ASSERT_TRUE(Model().LoadFirmware(Path("Qd_Interface.txt")).m_Ok);
    ASSERT_EQ(qd::station::AddNetworkPort(Model(), network), "");
    ASSERT_EQ(Model().Tiles().size(), 2u);
    EXPECT_EQ(Model().Tiles()[0].m_Port.m_Label, "COM101");
    EXPECT_EQ(Model().Tiles()[0].m_Port.m_Device, "COM101");
    EXPECT_EQ(Model().Tiles()[0].m_Port.m_Number, 0) << "above the dialog's 22";
    EXPECT_EQ(Model().Tiles()[1].m_Port.m_Label, network);
    EXPECT_EQ(Model().Tiles()[1].m_Port.m_Device, network);
    Model().StartAll();
    ASSERT_TRUE(PollUntil([&] { return Model().Tiles()[0].m_Updated == 1 && Model().Tiles()[1].m_Updated == 1; }));
    EXPECT_EQ(m_NamedLines["COM101"]->OpenedAs().front(), "COM101");
    EXPECT_EQ(m_NamedLines[network]->OpenedAs().front(), network);
    EXPECT_FALSE(HoldsComNumber(Model().Tiles()[1].m_LastResult)) << Model().Tiles()[1].m_LastResult;
    Model().StopAll();
    ASSERT_TRUE(PollUntil([&] { return !Model().AnyRunning(); }));
}
