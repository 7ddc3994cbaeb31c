// The station model's test fixture: a port list to plug adapters into, a
// line with simulated units per port (by number, or by device for a port
// without one), the system's listing by name beside the list, the records
// of the units' results, and the model on a window clock of its own.
#pragma once

#include "station/station_catalog.h"
#include "station/station_log.h"
#include "station/station_model.h"
#include "station/station_rig.h"
#include "station/station_view.h"

#include "core/wire_trace.h"
#include "firmware/page_image.h"
#include "serial/port_list.h"
#include "sim/unit_model.h"
#include "support/hex_builder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qdtest {

namespace fs = std::filesystem;
using namespace qd::station;

class StationModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Dir = fs::temp_directory_path() /
                (std::string("qd-station-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_Dir);
        fs::create_directories(m_Dir / "temp");
        std::ofstream(m_Dir / "app.hex", std::ios::binary) << qdtest::HexFile(0, FirmwareBytes());
        std::ofstream(m_Dir / "Qd_Interface.txt", std::ios::binary) << "5.1\r\napp.hex\r\n";
    }
    void TearDown() override
    {
        m_Model.reset();
        fs::remove_all(m_Dir);
    }

    // Port `number` with the units it will meet.
    void AddPort(int number, const std::string& name, std::vector<qd::sim::UnitOptions> units)
    {
        std::lock_guard<std::mutex> lock(m_LinesMutex); // running ports look their lines up
        m_Catalog.Plug(number, name, "usb-Test_Adapter_" + name + "-if00-port0");
        m_Lines[number] = std::make_unique<UnitLine>(number, std::move(units));
    }

    StationModel& Model()
    {
        if (!m_Model) {
            StationSetup s;
            s.m_Catalog = m_StationCatalog ? static_cast<qd::PortCatalog*>(m_StationCatalog.get()) : &m_Catalog;
            s.m_Clock = &m_WindowClock;
            s.m_TempFolder = (m_Dir / "temp").string() + "/";
            s.m_PortClock = [this](const PortInfo& p) -> qd::Clock* { return &LineOf(p).m_Clock; };
            s.m_PortSerial = [this](const PortInfo& p) -> qd::SerialDeviceFactory* { return &LineOf(p); };
            s.m_SystemPorts = [this] { return m_System; };
            s.m_NowUnixMs = [this] { return m_Now.load(); };
            s.m_Trace = m_Trace;
            s.m_UnitTraces = m_UnitTraces;
            s.m_TracePath = m_TracePath;
            s.m_ListNamesDevices = m_ListNamesDevices;
            s.m_NamedDevices = m_Named;
            s.m_OnUnitResult = [this](const UnitRecord& r) {
                std::lock_guard<std::mutex> lock(m_RecordsMutex);
                m_Records.push_back(r);
            };
            m_Model = std::make_unique<StationModel>(s);
        }
        return *m_Model;
    }

    // A port's line: by its number, or (a port without one) by its device.
    UnitLine& LineOf(const PortInfo& p)
    {
        // A port's thread asks as it starts, while the test may add ports.
        std::lock_guard<std::mutex> lock(m_LinesMutex);
        if (p.m_Number)
            return *m_Lines.at(p.m_Number);
        const auto named = m_NamedLines.find(p.m_Device);
        return named != m_NamedLines.end() ? *named->second : *m_Lines.at(m_Catalog.NumberOf(p.m_Device));
    }
    // A port the system lists by name alone (no catalog number), with the
    // units its line meets, opened only by that name.
    void AddSystemPort(const std::string& device, qd::PortTransport transport, const std::string& byId,
                       std::vector<qd::sim::UnitOptions> units)
    {
        qd::PortEntry e;
        e.m_Name = device;
        e.m_Description = device.substr(device.rfind('/') + 1);
        e.m_Transport = transport;
        if (!byId.empty())
            e.m_Identity.m_ByIdPath = "/dev/serial/by-id/" + byId;
        m_System.push_back(e);
        std::lock_guard<std::mutex> lock(m_LinesMutex);
        m_NamedLines[device] = std::make_unique<UnitLine>(device, std::move(units));
    }

    // Polls as the window's timer does until `done` holds (real time, bounded).
    bool PollUntil(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            Model().Poll();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    const Tile& TileOf(const std::string& label)
    {
        for (const Tile& t : Model().Tiles())
            if (t.m_Port.m_Label == label)
                return t;
        ADD_FAILURE() << "no tile " << label;
        static Tile none;
        return none;
    }
    size_t IndexOf(const std::string& label)
    {
        for (size_t i = 0; i < Model().Tiles().size(); ++i)
            if (Model().Tiles()[i].m_Port.m_Label == label)
                return i;
        return SIZE_MAX;
    }
    // The port has gone on to its next unit: this one is no longer touched.
    bool FlashHoldsFirmware(qd::sim::UnitModel& unit)
    {
        unit.Advance(1000 + 3600 * 1000); // lets it act on the last bytes
        const qd::HexConversion expected = qd::ConvertHexToPages(qdtest::HexFile(0, FirmwareBytes()));
        return expected.PageCount() == 5 && unit.Stats().endCommands == 1 &&
               std::equal(expected.m_Image.begin(), expected.m_Image.end(), unit.Flash().begin());
    }
    std::string Path(const char* name) const { return (m_Dir / name).string(); }
    // The tile's state line as the windows show it now.
    std::string StateText(const Tile& t) { return qd::station::StateText(t, m_WindowClock.TickCount(), ViewOptions{}); }

    fs::path m_Dir;
    FakeCatalog m_Catalog;
    qd::VirtualClock m_WindowClock{5000};
    std::map<int, std::unique_ptr<UnitLine>> m_Lines;
    std::map<std::string, std::unique_ptr<UnitLine>> m_NamedLines; // ports without a number, by device
    std::vector<qd::PortEntry> m_System; // the system's listing by name (ListSystemPorts'), beside m_Catalog
    std::mutex m_LinesMutex; // m_Lines and m_NamedLines, for the ports' threads
    std::mutex m_RecordsMutex;
    std::vector<UnitRecord> m_Records;
    std::atomic<int64_t> m_Now{0};
    qd::WireTrace* m_Trace = nullptr;
    qd::UnitTraces* m_UnitTraces = nullptr; // a trace kept unit by unit; null: none
    std::string m_TracePath;                // the trace each unit's record names
    std::optional<bool> m_ListNamesDevices;
    std::vector<std::string> m_Named; // devices named on the command line
    std::unique_ptr<qd::station::StationCatalog> m_StationCatalog; // the program's list around m_Catalog; null: m_Catalog alone
    std::unique_ptr<StationModel> m_Model; // last: its threads end before the lines go
};

} // namespace qdtest
