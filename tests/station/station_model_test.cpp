// The station model with simulated units behind its ports, each port on its
// own virtual clock: every tile state, each unit's flash, adapters that come
// and go through the port list, and a firmware that cannot be had.
#include "station/station_model.h"
#include "serial/network_port.h"
#include "station/station_catalog.h"
#include "station/station_log.h"
#include "station/station_view.h"
#include "station/station_rig.h"
#include "station/station_model_fixture.h"

#include "core/sha256.h"
#include "core/wire_trace.h"
#include "firmware/page_image.h"
#include "serial/sim_serial_device.h"
#include "sim/unit_model.h"
#include "support/hex_builder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

namespace fs = std::filesystem;
using namespace qd::station;
using qd::station::TileState;

using namespace qdtest;

TEST_F(StationModelTest, FourUnitsWithMixedFaultsEachEndTheirOwnWay)
{
    qd::sim::UnitOptions resends = Unit();
    resends.resendsPerPage = 2;
    qd::sim::UnitOptions silent = Unit();
    silent.silentReady = true;
    qd::sim::UnitOptions refusing = Unit();
    refusing.resendForeverPage = 2;
    AddPort(1, "ttyUSB0", {Unit()});
    AddPort(2, "ttyUSB1", {resends});
    AddPort(3, "ttyUSB2", {silent});
    AddPort(4, "ttyUSB3", {refusing});

    ASSERT_TRUE(Model().LoadFirmware(Path("Qd_Interface.txt")).m_Ok) << Model().Firmware().m_Message;
    EXPECT_EQ(Model().Firmware().m_Version, "5.1");
    EXPECT_EQ(Model().Firmware().m_FileName, "app.hex");
    EXPECT_EQ(Model().Firmware().m_Pages, 5u);
    EXPECT_FALSE(Model().Firmware().m_Date.empty());
    EXPECT_TRUE(Model().Rescan());
    ASSERT_EQ(Model().Tiles().size(), 4u);
    for (const Tile& t : Model().Tiles()) {
        EXPECT_EQ(t.m_State, TileState::Idle);
        EXPECT_EQ(StateText(t), "Idle");
        EXPECT_EQ(t.m_Port.m_Adapter, "usb-Test_Adapter_" + t.m_Port.m_Label + "-if00-port0");
    }

    Model().StartAll();
    for (const Tile& t : Model().Tiles())
        EXPECT_EQ(StateText(t), "Waiting for Reset 0:00");
    // A port's thread hands its unit to the result hook after the tile has
    // its result, so the wait is for both.
    const auto records = [&] {
        std::lock_guard<std::mutex> lock(m_RecordsMutex);
        return m_Records.size();
    };
    ASSERT_TRUE(PollUntil([&] {
        return TileOf("ttyUSB0").m_Updated == 1 && TileOf("ttyUSB1").m_Updated == 1 && TileOf("ttyUSB3").m_Failed == 1 &&
               records() >= 3;
    }));

    const Tile& ok = TileOf("ttyUSB0");
    EXPECT_EQ(ok.m_State, TileState::Updated);
    EXPECT_EQ(StateText(ok).rfind("Updated in ", 0), 0u) << StateText(ok);
    EXPECT_EQ(ok.m_Version, "VE4/8-2.11-2560");
    EXPECT_NE(ok.m_LastResult.find("Corvane Qd Interface firmware successfully updated"), std::string::npos) << ok.m_LastResult;
    EXPECT_NE(ok.m_LastResult.find("Firmware version: 5.1\n"), std::string::npos);
    EXPECT_TRUE(FlashHoldsFirmware(*m_Lines[1]->m_Models[0]));

    EXPECT_EQ(TileOf("ttyUSB1").m_State, TileState::Updated);
    EXPECT_NE(TileOf("ttyUSB1").m_LastResult.find("Resends: 10\n"), std::string::npos) << TileOf("ttyUSB1").m_LastResult;
    EXPECT_TRUE(FlashHoldsFirmware(*m_Lines[2]->m_Models[0]));

    // The silent unit holds up nobody: its port still waits.
    EXPECT_EQ(TileOf("ttyUSB2").m_State, TileState::Waiting);
    EXPECT_EQ(TileOf("ttyUSB2").m_Updated + TileOf("ttyUSB2").m_Failed, 0);
    EXPECT_EQ(m_Lines[3]->m_Models[0]->Stats().endCommands, 0u);

    const Tile& refused = TileOf("ttyUSB3");
    EXPECT_EQ(refused.m_State, TileState::Failed);
    EXPECT_EQ(StateText(refused), "Failed at page 3 of 5: " + refused.m_Reason);
    EXPECT_EQ(refused.m_Reason.find('\n'), std::string::npos);
    EXPECT_FALSE(refused.m_Reason.empty());
    EXPECT_EQ(m_Lines[4]->m_Models[0]->Stats().endCommands, 0u);

    // Every port goes on to wait for its next unit; the last result stays shown.
    EXPECT_TRUE(TileOf("ttyUSB0").m_Running);
    EXPECT_TRUE(TileOf("ttyUSB3").m_Running);

    // Each counted unit reached the result hook once, with its port.
    {
        std::lock_guard<std::mutex> lock(m_RecordsMutex);
        ASSERT_EQ(m_Records.size(), 3u);
        for (const UnitRecord& r : m_Records) {
            EXPECT_EQ(r.m_FirmwareVersion, "5.1");
            EXPECT_EQ(r.m_Result.m_Ok, r.m_Port.m_Label != "ttyUSB3") << r.m_Port.m_Label;
        }
    }
    const Totals totals = Model().GetTotals();
    EXPECT_EQ(totals.m_Updated, 2);
    EXPECT_EQ(totals.m_Failed, 1);
    EXPECT_EQ(totals.m_UnitsPerHour, 0); // not a minute yet
    m_WindowClock.Advance(30 * 60 * 1000);
    EXPECT_NEAR(Model().GetTotals().m_UnitsPerHour, 6.0, 0.01);

    // Stop ends every port; a port stopped while it waits reports no unit.
    Model().StopAll();
    ASSERT_TRUE(PollUntil([&] { return !Model().AnyRunning(); }));
    EXPECT_EQ(TileOf("ttyUSB2").m_State, TileState::Idle);
    EXPECT_EQ(TileOf("ttyUSB0").m_State, TileState::Updated);
    EXPECT_EQ(Model().GetTotals().m_Updated, 2);
    EXPECT_EQ(Model().GetTotals().m_Failed, 1);
}

// A scanned label belongs to the port's next unit: typed before the Start
// or during the unit's wait it is that unit's; typed while a unit is being
// written it waits for the one after. Each reaches its own unit's record
// only; a refused text changes nothing and says why on the tile.
TEST_F(StationModelTest, ALabelGoesToTheNextUnitOnItsPortAndIntoItsRecordOnly)
{
    AddPort(1, "ttyUSB0", {Unit(), Unit(), Unit(), Unit()});
    UnitLine& line = *m_Lines[1];
    line.m_ResetOnOpen = false; // each unit waits until the test presses its Reset
    ASSERT_TRUE(Model().LoadFirmware(Path("Qd_Interface.txt")).m_Ok);
    Model().Rescan();
    auto records = [&] {
        std::lock_guard<std::mutex> lock(m_RecordsMutex);
        return m_Records.size();
    };
    EXPECT_FALSE(Model().SetLabel(5, "SN-0")) << "no such tile";

    // Unit 1: the label typed before the Start; another typed while it is
    // written is the next unit's.
    ASSERT_TRUE(Model().SetLabel(0, "SN-1"));
    EXPECT_EQ(TileOf("ttyUSB0").m_NextLabel, "SN-1");
    line.HoldPage(3);
    ASSERT_TRUE(Model().Start(0));
    line.PressReset();
    ASSERT_TRUE(PollUntil([&] { return line.Held() && TileOf("ttyUSB0").m_State == TileState::Pages; }));
    EXPECT_EQ(TileOf("ttyUSB0").m_Label, "SN-1");
    EXPECT_EQ(TileOf("ttyUSB0").m_NextLabel, "");
    ASSERT_TRUE(Model().SetLabel(0, "SN-2"));
    EXPECT_EQ(TileOf("ttyUSB0").m_Label, "SN-1");
    EXPECT_EQ(TileOf("ttyUSB0").m_NextLabel, "SN-2");
    line.Release();
    ASSERT_TRUE(PollUntil([&] { return records() == 1u && TileOf("ttyUSB0").m_Updated == 1; }));
    EXPECT_EQ(TileOf("ttyUSB0").m_Label, "") << "shown until its unit ends";
    EXPECT_EQ(TileOf("ttyUSB0").m_NextLabel, "SN-2");
    EXPECT_NE(TileOf("ttyUSB0").m_LastResult.find("\nLabel: SN-1\n"), std::string::npos) << TileOf("ttyUSB0").m_LastResult;

    // Unit 2 takes SN-2 as it answers.
    line.PressReset();
    ASSERT_TRUE(PollUntil([&] { return records() == 2u && TileOf("ttyUSB0").m_Updated == 2; }));
    EXPECT_EQ(TileOf("ttyUSB0").m_NextLabel, "");

    // Unit 3: typed while its wait is under way; a second typing replaces it.
    ASSERT_TRUE(PollUntil([&] { return TileOf("ttyUSB0").m_NextUnit; }));
    ASSERT_TRUE(Model().SetLabel(0, "SN-x"));
    ASSERT_TRUE(Model().SetLabel(0, "SN-3"));
    line.PressReset();
    ASSERT_TRUE(PollUntil([&] { return records() == 3u && TileOf("ttyUSB0").m_Updated == 3; }));

    // Unit 4: refused texts, an empty one that takes a label back; no label.
    ASSERT_TRUE(Model().SetLabel(0, "SN-4"));
    ASSERT_TRUE(Model().SetLabel(0, ""));
    EXPECT_EQ(TileOf("ttyUSB0").m_NextLabel, "");
    ASSERT_TRUE(Model().SetLabel(0, "SN-5"));
    EXPECT_FALSE(Model().SetLabel(0, "SN-\x1b[2J"));
    EXPECT_EQ(TileOf("ttyUSB0").m_LabelProblem, "holds a control character");
    EXPECT_EQ(TileOf("ttyUSB0").m_NextLabel, "SN-5") << "a refused text changes nothing";
    EXPECT_FALSE(Model().SetLabel(0, std::string(65, 'x')));
    EXPECT_EQ(TileOf("ttyUSB0").m_LabelProblem, "is longer than 64 bytes");
    ASSERT_TRUE(Model().SetLabel(0, ""));
    EXPECT_EQ(TileOf("ttyUSB0").m_LabelProblem, "");
    line.PressReset();
    ASSERT_TRUE(PollUntil([&] { return records() == 4u && TileOf("ttyUSB0").m_Updated == 4; }));

    std::lock_guard<std::mutex> lock(m_RecordsMutex);
    const std::vector<std::string> expected{"SN-1", "SN-2", "SN-3", ""};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(m_Records[i].m_Unit, static_cast<int>(i + 1));
        EXPECT_EQ(m_Records[i].m_Label, expected[i]) << "unit " << i + 1;
        EXPECT_EQ(MakeRunRecord(m_Records[i], "station", "1", "bench").m_Label, expected[i]) << "the log's record";
    }
}

TEST_F(StationModelTest, StopDuringPagesNamesTheUnitAndEndsItInterrupted)
{
    AddPort(1, "ttyUSB0", {Unit()});
    ASSERT_TRUE(Model().LoadFirmware(Path("Qd_Interface.txt")).m_Ok);
    Model().Rescan();
    // The gate is set before the start, since otherwise page 2 could be written before the hold is
    // in place. The line counts page-sized writes from 1 at each opening of the port.
    m_Lines[1]->HoldPage(2);
    ASSERT_TRUE(Model().Start(0));
    ASSERT_TRUE(PollUntil([&] { return m_Lines[1]->Held(); }));
    // The page's event may reach the window's next poll only: the tile shows
    // page 2 while the line holds it, and never a later page.
    ASSERT_TRUE(PollUntil([&] { return StateText(TileOf("ttyUSB0")) == "Page 2 of 5"; }))
        << StateText(TileOf("ttyUSB0"));
    EXPECT_EQ(TileOf("ttyUSB0").m_State, TileState::Pages);
    EXPECT_EQ(TileOf("ttyUSB0").m_Version, "VE4/8-2.11-2560");
    EXPECT_EQ(Model().UnitsInTransfer(), std::vector<size_t>{0});

    // The port's thread is still blocked inside the held write, so the stop is accepted but cannot
    // complete. That makes the refused Start below certain and not a matter of timing.
    EXPECT_TRUE(Model().Stop(0));
    EXPECT_FALSE(Model().Start(0)) << "not before its thread ended";
    // Releasing clears the gate for all later pages too, and the thread can now notice the stop.
    m_Lines[1]->Release();
    ASSERT_TRUE(PollUntil([&] { return !Model().AnyRunning(); }));
    const Tile& t = TileOf("ttyUSB0");
    EXPECT_EQ(t.m_State, TileState::Failed);
    EXPECT_EQ(t.m_Reason.rfind("Firmware update interrupted ", 0), 0u) << t.m_Reason;
    EXPECT_EQ(t.m_Failed, 1);
    EXPECT_TRUE(Model().UnitsInTransfer().empty());
}

TEST_F(StationModelTest, AdaptersComeAndGoThroughThePortList)
{
    AddPort(1, "ttyUSB0", {Unit(), Unit()});
    ASSERT_TRUE(Model().LoadFirmware(Path("Qd_Interface.txt")).m_Ok);
    Model().Rescan();
    EXPECT_FALSE(Model().Rescan()) << "nothing changed";

    // A new adapter with "Start new ports" on starts at once.
    Model().SetStartNewPorts(true);
    AddPort(2, "ttyUSB1", {Unit()});
    m_Lines[2]->HoldPage(3);
    EXPECT_TRUE(Model().Rescan());
    ASSERT_EQ(Model().Tiles().size(), 2u);
    EXPECT_EQ(TileOf("ttyUSB0").m_State, TileState::Idle);
    EXPECT_TRUE(TileOf("ttyUSB1").m_Running);
    ASSERT_TRUE(PollUntil([&] { return m_Lines[2]->Held() && TileOf("ttyUSB1").m_State == TileState::Pages; }));

    // Unplugged during the transfer: the unit fails with the port-lost
    // message at the page it reached (the vanished device is seen at page 5
    // on the line's clock), and its tile stays red with it.
    m_Catalog.Unplug("usb-Test_Adapter_ttyUSB1-if00-port0");
    EXPECT_TRUE(Model().Rescan());
    m_Lines[2]->Release();
    ASSERT_TRUE(PollUntil([&] { return !TileOf("ttyUSB1").m_Running; }));
    const Tile& gone = TileOf("ttyUSB1");
    EXPECT_EQ(gone.m_State, TileState::Failed);
    EXPECT_FALSE(gone.m_Present);
    const char* const cut = "Failed at page 5 of 5: The serial port ttyUSB1 stopped working: the cable or USB adapter "
                            "was unplugged, or the device was closed.";
    EXPECT_EQ(StateText(gone), cut);
    EXPECT_EQ(MakeTileView(gone, 0, {}).m_Lines[DETAIL_LINE], "Unplugged");
    EXPECT_EQ(gone.m_Failed, 1);
    EXPECT_EQ(gone.m_Reason,
              "The serial port ttyUSB1 stopped working: the cable or USB adapter was unplugged, or the device was closed.");
    EXPECT_FALSE(gone.m_Running);
    EXPECT_FALSE(Model().Start(IndexOf("ttyUSB1"))) << "an absent port does not start";

    // The same adapter under another name takes its tile back, and starts.
    const size_t tile = IndexOf("ttyUSB1");
    m_Catalog.Plug(2, "ttyUSB1", "usb-Test_Adapter_ttyUSB1-if00-port0");
    m_Catalog.m_Entries.back().device = "/dev/ttyUSB7";
    EXPECT_TRUE(Model().Rescan());
    ASSERT_EQ(Model().Tiles().size(), 2u);
    EXPECT_EQ(Model().Tiles()[tile].m_Port.m_Device, "/dev/ttyUSB7");
    EXPECT_EQ(Model().Tiles()[tile].m_Failed, 1) << "counts kept";
    EXPECT_TRUE(Model().Tiles()[tile].m_Running);
    // The cut unit's result stays until the port's next unit begins.
    EXPECT_EQ(StateText(Model().Tiles()[tile]), cut);
    EXPECT_TRUE(Model().Tiles()[tile].m_Present);
    EXPECT_TRUE(Model().Tiles()[tile].m_NextUnit);

    // Unplugged while it waits for a unit: no unit fails; the result stays.
    m_Catalog.Unplug("usb-Test_Adapter_ttyUSB1-if00-port0");
    Model().Rescan();
    ASSERT_TRUE(PollUntil([&] { return !Model().Tiles()[tile].m_Running; }));
    EXPECT_EQ(StateText(Model().Tiles()[tile]), cut);
    EXPECT_FALSE(Model().Tiles()[tile].m_Present);
    EXPECT_EQ(Model().Tiles()[tile].m_Failed, 1);

    // An adapter that never had a unit shows it is gone.
    m_Catalog.Unplug("usb-Test_Adapter_ttyUSB0-if00-port0");
    Model().Rescan();
    EXPECT_EQ(StateText(TileOf("ttyUSB0")), "Unplugged");
}

// A device that goes away under its unit, or between two units, before the
// port list has noticed (a unit swapped with its adapter within a second):
// the unit it took is one failed unit at most, never a second "Unable to open"
// failure for the opens that follow; once the device is back the tile goes on
// to its next unit.
TEST_F(StationModelTest, ADeviceThatGoesAwayCostsOneUnitAtMost)
{
    const struct {
        const char* name;
        bool midTransfer; // else between the first and the second unit
        int updated;
        int failed;
    } cases[] = {
        {"removed mid-transfer", true, 1, 1},
        {"swapped between units", false, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_Model.reset();
        m_Lines.clear();
        m_Catalog.m_Entries.clear();
        {
            std::lock_guard<std::mutex> lock(m_RecordsMutex);
            m_Records.clear();
        }
        AddPort(1, "ttyUSB0", {Unit(), Unit()});
        UnitLine& line = *m_Lines[1];
        ASSERT_TRUE(Model().LoadFirmware(Path("Qd_Interface.txt")).m_Ok);
        Model().Rescan();
        if (c.midTransfer)
            line.HoldPage(3);
        else
            line.VanishAtOpen(2);
        ASSERT_TRUE(Model().Start(0));
        if (c.midTransfer) {
            ASSERT_TRUE(PollUntil([&] { return line.Held(); }));
            line.Vanish();
            line.Release();
        }
        // The port is opened again and again while its device is away.
        ASSERT_TRUE(PollUntil([&] { return line.FailedOpens() >= 2 || !Model().AnyRunning(); }));
        Model().Poll();
        EXPECT_EQ(TileOf("ttyUSB0").m_Failed, c.failed) << StateText(TileOf("ttyUSB0"));
        ASSERT_TRUE(TileOf("ttyUSB0").m_Running) << "the tile stopped trying";
        line.Restore();
        ASSERT_TRUE(PollUntil([&] {
            std::lock_guard<std::mutex> lock(m_RecordsMutex);
            return TileOf("ttyUSB0").m_Updated == c.updated && m_Records.size() == 2u;
        })) << StateText(TileOf("ttyUSB0"));
        const Tile& t = TileOf("ttyUSB0");
        EXPECT_EQ(t.m_Failed, c.failed);
        EXPECT_EQ(t.m_State, TileState::Updated);
        std::lock_guard<std::mutex> lock(m_RecordsMutex);
        EXPECT_EQ(m_Records[0].m_Result.m_End, c.midTransfer ? qd::RunEnd::PortLost : qd::RunEnd::Updated);
        EXPECT_EQ(m_Records[0].m_Result.m_Page, c.midTransfer ? 3 : 5);
        EXPECT_EQ(m_Records[1].m_Result.m_End, qd::RunEnd::Updated);
        EXPECT_EQ(m_Records[1].m_Unit, 2);
    }
}

TEST_F(StationModelTest, APortThatCannotBeOpenedSaysWhyAndStops)
{
    AddPort(1, "ttyUSB0", {Unit()});
    // UnitLine::Open now returns no device and reports the port as busy.
    m_Lines[1]->m_Busy = true;
    ASSERT_TRUE(Model().LoadFirmware(Path("Qd_Interface.txt")).m_Ok);
    Model().Rescan();
    Model().Start(0);
    // Nobody calls Stop here: the port has to end by itself after the failed opening.
    ASSERT_TRUE(PollUntil([&] { return !Model().AnyRunning(); }));
    const Tile& t = TileOf("ttyUSB0");
    EXPECT_EQ(t.m_State, TileState::Unavailable);
    EXPECT_EQ(t.m_Reason.rfind("Unable to open serial port ttyUSB0", 0), 0u) << t.m_Reason;
    EXPECT_NE(t.m_Reason.find('\n'), std::string::npos) << "the hint follows: " << t.m_Reason;
    // A failed unit, as in qd-update's station, and a line in the run log.
    EXPECT_EQ(t.m_Failed, 1);
    EXPECT_EQ(Model().GetTotals().m_Failed, 1);
    std::lock_guard<std::mutex> lock(m_RecordsMutex);
    ASSERT_EQ(m_Records.size(), 1u);
    EXPECT_EQ(m_Records[0].m_Result.m_End, qd::RunEnd::PortUnavailable);
    EXPECT_FALSE(m_Records[0].m_Result.m_Ok);
}

TEST_F(StationModelTest, EachUnitsRecordCarriesItsNumberTimesAndFingerprints)
{
    AddPort(1, "ttyUSB0", {Unit(), Unit()});
    // The wall clock stands still for the whole test, so both units end at this same value and
    // their start times follow from the elapsed time alone.
    m_Now = 1797244087221LL;
    ASSERT_TRUE(Model().LoadFirmware(Path("Qd_Interface.txt")).m_Ok);
    Model().Rescan();
    Model().Start(0);
    ASSERT_TRUE(PollUntil([&] { return TileOf("ttyUSB0").m_Updated == 2; }));
    // After its two units the port waits on the empty entry for good, so it has to be stopped.
    // That wait adds no third record.
    Model().StopAll();
    ASSERT_TRUE(PollUntil([&] { return !Model().AnyRunning(); }));

    std::ifstream hexFile(m_Dir / "app.hex", std::ios::binary);
    const std::string hex((std::istreambuf_iterator<char>(hexFile)), std::istreambuf_iterator<char>());
    const qd::HexConversion image = qd::ConvertHexToPages(qdtest::HexFile(0, FirmwareBytes()));
    std::lock_guard<std::mutex> lock(m_RecordsMutex);
    ASSERT_EQ(m_Records.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const UnitRecord& r = m_Records[static_cast<size_t>(i)];
        // Units are numbered from 1 in the order the port met them.
        EXPECT_EQ(r.m_Unit, i + 1);
        EXPECT_TRUE(r.m_Result.m_Ok);
        EXPECT_EQ(r.m_HexName, "app.hex");
        // This fingerprint covers the hex file's text as it lies on disk, while the next one
        // covers the converted pages with their filler, so the two differ for the same firmware.
        EXPECT_EQ(r.m_HexSha256, qd::Sha256Hex(hex));
        EXPECT_EQ(r.m_ImageSha256, qd::Sha256Hex(image.m_Image.data(), image.m_Image.size()));
        EXPECT_EQ(r.m_EndMs, m_Now);
        // The start is worked out backwards from the end: a run of 9000 ms that ended at
        // 1797244087221 has 1797244078221 as its start.
        EXPECT_EQ(r.m_StartMs, m_Now - r.m_Result.m_ElapsedMs);
        EXPECT_GT(r.m_Result.m_ElapsedMs, 0u);
        EXPECT_EQ(r.m_Port.m_Identity.m_ById, "usb-Test_Adapter_ttyUSB0-if00-port0");
    }
}

// A port goes by the device it opens, as the user knows it: the tile, the
// run log's line and the wire trace's PORT column. On Windows the port list's
// value names are the drivers' and the port is its COM name.
TEST_F(StationModelTest, EachPortGoesByItsDeviceInTheLogAndTheWireTrace)
{
    const struct {
        const char* list;
        bool driverNames;
        const char* device3;
        const char* device4;
    } cases[] = {
        {"value names are devices", false, "/dev/ttyUSB0", "/dev/ttyUSB1"},
        {"value names are the drivers'", true, "COM3", "COM4"},
    };
    const qd::HexConversion image = qd::ConvertHexToPages(qdtest::HexFile(0, FirmwareBytes()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        // The model goes before the lines, because its threads use the clocks and devices that the
        // lines own. The reset also lets the next Model() call take up this case's settings.
        m_Model.reset();
        m_Lines.clear();
        m_Catalog.m_Entries.clear();
        m_Catalog.m_DriverNames = c.driverNames;
        m_ListNamesDevices = !c.driverNames;
        qd::WireTrace trace;
        m_Trace = &trace;
        // The port numbers 3 and 4 differ from the digits in the device names, so a mix-up of
        // number and name would show.
        AddPort(3, "ttyUSB0", {Unit()});
        AddPort(4, "ttyUSB1", {Unit()});
        ASSERT_TRUE(Model().LoadFirmware(Path("Qd_Interface.txt")).m_Ok);
        Model().Rescan();
        ASSERT_EQ(Model().Tiles().size(), 2u);
        Model().StartAll();
        ASSERT_TRUE(PollUntil([&] { return Model().GetTotals().m_Updated == 2; }));
        Model().StopAll();
        ASSERT_TRUE(PollUntil([&] { return !Model().AnyRunning(); }));
        // The model holds a pointer to the local trace and has to be gone before the trace is
        // finished and read.
        m_Model.reset(); // every port closed
        m_Trace = nullptr;

        const std::map<int, std::string> devices = {{3, c.device3}, {4, c.device4}};
        using Fields = std::vector<std::pair<std::string, std::string>>;
        {
            std::lock_guard<std::mutex> lock(m_RecordsMutex);
            ASSERT_EQ(m_Records.size(), 2u);
            for (const UnitRecord& r : m_Records)
                EXPECT_EQ(MakeRunRecord(r, "qd-station", "1.0", "bench").m_Port, devices.at(r.m_Port.m_Number));
            // The records are cleared so that the next case counts its own two units only.
            m_Records.clear();
        }

        trace.Finish();
        std::string text;
        trace.TakeText(&text);
        const qd::WireTraceContent content = qd::ParseWireTrace(text);
        EXPECT_TRUE(content.m_Errors.empty());
        EXPECT_TRUE(content.m_Complete);
        for (const auto& [number, device] : devices) {
            SCOPED_TRACE(device);
            bool opened = false, closed = false, paused = false;
            std::vector<uint8_t> pages;
            for (const qd::TraceEvent& e : content.m_Events) {
                if (e.m_Channel != device)
                    continue;
                // The flags gather over all events of the device. The open event must carry the
                // port's number as its one field, even though its channel is the device name.
                opened |= e.m_Kind == qd::TraceKind::Open && e.m_Fields == Fields{{"port", std::to_string(number)}};
                closed |= e.m_Kind == qd::TraceKind::Close;
                paused |= e.m_Kind == qd::TraceKind::Pause || e.m_Kind == qd::TraceKind::Wait;
                // Pages are told from the other traffic by their length, since sends of any other
                // size are passed over.
                if (e.m_Kind == qd::TraceKind::Tx && e.m_Bytes.size() == qd::PAGE_SIZE)
                    pages.insert(pages.end(), e.m_Bytes.begin(), e.m_Bytes.end());
            }
            EXPECT_TRUE(opened);
            EXPECT_TRUE(closed);
            EXPECT_TRUE(paused) << "the port's clock is traced under its device too";
            // The pages sent are the firmware's, whole, each once.
            EXPECT_TRUE(pages == image.m_Image) << pages.size() << " bytes of pages";
        }
        // Every event belongs to one of the two devices or to "-", so no driver name or other
        // label slips in as a channel.
        for (const qd::TraceEvent& e : content.m_Events)
            EXPECT_TRUE(e.m_Channel == "-" || e.m_Channel == c.device3 || e.m_Channel == c.device4) << e.m_Channel;
    }
}

TEST_F(StationModelTest, AFirmwareThatCannotBeHadStartsNoPort)
{
    std::ofstream(m_Dir / "bad.hex", std::ios::binary) << ":0400000001020304F1\n:garbage\n";
    AddPort(1, "ttyUSB0", {Unit()});
    Model().Rescan();
    // The window shows the first line alone: it names the file that failed.
    const struct {
        const char* file;
        const char* firstLine;
    } cases[] = {
        {"none.txt", "Unable to open the firmware description file: "},
        {"gone.hex", "Unable to open the firmware hex file: "},
        {"bad.hex", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const FirmwareInfo& f = Model().LoadFirmware(Path(c.file));
        EXPECT_FALSE(f.m_Ok);
        ASSERT_FALSE(f.m_Message.empty());
        if (*c.firstLine) {
            EXPECT_EQ(f.m_Message.substr(0, f.m_Message.find('\n')),
                      c.firstLine + Path(c.file) + " (No such file or directory)");
        }
        EXPECT_FALSE(Model().Start(0));
        EXPECT_FALSE(Model().AnyRunning());
        EXPECT_EQ(m_Lines[1]->m_Models[0]->Stats().bytesReceived, 0u);
    }
}

// Start all starts the ports of adapters that say what they are, and the
// devices named on the command line; a built-in port is listed and starts
// only on its own Start. Start new ports follows the same rule.
TEST_F(StationModelTest, StartAllLeavesBuiltInPortsUnlessTheyAreNamed)
{
    AddPort(1, "ttyUSB0", {Unit()});
    AddPort(2, "ttyS0", {Unit()});
    AddPort(3, "ttyS1", {Unit()});
    for (auto& e : m_Catalog.m_Entries)
        if (e.device != "/dev/ttyUSB0")
            e.byId.clear(); // no by-id link, no USB identity: built in
    m_Named = {"/dev/ttyS1"};
    ASSERT_TRUE(Model().LoadFirmware(Path("Qd_Interface.txt")).m_Ok);
    Model().Rescan();
    ASSERT_EQ(Model().Tiles().size(), 3u);
    EXPECT_TRUE(HasAdapterIdentity(TileOf("ttyUSB0").m_Port));
    EXPECT_FALSE(HasAdapterIdentity(TileOf("ttyS0").m_Port));
    Model().SetStartNewPorts(true);
    Model().StartAll();
    EXPECT_TRUE(TileOf("ttyUSB0").m_Running);
    EXPECT_FALSE(TileOf("ttyS0").m_Running) << "a built-in port waits for its own Start";
    EXPECT_EQ(StateText(TileOf("ttyS0")), "Idle");
    EXPECT_TRUE(TileOf("ttyS1").m_Running) << "named, so asked for";

    // Plugged in later: a USB adapter starts, a port without identity does not.
    AddPort(4, "ttyUSB1", {Unit()});
    AddPort(5, "ttyS2", {Unit()});
    m_Catalog.m_Entries.back().byId.clear();
    Model().Rescan();
    EXPECT_TRUE(TileOf("ttyUSB1").m_Running);
    EXPECT_FALSE(TileOf("ttyS2").m_Running);

    EXPECT_TRUE(Model().Start(IndexOf("ttyS0"))) << "its own Start";
    ASSERT_TRUE(PollUntil([&] { return TileOf("ttyS0").m_Updated == 1 && TileOf("ttyUSB0").m_Updated == 1; }));
    Model().StopAll();
    ASSERT_TRUE(PollUntil([&] { return !Model().AnyRunning(); }));
}

// On Windows a port is named by its COM name, in any case or as \\.\COMn.
TEST_F(StationModelTest, NamedComPortsAreMatchedByTheirName)
{
    m_Catalog.m_DriverNames = true;
    m_ListNamesDevices = false;
    AddPort(7, "ttyS6", {Unit()});
    AddPort(8, "ttyS7", {Unit()});
    AddPort(9, "ttyS8", {Unit()});
    for (auto& e : m_Catalog.m_Entries)
        e.byId.clear();
    m_Named = {"com7", "\\\\.\\COM8"};
    ASSERT_TRUE(Model().LoadFirmware(Path("Qd_Interface.txt")).m_Ok);
    Model().Rescan();
    Model().StartAll();
    EXPECT_TRUE(TileOf("COM7").m_Running);
    EXPECT_TRUE(TileOf("COM8").m_Running);
    EXPECT_FALSE(TileOf("COM9").m_Running);
    Model().StopAll();
    ASSERT_TRUE(PollUntil([&] { return !Model().AnyRunning(); }));
}

// An updated unit's time is its transfer, from the ready byte to the end;
// the wait before it (the port opened, the unit's application running until
// a poll reset it) goes apart.
TEST_F(StationModelTest, AnUpdatedUnitsTimeIsItsTransferAndTheWaitIsApart)
{
    qd::sim::UnitOptions late = Unit();
    late.resetOnPoll = true;
    AddPort(1, "ttyUSB0", {late});
    m_Lines[1]->m_ResetOnOpen = false;
    ASSERT_TRUE(Model().LoadFirmware(Path("Qd_Interface.txt")).m_Ok);
    Model().Rescan();
    Model().Start(0);
    ASSERT_TRUE(PollUntil([&] {
        std::lock_guard<std::mutex> lock(m_RecordsMutex);
        return TileOf("ttyUSB0").m_Updated == 1 && !m_Records.empty();
    }));
    const Tile& t = TileOf("ttyUSB0");
    std::lock_guard<std::mutex> lock(m_RecordsMutex);
    const qd::RunResult& r = m_Records[0].m_Result;
    EXPECT_GT(r.m_TransferMs, 0u);
    EXPECT_GE(r.m_ElapsedMs - r.m_TransferMs, 1000u) << "the settle pause and two polls, at least";
    EXPECT_EQ(t.m_TransferMs, r.m_TransferMs);
    EXPECT_EQ(t.m_ElapsedMs, r.m_ElapsedMs);
    EXPECT_EQ(StateText(t), "Updated in 0.5 s (waited 0:01)");
    EXPECT_NE(t.m_LastResult.find("Waited for the unit: "), std::string::npos) << t.m_LastResult;
}

// A network port typed in the window: its tile goes by its whole name, on the
// station's own numbers, and Start all starts it as a named device; adding
// opens nothing, and a name the parser refuses gives its reason and no tile.
TEST_F(StationModelTest, ANetworkPortAddedInTheWindowIsATileThatStartAllStarts)
{
    for (const bool windows : {false, true}) {
        SCOPED_TRACE(windows ? "Windows list" : "Linux list");
        m_Model.reset();
        m_Lines.clear();
        m_Catalog.m_Entries.clear();
        m_Catalog.m_DriverNames = windows;
        m_ListNamesDevices = !windows;
        m_StationCatalog = std::make_unique<qd::station::StationCatalog>(m_Catalog);
        AddPort(1, "ttyUSB0", {Unit()});
        const std::string networkPorts[] = {"rfc2217://192.0.2.1:4000", "tcp://[::1]:4001"};
        for (const std::string& n : networkPorts)
            m_NamedLines[n] = std::make_unique<UnitLine>(n, std::vector<qd::sim::UnitOptions>{Unit()});
        ASSERT_TRUE(Model().LoadFirmware(Path("Qd_Interface.txt")).m_Ok);
        EXPECT_TRUE(Model().Rescan());
        ASSERT_EQ(Model().Tiles().size(), 1u);
        // The name, and how the message begins (the parser's reason after the colon).
        const std::pair<std::string, std::string> refused[] = {
            {"", "\"\" is not a network port: a network port is given as rfc2217://HOST:PORT or tcp://HOST:PORT."},
            {"/dev/ttyUSB0", "\"/dev/ttyUSB0\" is not a network port: a network port is given as rfc2217://HOST:PORT or tcp://HOST:PORT."},
            {"telnet://box:4000", "\"telnet://box:4000\" is not a network port: a network port is given as rfc2217://HOST:PORT or tcp://HOST:PORT."},
            // A typed control character is shown escaped.
            {"tcp://\x1b[2J:1", "\"tcp://\\x1b[2J:1\" is not a network port: a host name holds only letters, digits, '.', '-' and '_'."},
            {"rfc2217://box", "\"rfc2217://box\" is not a network port: "},
            {"tcp://box:0", "\"tcp://box:0\" is not a network port: "},
            {"tcp://box:65536", "\"tcp://box:65536\" is not a network port: "},
        };
        for (const auto& [name, begins] : refused) {
            SCOPED_TRACE(name);
            std::string why;
            ASSERT_FALSE(qd::ParseNetworkPortName(name, nullptr, &why));
            const std::string message = qd::station::AddNetworkPort(Model(), name);
            EXPECT_EQ(message.rfind(begins, 0), 0u) << message;
            EXPECT_EQ(message, message.substr(0, message.find(": ") + 2) + why + ".");
            EXPECT_EQ(Model().Tiles().size(), 1u);
        }

        // An address nobody answers at: adding must not wait for it.
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(qd::station::AddNetworkPort(Model(), "rfc2217://192.0.2.1:4000"), "");
        EXPECT_EQ(qd::station::AddNetworkPort(Model(), "tcp://[::1]:4001"), "");
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
        EXPECT_EQ(qd::station::AddNetworkPort(Model(), "rfc2217://192.0.2.1:4000"), "");
        ASSERT_EQ(Model().Tiles().size(), 3u); // the same name again is the same tile
        const Tile& rfc = Model().Tiles()[1];
        EXPECT_EQ(rfc.m_Port.m_Number, 0) << "known by its name alone";
        for (const std::string& shown : {rfc.m_Port.m_Label, rfc.m_Port.m_Device, qd::station::TileName(rfc, ViewOptions{})})
            EXPECT_EQ(shown, "rfc2217://192.0.2.1:4000");
        EXPECT_EQ(Model().Tiles()[2].m_Port.m_Device, "tcp://[::1]:4001");
        EXPECT_EQ(rfc.m_State, TileState::Idle);
        EXPECT_FALSE(HasAdapterIdentity(rfc.m_Port));
        EXPECT_TRUE(Model().StartedByStartAll(rfc.m_Port));
        Model().Rescan(); // a network port is listed until it is opened
        ASSERT_EQ(Model().Tiles().size(), 3u);
        Model().StartAll();
        for (const Tile& t : Model().Tiles())
            EXPECT_TRUE(t.m_Running) << t.m_Port.m_Label;
        ASSERT_TRUE(PollUntil([&] { return Model().Tiles()[1].m_Updated == 1 && Model().Tiles()[2].m_Updated == 1; }));
        for (const std::string& n : networkPorts)
            EXPECT_TRUE(FlashHoldsFirmware(*m_NamedLines[n]->m_Models[0]));
        Model().StopAll();
        ASSERT_TRUE(PollUntil([&] { return !Model().AnyRunning(); }));
    }
    // The station's room for devices by name runs out: the window says so.
    for (int k = 2; k < qd::station::MAX_NAMED_DEVICES; ++k)
        EXPECT_EQ(qd::station::AddNetworkPort(Model(), "tcp://box:" + std::to_string(5000 + k)), "");
    EXPECT_EQ(qd::station::AddNetworkPort(Model(), "tcp://box:6000"), "No more ports can be added.");
    EXPECT_EQ(Model().Tiles().size(), 1u + qd::station::MAX_NAMED_DEVICES);
}

