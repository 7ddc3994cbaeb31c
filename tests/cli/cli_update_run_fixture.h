// The command-line run against a simulated unit on virtual time: one port,
// a settings store, the run's output caught in files.
#pragma once

#include "support/read_all.h"
#include "station/exit_codes.h"
#include "station/guarded_link.h"
#include "cli/options.h"
#include "cli/update_run.h"
#include "core/clock.h"
#include "serial/serial_ports.h"
#include "firmware/page_image.h"
#include "firmware/protocol.h"
#include "platform/settings_store.h"
#include "serial/port_catalog.h"
#include "serial/sim_serial_device.h"
#include "sim/unit_model.h"
#include "support/hex_builder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;
using namespace qd;
using namespace qd::cli;
using qd::sim::HostWrite;

namespace {

constexpr int PORT = 5;
// The clock and the simulated unit both start at this tick. A start other than zero keeps elapsed
// time distinct from the absolute tick.
constexpr uint32_t START_TICK = 10000;

constexpr uint32_t GuardedLinkCheckMs() { return GuardedLink::VANISH_CHECK_MS; }

// Lists one port at index 0, with the device path as its name and "COM5" as its data; a higher
// index ends the list. Label and DevicePath give empty strings for other port numbers.
class OnePortCatalog : public qd::PortCatalog {
public:
    bool OpenList() override { return true; }
    long EnumValue(uint32_t index, char* name, uint32_t nameSize, char* data, uint32_t dataSize) override
    {
        if (index > 0)
            return qd::PORT_LIST_NO_MORE_ITEMS;
        std::snprintf(name, nameSize, "%s", device.c_str());
        std::snprintf(data, dataSize, "COM%d", PORT);
        return 0;
    }
    void CloseList() override {}
    std::string Label(int port) const override { return port == PORT ? "ttyUSB0" : ""; }
    std::string DevicePath(int port) const override { return port == PORT ? device : ""; }
    std::string device = "/dev/ttyUSB0";
    // A device given by its name stands for the one port.
    int AddExtraDevice(const std::string& dev) override { return dev == m_Extra ? PORT : 0; }
    // The path a test lets AddExtraDevice accept; another path gets 0, meaning no port.
    std::string m_Extra;
};

using qdtest::ReadAll;

// Bytes of a few pages with no two pages alike.
std::vector<uint8_t> Firmware(size_t size)
{
    std::vector<uint8_t> v(size);
    // The i / 256 term makes the pages differ: i * 31 alone repeats every 256 bytes. Byte 0 is 0,
    // while byte 256 is 7936 + 1, cut to 1.
    for (size_t i = 0; i < size; ++i)
        v[i] = static_cast<uint8_t>(i * 31 + i / 256);
    return v;
}

// A healthy unit whose Reset the first poll byte presses.
qd::sim::UnitOptions ResettingUnit()
{
    qd::sim::UnitOptions u;
    u.resetOnPoll = true;
    return u;
}

class CliUpdateRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test's name keeps tests with different names out of each other's folders; the
        // removal clears what an aborted earlier run left.
        m_Dir = fs::temp_directory_path() /
                (std::string("qd-cli-run-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_Dir);
        fs::create_directories(m_Dir / "program");
        fs::create_directories(m_Dir / "temp");
        WriteFirmware(Firmware(600)); // 3 pages, the last one partly 0xFF
        // Binary mode keeps the CR LF line ends as written on every platform. The second line
        // names the HEX file that WriteFirmware makes.
        std::ofstream(m_Dir / "program" / "Qd_Interface.txt", std::ios::binary) << "5.1\r\napp.hex\r\n";
        m_Options.m_Port = "COM5";
        m_Out = std::tmpfile();
        m_Err = std::tmpfile();
    }
    void TearDown() override
    {
        std::fclose(m_Out);
        std::fclose(m_Err);
        fs::remove_all(m_Dir);
    }

    // Overwrites the HEX file, so a test can replace the default firmware before Run().
    void WriteFirmware(const std::vector<uint8_t>& bytes, uint16_t address = 0)
    {
        std::ofstream(m_Dir / "program" / "app.hex", std::ios::binary) << qdtest::HexFile(address, bytes);
    }

    int Run() { return RunUpdate(m_Options, Environment()); }

    // A fresh unit behind the port, and the run's surroundings around it.
    RunEnvironment Environment()
    {
        m_Model = std::make_unique<qd::sim::UnitModel>(m_Unit, START_TICK);
        m_Factory = std::make_unique<qd::sim::SimSerialFactory>(*m_Model, m_Clock, PORT);
        m_Factory->SetBusy(m_Busy);
        RunEnvironment env;
        env.m_Clock = &m_Clock;
        env.m_Catalog = &m_Catalog;
        // The ports by name are the catalog's alone, whatever this machine has.
        m_Ports = std::make_unique<qd::CatalogSerialPorts>(m_Catalog, *m_Factory, true);
        env.m_Ports = m_Ports.get();
        env.m_Serial = m_Factory.get();
        env.m_Settings = &m_Settings;
        env.m_ProgramFolder = (m_Dir / "program").string() + "/";
        env.m_TempFolder = (m_Dir / "temp").string() + "/";
        env.m_Interrupted = [this] { return m_InterruptWhen && m_InterruptWhen(); };
        env.m_DeviceVanished = [this](const std::string& device) {
            m_VanishAskedFor = device;
            return m_VanishWhen && m_VanishWhen();
        };
        env.m_Out = m_Out;
        env.m_Err = m_Err;
        env.m_StampLines = m_StampLines;
        env.m_Now = [] { return 1797243600123LL; }; // 2026-12-14T10:20:00.123Z
        return env;
    }

    // Lets the unit act on everything written so far (it acts on bytes
    // only when time is looked at).
    void Settle() { m_Model->Advance(m_Clock.TickCount() + 1000); }
    // Gives the next run empty files, so its output is not mixed with the previous run's.
    void ResetOutput()
    {
        std::fclose(m_Out);
        std::fclose(m_Err);
        m_Out = std::tmpfile();
        m_Err = std::tmpfile();
    }

    std::string Err() { return ReadAll(m_Err); }
    std::string Out() { return ReadAll(m_Out); }
    const std::vector<HostWrite>& Writes() const { return m_Factory->Writes(); }
    bool ImageLeft() const
    {
        for (const auto& e : fs::directory_iterator(m_Dir / "temp")) {
            const std::string name = e.path().filename().string();
            // Matches names such as "Hex1.tmp". The length check comes before substr, because
            // size() - 4 would wrap around for a shorter name and substr would throw.
            if (name.rfind("Hex", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".tmp")
                return true;
        }
        return false;
    }
    // -1 means that no port was stored.
    int StoredPort() { return m_Settings.GetInt("Settings", "ComPort", -1); }

    // The poll bytes at the start of the line's traffic.
    std::vector<uint32_t> PollTicks() const
    {
        std::vector<uint32_t> ticks;
        for (const HostWrite& w : Writes()) {
            // Stops at the first write that is not the single byte 0xC0, so a later 0xC0 within
            // the exchange is not taken for a poll. Writes of C0, C0, 01, C0 give two ticks.
            if (w.bytes != std::vector<uint8_t>{0xC0})
                break;
            ticks.push_back(w.tick);
        }
        return ticks;
    }

    // The failure report leads with the sentence, then the common text.
    void ExpectFailureReport(const std::string& sentence)
    {
        const std::string err = Err();
        // The surrounding line breaks require the sentence to fill its own line, with the common
        // text after one blank line.
        EXPECT_NE(err.find("\n" + sentence + "\n\nFirmware update terminated.\n"), std::string::npos) << err;
        EXPECT_EQ(err.find(" \n"), std::string::npos) << "box padding on the terminal";
        // Failures belong on the error stream; standard output must stay empty.
        EXPECT_EQ(Out(), "");
    }

    fs::path m_Dir;
    CliOptions m_Options;
    qd::sim::UnitOptions m_Unit = ResettingUnit();
    bool m_Busy = false;
    bool m_StampLines = false;
    qd::VirtualClock m_Clock{START_TICK};
    OnePortCatalog m_Catalog;
    qd::MemorySettings m_Settings;
    std::unique_ptr<qd::sim::UnitModel> m_Model;
    std::unique_ptr<qd::sim::SimSerialFactory> m_Factory;
    std::unique_ptr<qd::CatalogSerialPorts> m_Ports;
    std::function<bool()> m_InterruptWhen;
    std::function<bool()> m_VanishWhen;
    std::string m_VanishAskedFor;
    std::FILE* m_Out = nullptr;
    std::FILE* m_Err = nullptr;
};

} // namespace
