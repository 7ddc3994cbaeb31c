// qd-update --port auto in process: a port list the test plugs simulated
// adapters into and pulls them out of while the station runs, each adapter
// with the units it meets, one per opening of its port. The station runs on
// real time (its ports are threads of their own), so these tests stay in the
// native test build.
#include "support/read_all.h"
#include "station/exit_codes.h"
#include "cli/options.h"
#include "cli/update_run.h"
#include "core/clock.h"
#include "core/run_log.h"
#include "firmware/page_image.h"
#include "serial/port_catalog.h"
#include "serial/port_list.h"
#include "serial/sim_serial_device.h"
#include "sim/unit_model.h"
#include "support/hex_builder.h"
#include "support/scratch_folder_posix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace qd;
using namespace qd::cli;

namespace {

// What one opening of an adapter's port meets.
struct AutoPlan {
    bool unit = true;     // a unit whose Reset the first poll presses; false: nothing answers
    int pullAtPage = 0;   // the write of this page's data waits until the adapter is pulled, then fails
    // Pulled, the port's calls still succeed but nothing comes (a handle
    // that outlives its device): only the port list tells it is gone.
    bool pullKeepsHandle = false;
};

// The adapters of the bench: a port list (the catalog) and the serial
// devices behind it, both from the test's thread and the station's threads.
class PlugBoard : public qd::PortCatalog, public qd::SerialDeviceFactory {
public:
    struct Adapter {
        std::string m_Serial;
        std::string m_VendorId = "0403";
        std::string m_ProductId = "6001";
        std::string m_Product = "FT232R USB UART";
        std::vector<AutoPlan> m_Plans;
        // A built-in port (/dev/ttyS<n>): no adapter's identity at all.
        bool m_BuiltIn = false;
        // Where it is plugged in, if it is.
        bool m_Plugged = false;
        int m_Number = 0;
        std::string m_Device;
        int m_Opens = 0;
        int m_Updated = 0;      // units that took the end command
        bool m_Holding = false; // a page write waits for the pull
        std::vector<std::unique_ptr<qd::sim::UnitModel>> m_Models;
    };

    void Add(const std::string& name, Adapter a)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Adapters[name] = std::move(a);
    }
    // Plugs adapter `name` in as /dev/ttyUSB<n>.
    void Plug(const std::string& name, int n)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        Adapter& a = m_Adapters.at(name);
        a.m_Plugged = true;
        a.m_Number = 10 + n;
        a.m_Device = (a.m_BuiltIn ? "/dev/ttyS" : "/dev/ttyUSB") + std::to_string(n);
        m_Changed.notify_all();
    }
    // Plugs adapter `name` in as `device`, a port that only the system's
    // listing by name has (no catalog number: ttyUSB9, ttyAMA0).
    void PlugListed(const std::string& name, const std::string& device)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        Adapter& a = m_Adapters.at(name);
        a.m_Plugged = true;
        a.m_Number = 0;
        a.m_Device = device;
        m_Changed.notify_all();
    }
    // The system's listing by name: the adapters plugged in without a number.
    std::vector<qd::PortEntry> SystemPorts() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::vector<qd::PortEntry> ports;
        for (const auto& [name, a] : m_Adapters)
            if (a.m_Plugged && a.m_Number == 0) {
                qd::PortEntry e;
                e.m_Name = a.m_Device;
                e.m_Description = a.m_BuiltIn ? a.m_Device.substr(5) : a.m_Product;
                e.m_Transport = a.m_BuiltIn ? qd::PortTransport::BuiltIn : qd::PortTransport::Usb;
                if (!a.m_BuiltIn)
                    e.m_Identity = IdentityOf(a);
                ports.push_back(e);
            }
        return ports;
    }
    void Pull(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Adapters.at(name).m_Plugged = false;
        m_Changed.notify_all();
    }
    int Opens(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Adapters.at(name).m_Opens;
    }
    bool Holding(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Adapters.at(name).m_Holding;
    }
    // Units that took the whole update (their boot loader got the end command).
    int Updated(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Adapters.at(name).m_Updated;
    }

    // The catalog.
    bool OpenList() override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Listed.clear();
        for (const auto& [name, a] : m_Adapters)
            if (a.m_Plugged && a.m_Number != 0)
                m_Listed.emplace_back(a.m_Device, a.m_Number);
        return true;
    }
    long EnumValue(uint32_t index, char* name, uint32_t nameSize, char* data, uint32_t dataSize) override
    {
        if (index >= m_Listed.size())
            return qd::PORT_LIST_NO_MORE_ITEMS;
        std::snprintf(name, nameSize, "%s", m_Listed[index].first.c_str());
        std::snprintf(data, dataSize, "COM%d", m_Listed[index].second);
        return 0;
    }
    void CloseList() override {}
    std::string Label(int port) const override
    {
        const std::string d = DevicePath(port);
        return d.empty() ? d : d.substr(5);
    }
    std::string DevicePath(int port) const override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const Adapter* a = At(port);
        return a ? a->m_Device : std::string();
    }
    qd::AdapterIdentity Identity(int port) const override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const Adapter* a = At(port);
        return a && !a->m_BuiltIn ? IdentityOf(*a) : qd::AdapterIdentity{};
    }

    // The serial devices: by the catalog's number, or by the device's name.
    std::unique_ptr<qd::SerialDevice> Open(int port, const qd::DcbRecord& dcb, qd::OpenError* error) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return OpenAdapter(At(port), dcb, error);
    }
    std::unique_ptr<qd::SerialDevice> OpenNamed(const std::string& device, int, const qd::DcbRecord& dcb,
                                                qd::OpenError* error) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        Adapter* found = nullptr;
        for (auto& [name, a] : m_Adapters)
            if (a.m_Plugged && a.m_Device == device)
                found = &a;
        return OpenAdapter(found, dcb, error);
    }

private:
    static qd::AdapterIdentity IdentityOf(const Adapter& a)
    {
        qd::AdapterIdentity id;
        id.m_VendorId = a.m_VendorId;
        id.m_ProductId = a.m_ProductId;
        id.m_Serial = a.m_Serial;
        id.m_Name = a.m_Product;
        id.m_ByIdPath = "/dev/serial/by-id/usb-" + a.m_Product + "_" + a.m_Serial + "-if00-port0";
        return id;
    }
    std::unique_ptr<qd::SerialDevice> OpenAdapter(Adapter* a, const qd::DcbRecord&, qd::OpenError* error)
    {
        if (!a) {
            if (error)
                error->kind = qd::OpenError::Kind::NotFound;
            return nullptr;
        }
        const size_t i = static_cast<size_t>(a->m_Opens++);
        const AutoPlan plan = i < a->m_Plans.size() ? a->m_Plans[i] : AutoPlan{false, 0};
        qd::sim::UnitOptions u;
        u.resetOnPoll = plan.unit;
        u.flashBytes = 8 * 1024;
        a->m_Models.push_back(std::make_unique<qd::sim::UnitModel>(u, qd::SystemClock().TickCount()));
        qd::sim::UnitModel& model = *a->m_Models.back();
        return std::make_unique<Device>(*this, *a, model, plan, std::make_unique<qd::sim::SimSerialDevice>(model, qd::SystemClock()));
    }

    // One opening: the unit's line while its adapter stays plugged in; a
    // pulled adapter takes and gives nothing (the kernel's EIO).
    class Device : public qd::SerialDevice {
    public:
        Device(PlugBoard& board, Adapter& adapter, qd::sim::UnitModel& model, AutoPlan plan,
               std::unique_ptr<qd::SerialDevice> inner)
            : m_Board(board), m_Adapter(adapter), m_Model(model), m_Plan(plan), m_Inner(std::move(inner)),
              m_Device(adapter.m_Device)
        {
        }
        bool Write(const uint8_t* data, size_t n) override
        {
            if (n == qd::PAGE_SIZE && ++m_Pages == m_Plan.pullAtPage && !HoldUntilPulled())
                return m_Plan.pullKeepsHandle;
            if (!Here())
                return m_Plan.pullKeepsHandle;
            return m_Inner->Write(data, n);
        }
        uint32_t BytesWaiting() override { return Here() ? m_Inner->BytesWaiting() : 0; }
        size_t Read(void* buffer, size_t n) override { return Here() ? m_Inner->Read(buffer, n) : 0; }
        void WaitReadable(qd::Clock& clock, uint32_t deadline) override
        {
            // Never past a short step, so that a pull is seen while it waits.
            const uint32_t step = clock.TickCount() + 20;
            m_Inner->WaitReadable(clock, static_cast<int32_t>(deadline - step) < 0 ? deadline : step);
        }
        bool PurgeInput() override { return Here() ? m_Inner->PurgeInput() : m_Plan.pullKeepsHandle; }
        bool Drain(uint32_t limitMs) override { return Here() ? m_Inner->Drain(limitMs) : m_Plan.pullKeepsHandle; }
        bool LineSound() override { return Here() ? m_Inner->LineSound() : m_Plan.pullKeepsHandle; }
        // The unit acts on the last bytes it was sent (it acts when time
        // is looked at), and is counted when it took the end command.
        void Close() override
        {
            m_Inner->Close();
            m_Model.Advance(qd::SystemClock().TickCount() + 1000);
            std::lock_guard<std::mutex> lock(m_Board.m_Mutex);
            m_Adapter.m_Updated += m_Model.Stats().endCommands > 0 && !m_Counted;
            m_Counted = true;
        }

    private:
        // Still plugged in where it was opened.
        bool Here()
        {
            std::lock_guard<std::mutex> lock(m_Board.m_Mutex);
            return m_Adapter.m_Plugged && m_Adapter.m_Device == m_Device;
        }
        // False once the adapter is pulled (or after 20 s, a test gone wrong).
        bool HoldUntilPulled()
        {
            std::unique_lock<std::mutex> lock(m_Board.m_Mutex);
            m_Adapter.m_Holding = true;
            m_Board.m_Changed.wait_for(lock, std::chrono::seconds(20), [this] { return !m_Adapter.m_Plugged; });
            m_Adapter.m_Holding = false;
            return m_Adapter.m_Plugged;
        }
        PlugBoard& m_Board;
        Adapter& m_Adapter;
        qd::sim::UnitModel& m_Model;
        bool m_Counted = false;
        AutoPlan m_Plan;
        std::unique_ptr<qd::SerialDevice> m_Inner;
        std::string m_Device;
        int m_Pages = 0;
    };

    const Adapter* At(int port) const
    {
        for (const auto& [name, a] : m_Adapters)
            if (a.m_Plugged && a.m_Number != 0 && a.m_Number == port)
                return &a;
        return nullptr;
    }
    Adapter* At(int port) { return const_cast<Adapter*>(static_cast<const PlugBoard*>(this)->At(port)); }

    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::map<std::string, Adapter> m_Adapters;
    std::vector<std::pair<std::string, int>> m_Listed;
};

PlugBoard::Adapter AutoAdapter(const std::string& serial, std::vector<AutoPlan> plans)
{
    PlugBoard::Adapter a;
    a.m_Serial = serial;
    a.m_Plans = std::move(plans);
    return a;
}

// Polls `done` until it holds (true) or 20 s have passed (false).
bool AutoWaitFor(const std::function<bool()>& done)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// One JSON line's field, as text (strings without their quotes).
std::string AutoField(const std::string& line, const std::string& name)
{
    const std::regex re("\"" + name + "\":(\"([^\"]*)\"|[^,}]*)");
    std::smatch m;
    if (!std::regex_search(line, m, re))
        return "";
    return m[2].matched ? m[2].str() : m[1].str();
}

std::vector<std::string> AutoLines(const std::string& text)
{
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

class CliAutoStation : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Out = std::tmpfile();
        m_Err = std::tmpfile();
        // A folder of its own under a fresh name, removed with the fixture.
        ASSERT_TRUE(m_Scratch.Made());
        m_Dir = m_Scratch.Path();
        fs::create_directories(m_Dir / "program");
        fs::create_directories(m_Dir / "temp");
        std::vector<uint8_t> firmware(700); // 3 pages
        for (size_t i = 0; i < firmware.size(); ++i)
            firmware[i] = static_cast<uint8_t>(i * 7 + 3);
        std::ofstream(m_Dir / "program" / "app.hex", std::ios::binary) << qdtest::HexFile(0, firmware);
        std::ofstream(m_Dir / "program" / "Qd_Interface.txt", std::ios::binary) << "5.1\r\napp.hex\r\n";
    }
    void TearDown() override
    {
        if (m_Station.joinable()) {
            m_Interrupt = true;
            m_Station.join();
        }
        std::fclose(m_Out);
        std::fclose(m_Err);
    }

    // Starts qd-update with `args` (--port auto and the rest) on its own thread.
    void Start(const std::vector<std::string>& args)
    {
        const ParseResult parsed = ParseOptions(args);
        ASSERT_TRUE(parsed.m_Ok) << parsed.m_Error;
        m_Options = parsed.m_Options;
        RunEnvironment env;
        env.m_Clock = &qd::SystemClock();
        env.m_Catalog = &m_Board;
        env.m_Serial = &m_Board;
        env.m_ProgramFolder = (m_Dir / "program").string() + "/";
        env.m_TempFolder = (m_Dir / "temp").string() + "/";
        env.m_Interrupted = [this] { return m_Interrupt.load(); };
        env.m_Out = m_Out;
        env.m_Err = m_Err;
        env.m_SystemPorts = [this] { return m_Board.SystemPorts(); };
        m_Station = std::thread([this, env] {
            m_Code = RunUpdate(m_Options, env);
            m_Ended = true;
        });
    }
    // Ctrl-C, and the station's end.
    void Stop()
    {
        m_Interrupt = true;
        ASSERT_TRUE(AutoWaitFor([this] { return m_Ended.load(); })) << "the station did not end after Ctrl-C";
        m_Station.join();
    }

    qdtest::ScratchFolder m_Scratch{"qd-cli-auto"};
    fs::path m_Dir;
    PlugBoard m_Board;
    CliOptions m_Options;
    std::FILE* m_Out = nullptr;
    std::FILE* m_Err = nullptr;
    std::atomic<bool> m_Interrupt{false};
    std::atomic<bool> m_Ended{false};
    int m_Code = -1;
    std::thread m_Station;
};

} // namespace

// Adapters present at the start, one plugged in later, one pulled while it
// waits and plugged in again on another device, two pulled in the middle of
// a transfer (one whose port calls fail, one that only leaves the port
// list): every unit has exactly one result, each adapter keeps its port.
TEST_F(CliAutoStation, AdaptersComeAndGoAndEveryUnitHasOneResult)
{
    m_Board.Add("A", AutoAdapter("A1", {{}, {false}, {}}));   // updated, waits and is pulled, updated on ttyUSB5
    m_Board.Add("B", AutoAdapter("B1", {{true, 2}, {}}));     // pulled at page 2, then updated
    m_Board.Add("C", AutoAdapter("C1", {{}}));                // plugged in later, updated
    m_Board.Add("D", AutoAdapter("D1", {{true, 2, true}, {}})); // as B, but only the port list tells the pull
    m_Board.Plug("A", 0);
    m_Board.Plug("B", 1);
    m_Board.Plug("D", 4);
    const fs::path log = m_Dir / "units.log";
    Start({"--port", "auto", "--json", "--log", log.string(), "--firmware",
           (m_Dir / "program" / "Qd_Interface.txt").string()});

    ASSERT_TRUE(AutoWaitFor([&] { return m_Board.Holding("B") && m_Board.Holding("D"); }))
        << "B's and D's transfers never reached page 2";
    m_Board.Pull("B");
    m_Board.Pull("D");
    ASSERT_TRUE(AutoWaitFor([&] { return m_Board.Opens("A") >= 2; })) << "A's first unit did not end";
    m_Board.Plug("C", 2);
    m_Board.Pull("A");
    // Two rescans at least: the station sees A gone before it is back.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    m_Board.Plug("A", 5);
    m_Board.Plug("B", 1);
    m_Board.Plug("D", 4);
    ASSERT_TRUE(AutoWaitFor([&] {
        return m_Board.Updated("A") == 2 && m_Board.Updated("B") == 1 && m_Board.Updated("C") == 1 &&
               m_Board.Updated("D") == 1;
    })) << "units were not updated: A "
        << m_Board.Updated("A") << ", B " << m_Board.Updated("B") << ", C " << m_Board.Updated("C") << ", D "
        << m_Board.Updated("D");
    // Each port waits for its next unit before Ctrl-C.
    ASSERT_TRUE(AutoWaitFor([&] {
        return m_Board.Opens("A") == 4 && m_Board.Opens("B") == 3 && m_Board.Opens("C") == 2 && m_Board.Opens("D") == 3;
    }));
    Stop();

    EXPECT_EQ(m_Code, EXIT_SOME_FAILED);
    const std::string out = qdtest::ReadAll(m_Out);
    std::vector<std::string> results, arrivals;
    std::string summary;
    for (const std::string& line : AutoLines(out)) {
        const std::string event = AutoField(line, "event");
        if (event == "result")
            results.push_back(AutoField(line, "port") + " #" + AutoField(line, "unit") + " " + AutoField(line, "exit_code"));
        else if (event == "adapter")
            arrivals.push_back(AutoField(line, "port") + " #" + AutoField(line, "unit") + " " + AutoField(line, "change") +
                               " " + AutoField(line, "serial"));
        else if (event == "summary")
            summary = line;
    }
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, (std::vector<std::string>{
                           "/dev/ttyUSB0 #1 0",  // A's first unit
                           "/dev/ttyUSB1 #1 14", // B's, pulled: the port lost
                           "/dev/ttyUSB1 #2 0",  // B's next unit, back on its port
                           "/dev/ttyUSB2 #1 0",  // C, plugged in later
                           "/dev/ttyUSB4 #1 14", // D's, pulled: the port list said so
                           "/dev/ttyUSB4 #2 0",
                           "/dev/ttyUSB5 #2 0",  // A's second unit: A's port, on another device
                       }))
        << out;
    std::sort(arrivals.begin(), arrivals.end());
    EXPECT_EQ(arrivals, (std::vector<std::string>{
                            "/dev/ttyUSB0 #1 present A1",
                            "/dev/ttyUSB1 #1 present B1",
                            "/dev/ttyUSB1 #2 back B1",
                            "/dev/ttyUSB2 #1 plugged_in C1",
                            "/dev/ttyUSB4 #1 present D1",
                            "/dev/ttyUSB4 #2 back D1",
                            "/dev/ttyUSB5 #2 back A1",
                        }))
        << out;
    EXPECT_NE(summary.find("\"updated\":5,\"failed\":2,\"interrupted\":false"), std::string::npos) << summary;
    // The run log has a line per unit, with the device it ran on and its
    // adapter's identity.
    std::ifstream logFile(log, std::ios::binary);
    const qd::RunLogContent content =
        qd::ParseRunLog(std::string(std::istreambuf_iterator<char>(logFile), std::istreambuf_iterator<char>()));
    std::vector<std::string> records;
    for (const qd::RunRecord& r : content.m_Records)
        records.push_back(r.m_Port + " #" + std::to_string(r.m_Unit) + " " + std::to_string(r.m_ExitCode) + " " +
                          r.m_Adapter.m_VendorId + ":" + r.m_Adapter.m_ProductId + " " + r.m_Adapter.m_Serial);
    std::sort(records.begin(), records.end());
    EXPECT_EQ(records, (std::vector<std::string>{
                           "/dev/ttyUSB0 #1 0 0403:6001 A1",
                           "/dev/ttyUSB1 #1 14 0403:6001 B1",
                           "/dev/ttyUSB1 #2 0 0403:6001 B1",
                           "/dev/ttyUSB2 #1 0 0403:6001 C1",
                           "/dev/ttyUSB4 #1 14 0403:6001 D1",
                           "/dev/ttyUSB4 #2 0 0403:6001 D1",
                           "/dev/ttyUSB5 #2 0 0403:6001 A1",
                       }));
    // A pulled while it waited had no unit then: said, not counted.
    EXPECT_NE(out.find("The adapter of /dev/ttyUSB0 was unplugged; waiting for it to be plugged in again, or press "
                       "Ctrl-C."),
              std::string::npos)
        << out;
}

// --match takes only the adapters it names; a station with none says once
// that it waits for one, and takes the first plugged in.
TEST_F(CliAutoStation, MatchPicksTheAdaptersAndAStationWithNoneWaitsForOne)
{
    const struct {
        const char* name;
        std::vector<std::string> match;
        std::vector<std::string> taken; // the ports that get a slot, in order
    } cases[] = {
        {"every adapter", {}, {"/dev/ttyUSB0", "/dev/ttyUSB1"}},
        {"by VID:PID", {"--match", "0403:6001"}, {"/dev/ttyUSB0"}},
        {"by a pattern on the product", {"--match", "*CH340*"}, {"/dev/ttyUSB1"}},
        {"by a pattern on the device", {"--match=/dev/ttyUSB1"}, {"/dev/ttyUSB1"}},
        {"none of them", {"--match", "2341:0043"}, {}},
        // A built-in port only when the pattern names it.
        {"a built-in port by its device", {"--match", "/dev/ttyS*"}, {"/dev/ttyS7"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        m_Interrupt = false;
        m_Ended = false;
        PlugBoard::Adapter other = AutoAdapter("X9", {});
        other.m_VendorId = "1a86";
        other.m_ProductId = "7523";
        other.m_Product = "USB2.0-Serial CH340";
        PlugBoard::Adapter builtIn = AutoAdapter("", {{false}});
        builtIn.m_BuiltIn = true;
        m_Board.Add("F", AutoAdapter("F1", {{false}}));
        m_Board.Add("X", std::move(other));
        m_Board.Add("S", std::move(builtIn));
        m_Board.Plug("F", 0);
        m_Board.Plug("X", 1);
        m_Board.Plug("S", 7); // a number of its own
        std::vector<std::string> args{"--port", "auto", "--progress", "lines", "--firmware",
                                      (m_Dir / "program" / "Qd_Interface.txt").string()};
        args.insert(args.end(), c.match.begin(), c.match.end());
        Start(args);
        const bool takesF = std::find(c.taken.begin(), c.taken.end(), "/dev/ttyUSB0") != c.taken.end();
        const bool takesX = std::find(c.taken.begin(), c.taken.end(), "/dev/ttyUSB1") != c.taken.end();
        const bool takesS = std::find(c.taken.begin(), c.taken.end(), "/dev/ttyS7") != c.taken.end();
        ASSERT_TRUE(AutoWaitFor([&] {
            return m_Board.Opens("F") == takesF && m_Board.Opens("X") == takesX && m_Board.Opens("S") == takesS;
        }));
        // A rescan or two more: what does not match is never opened.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        EXPECT_EQ(m_Board.Opens("F"), takesF ? 1 : 0);
        EXPECT_EQ(m_Board.Opens("X"), takesX ? 1 : 0);
        EXPECT_EQ(m_Board.Opens("S"), takesS ? 1 : 0) << "the built-in port";
        if (c.taken.empty()) {
            // Nothing to take: one line says so; the next adapter that
            // matches is taken when it is plugged in.
            PlugBoard::Adapter late = AutoAdapter("L1", {{}});
            late.m_VendorId = "2341";
            late.m_ProductId = "0043";
            m_Board.Add("L", std::move(late));
            m_Board.Plug("L", 3);
            ASSERT_TRUE(AutoWaitFor([&] { return m_Board.Updated("L") == 1; }));
        }
        Stop();
        const std::string err = qdtest::ReadAll(m_Err);
        const std::string out = qdtest::ReadAll(m_Out);
        std::vector<std::string> taken;
        for (const std::string& line : AutoLines(err)) {
            const size_t at = line.find(" adapter present");
            if (at != std::string::npos)
                taken.push_back(line.substr(line.find(' ') + 1, at - line.find(' ') - 1));
        }
        EXPECT_EQ(taken, c.taken) << err;
        const std::string waiting = "qd-update: no serial adapter matching 2341:0043 is plugged in; waiting for one "
                                    "(Ctrl-C ends).\n";
        if (c.taken.empty()) {
            EXPECT_EQ(err.find(waiting), err.rfind(waiting)) << err;
            EXPECT_NE(err.find(waiting), std::string::npos) << err;
            EXPECT_NE(err.find(" /dev/ttyUSB3 adapter plugged in {FT232R"), std::string::npos) << err;
            EXPECT_EQ(m_Code, EXIT_OK) << err;
            // The summary has a row for the port, with its adapter.
            EXPECT_NE(out.find("/dev/ttyUSB3  1     updated"), std::string::npos) << out;
        } else {
            EXPECT_EQ(err.find("no serial adapter"), std::string::npos) << err;
            EXPECT_EQ(m_Code, EXIT_INTERRUPTED) << err;
            // Every port found has a row in the summary, with no unit.
            for (const std::string& port : c.taken)
                EXPECT_NE(out.find(port + "  -     no unit"), std::string::npos) << out;
        }
    }
}

// Firmware that cannot be prepared ends --port auto before any adapter is
// looked for: its reason and its exit code are the run's.
TEST_F(CliAutoStation, FirmwareThatCannotBePreparedEndsTheStationWithItsReason)
{
    m_Board.Add("A", AutoAdapter("A1", {{}}));
    m_Board.Plug("A", 0);
    fs::remove(m_Dir / "program" / "app.hex");
    Start({"--port", "auto", "--firmware", (m_Dir / "program" / "Qd_Interface.txt").string()});
    ASSERT_TRUE(AutoWaitFor([this] { return m_Ended.load(); }));
    m_Station.join();
    EXPECT_EQ(m_Code, EXIT_HEX_MISSING);
    EXPECT_EQ(m_Board.Opens("A"), 0);
    const std::string err = qdtest::ReadAll(m_Err);
    EXPECT_NE(err.find("qd-update: Unable to open the firmware hex file:\n"), std::string::npos) << err;
    EXPECT_NE(err.find("app.hex"), std::string::npos) << err;
    EXPECT_EQ(qdtest::ReadAll(m_Out), "Updated: 0   Failed: 0\n");
}

// --port auto looks where --list-ports does: a USB adapter on a tty the
// dialog has no number for (ttyUSB9), which only the system's listing by
// name has, is found, opened by its name and updated; a built-in port there
// (ttyAMA0) is left alone without --match. No COM number stands in for
// either in the events or the run log.
TEST_F(CliAutoStation, AnAdapterOutsideTheDialogsRangesIsFoundByName)
{
    m_Board.Add("U", AutoAdapter("U9", {{}}));
    PlugBoard::Adapter builtIn = AutoAdapter("", {{}});
    builtIn.m_BuiltIn = true;
    m_Board.Add("S", std::move(builtIn));
    m_Board.Add("A", AutoAdapter("A1", {{}}));
    m_Board.PlugListed("U", "/dev/ttyUSB9");
    m_Board.PlugListed("S", "/dev/ttyAMA0");
    m_Board.Plug("A", 0);
    const fs::path log = m_Dir / "units.log";
    Start({"--port", "auto", "--json", "--log", log.string(), "--firmware",
           (m_Dir / "program" / "Qd_Interface.txt").string()});
    ASSERT_TRUE(AutoWaitFor([&] { return m_Board.Updated("U") == 1 && m_Board.Updated("A") == 1; }))
        << "U " << m_Board.Updated("U") << ", A " << m_Board.Updated("A");
    ASSERT_TRUE(AutoWaitFor([&] { return m_Board.Opens("U") == 2; })) << "the port waits for its next unit";
    Stop();

    EXPECT_EQ(m_Board.Opens("S"), 0) << "a built-in port is taken only when --match names it";
    const std::string out = qdtest::ReadAll(m_Out);
    std::vector<std::string> results, arrivals;
    for (const std::string& line : AutoLines(out)) {
        EXPECT_FALSE(std::regex_search(line, std::regex("COM[0-9]"))) << line;
        const std::string event = AutoField(line, "event");
        if (event == "result")
            results.push_back(AutoField(line, "port") + " #" + AutoField(line, "unit") + " " + AutoField(line, "exit_code"));
        else if (event == "adapter")
            arrivals.push_back(AutoField(line, "port") + " " + AutoField(line, "change") + " " + AutoField(line, "serial"));
    }
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, (std::vector<std::string>{"/dev/ttyUSB0 #1 0", "/dev/ttyUSB9 #1 0"})) << out;
    std::sort(arrivals.begin(), arrivals.end());
    EXPECT_EQ(arrivals, (std::vector<std::string>{"/dev/ttyUSB0 present A1", "/dev/ttyUSB9 present U9"})) << out;
    std::ifstream logFile(log, std::ios::binary);
    const std::string logText((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(std::regex_search(logText, std::regex("COM[0-9]"))) << logText;
    const qd::RunLogContent content = qd::ParseRunLog(logText);
    std::vector<std::string> records;
    for (const qd::RunRecord& r : content.m_Records)
        records.push_back(r.m_Port + " " + std::to_string(r.m_ExitCode) + " " + r.m_Adapter.m_VendorId + ":" +
                          r.m_Adapter.m_ProductId + " " + r.m_Adapter.m_Serial);
    std::sort(records.begin(), records.end());
    EXPECT_EQ(records, (std::vector<std::string>{"/dev/ttyUSB0 0 0403:6001 A1", "/dev/ttyUSB9 0 0403:6001 U9"}));
}

// Ports named on the command line that the dialog has no number for (its
// slots taken, or a tty outside its ranges) are opened by their names, and
// what the ports by name know of their adapters reaches the run log.
TEST_F(CliAutoStation, NamedPortsWithoutANumberRunByTheirNames)
{
    m_Board.Add("U", AutoAdapter("U9", {{}}));
    m_Board.Add("A", AutoAdapter("A1", {{}}));
    m_Board.PlugListed("U", "/dev/ttyUSB9");
    m_Board.Plug("A", 0);
    const fs::path log = m_Dir / "units.log";
    Start({"--port", "/dev/ttyUSB9", "--port", "/dev/ttyUSB0", "--json", "--log", log.string(), "--firmware",
           (m_Dir / "program" / "Qd_Interface.txt").string()});
    ASSERT_TRUE(AutoWaitFor([this] { return m_Ended.load(); })) << qdtest::ReadAll(m_Err);
    m_Station.join();
    EXPECT_EQ(m_Code, EXIT_OK) << qdtest::ReadAll(m_Err);
    EXPECT_EQ(m_Board.Updated("U"), 1);
    EXPECT_EQ(m_Board.Updated("A"), 1);
    const std::string out = qdtest::ReadAll(m_Out);
    for (const std::string& line : AutoLines(out))
        EXPECT_FALSE(std::regex_search(line, std::regex("COM[0-9]"))) << line;
    std::ifstream logFile(log, std::ios::binary);
    const qd::RunLogContent content =
        qd::ParseRunLog(std::string(std::istreambuf_iterator<char>(logFile), std::istreambuf_iterator<char>()));
    std::vector<std::string> records;
    for (const qd::RunRecord& r : content.m_Records)
        records.push_back(r.m_Port + " " + std::to_string(r.m_ExitCode) + " " + r.m_Adapter.m_Serial);
    std::sort(records.begin(), records.end());
    EXPECT_EQ(records, (std::vector<std::string>{"/dev/ttyUSB0 0 A1", "/dev/ttyUSB9 0 U9"}));
}
