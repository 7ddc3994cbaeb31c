// The station's run log and its port list beyond the platform's slots: what a
// unit's line says, where it goes and what is said when it cannot go there;
// devices past the platform's four slots kept by their names and gone
// when unplugged.
#include "station/station_catalog.h"
#include "station/station_log.h"
#include "station/station_rig.h"

#include "core/run_log.h"
#include "platform/run_log_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace qd::station;

namespace {

// The name must differ from test to test, as two tests sharing a folder would delete each other's
// files when run at the same time.
fs::path FreshFolder(const char* name)
{
    const fs::path dir = fs::temp_directory_path() / (std::string("qd-station-log-") + name);
    // Clears what an aborted run may have left, since the tests remove the folder only at their
    // end. A missing folder is no error here.
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// The numbers differ from field to field where they could be confused, so a swap shows: page 4 of
// 255, 3 accepted, 2 resends. The exception is the elapsed time, which equals end minus start.
UnitRecord FailedUnitRecord()
{
    UnitRecord u;
    u.m_Port.m_Label = "ttyUSB0";
    u.m_Port.m_Device = "/dev/ttyUSB0";
    u.m_Port.m_Identity.m_ById = "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    u.m_Port.m_Identity.m_Serial = "A50285BI";
    u.m_Unit = 3;
    u.m_FirmwareVersion = "5.1";
    u.m_HexName = "app.hex";
    u.m_HexSha256 = std::string(64, 'a');
    u.m_ImageSha256 = std::string(64, 'b');
    u.m_StartMs = 1797244087221LL;
    u.m_EndMs = u.m_StartMs + 4500;
    u.m_Result.m_Ok = false;
    u.m_Result.m_ExitCode = 10;
    // The line break is deliberate. The log keeps one record per line, so the break has to be
    // encoded and come back unchanged.
    u.m_Result.m_Message = "No response from the unit.\nPress its Reset button.";
    u.m_Result.m_Page = 4;
    u.m_Result.m_Pages = 255;
    u.m_Result.m_PagesAccepted = 3;
    u.m_Result.m_Resends = 2;
    u.m_Result.m_ElapsedMs = 4500;
    u.m_Result.m_Version = "VE4/8-2.11-2560";
    return u;
}

// Also checks that no line is damaged and the last one is complete, so callers need only look at
// the records. It returns a value, so it can use EXPECT but not ASSERT.
std::vector<qd::RunRecord> ReadBack(const fs::path& log)
{
    std::string text;
    EXPECT_TRUE(qd::ReadRunLogText(log.string(), &text));
    const qd::RunLogContent content = qd::ParseRunLog(text);
    EXPECT_TRUE(content.m_Damaged.empty());
    EXPECT_FALSE(content.m_TornLastLine);
    return content.m_Records;
}

} // namespace

TEST(StationRunLog, AUnitsLineSaysWhatWentWhereAndWhy)
{
    const fs::path dir = FreshFolder("line");
    const fs::path log = dir / "units.log";
    StationRunLog runLog(log.string(), false, "qd-station", "2.0.0.41", "bench-3");
    const UnitRecord unit = FailedUnitRecord();
    runLog.Append(unit);
    UnitRecord ok = unit;
    ok.m_Unit = 4;
    ok.m_Result.m_Ok = true;
    ok.m_Result.m_ExitCode = 0;
    ok.m_Result.m_Message = "Corvane Qd Interface firmware successfully updated";
    runLog.Append(ok);
    // A unit that answered its identification wrongly: what it said.
    UnitRecord wrong = unit;
    wrong.m_Unit = 5;
    wrong.m_Result.m_ExitCode = 11;
    wrong.m_Result.m_Reply = "VE4/8-2.10-2560";
    wrong.m_Result.m_Expected = "VE4/8-2.11-2560";
    wrong.m_Result.m_BadByte = 13;
    runLog.Append(wrong);
    runLog.Finish(); // the lines are written by the log's own thread

    const std::vector<qd::RunRecord> records = ReadBack(log);
    ASSERT_EQ(records.size(), 3u);
    const qd::RunRecord& r = records[0];
    EXPECT_EQ(r.m_Port, "/dev/ttyUSB0");
    EXPECT_EQ(r.m_Unit, 3);
    EXPECT_FALSE(r.m_Ok);
    EXPECT_EQ(r.m_ExitCode, 10);
    EXPECT_EQ(r.m_Message, "No response from the unit.\nPress its Reset button.");
    EXPECT_EQ(r.m_Page, 4);
    EXPECT_EQ(r.m_Pages, 255);
    EXPECT_EQ(r.m_PagesSent, 3);
    EXPECT_EQ(r.m_Resends, 2);
    EXPECT_EQ(r.m_ElapsedMs, 4500);
    EXPECT_EQ(r.m_LoaderVersion, "VE4/8-2.11-2560");
    EXPECT_EQ(r.m_Adapter.m_ById, "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    EXPECT_EQ(r.m_Adapter.m_Serial, "A50285BI");
    EXPECT_EQ(r.m_FirmwareVersion, "5.1");
    EXPECT_EQ(r.m_FirmwareFile, "app.hex");
    EXPECT_EQ(r.m_HexSha256, std::string(64, 'a'));
    EXPECT_EQ(r.m_ImageSha256, std::string(64, 'b'));
    EXPECT_EQ(r.m_Host, "bench-3");
    EXPECT_EQ(r.m_Program, "qd-station");
    EXPECT_EQ(r.m_ProgramVersion, "2.0.0.41");
    EXPECT_EQ(r.m_StartMs, 1797244087221LL);
    EXPECT_EQ(r.m_EndMs, 1797244087221LL + 4500);
    EXPECT_TRUE(records[1].m_Ok);
    EXPECT_EQ(records[1].m_ExitCode, 0);
    EXPECT_EQ(records[1].m_Unit, 4);
    EXPECT_EQ(r.m_Expected, "");
    EXPECT_EQ(records[2].m_Reply, "VE4/8-2.10-2560");
    EXPECT_EQ(records[2].m_Expected, "VE4/8-2.11-2560");
    EXPECT_EQ(records[2].m_Byte.value_or(-1), 13);
    EXPECT_EQ(runLog.GetStatus().m_Written, 3);
    EXPECT_TRUE(runLog.GetStatus().m_Problem.empty());
    fs::remove_all(dir);
}

TEST(StationRunLog, WhereALineCannotGoItIsSaidAndNothingElseIsTouched)
{
    const fs::path dir = FreshFolder("places");
    fs::create_directories(dir / "a-folder");
    std::ofstream(dir / "target.log") << "";
    fs::create_symlink(dir / "target.log", dir / "link.log");
    const struct {
        const char* name;
        fs::path path;
        bool makeFolders;
        bool written;
        const char* reason; // in the problem; empty when written
    } cases[] = {
        {"the default log's folders are made", dir / "data" / "Maker" / "App" / "units.log", true, true, ""},
        {"a named log's folder is not", dir / "missing" / "units.log", false, false, "No such file"},
        {"a file in the way of the folders", dir / "target.log" / "App" / "units.log", true, false,
         "its folder could not be made: Not a directory"},
        {"a folder at the name", dir / "a-folder", false, false, "it is not a regular file"},
        {"a symbolic link at the name", dir / "link.log", false, false, "symbolic link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StationRunLog runLog(c.path.string(), c.makeFolders, "qd-station", "1", "host");
        runLog.Append(FailedUnitRecord());
        runLog.Finish();
        const StationRunLog::Status s = runLog.GetStatus();
        EXPECT_EQ(s.m_Written, c.written ? 1 : 0);
        EXPECT_EQ(s.m_NotWritten, c.written ? 0 : 1);
        EXPECT_NE(s.m_Problem.find(c.reason), std::string::npos) << s.m_Problem;
        if (c.written) {
            EXPECT_EQ(ReadBack(c.path).size(), 1u);
        }
    }
    EXPECT_FALSE(fs::exists(dir / "missing"));
    EXPECT_TRUE(fs::is_directory(dir / "a-folder"));
    EXPECT_TRUE(fs::is_empty(dir / "a-folder"));
    EXPECT_EQ(fs::file_size(dir / "target.log"), 0u);
    EXPECT_EQ((fs::status(dir / "data" / "Maker").permissions() & fs::perms::all), fs::perms::owner_all);

    // The folder comes back (a USB stick plugged in again): the problem is gone.
    const fs::path later = dir / "later" / "units.log";
    StationRunLog runLog(later.string(), false, "qd-station", "1", "host");
    runLog.Append(FailedUnitRecord());
    runLog.Finish();
    EXPECT_FALSE(runLog.GetStatus().m_Problem.empty());
    fs::create_directories(later.parent_path());
    runLog.Append(FailedUnitRecord()); // after Finish: written at once

    EXPECT_TRUE(runLog.GetStatus().m_Problem.empty());
    EXPECT_EQ(runLog.GetStatus().m_Written, 1);
    EXPECT_EQ(runLog.GetStatus().m_NotWritten, 1);
    fs::remove_all(dir);
}

// Another program holds the log's lock: the ports' threads hand their lines
// over and go on at once, and the station's end (SIGTERM) does not wait for
// the lock either; the lines are counted as not written, the log untouched.
TEST(StationRunLog, AHeldLockHoldsNoPortAndNotTheStationsEnd)
{
    const fs::path dir = FreshFolder("held");
    const fs::path log = dir / "units.log";
    std::ofstream(log) << "";
    const int holder = ::open(log.c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    StationRunLog runLog(log.string(), false, "qd-station", "1", "host", {}, 60000);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> ports;
    for (int i = 0; i < 4; ++i)
        ports.emplace_back([&runLog] { runLog.Append(FailedUnitRecord()); });
    for (std::thread& t : ports)
        t.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500)) << "a port waited";
    runLog.Stop();
    runLog.Finish();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << "the end waited for the lock";
    const StationRunLog::Status s = runLog.GetStatus();
    EXPECT_EQ(s.m_Written, 0);
    EXPECT_EQ(s.m_NotWritten, 4);
    EXPECT_EQ(s.m_Problem, "another program kept it locked until the run was stopped");
    ::close(holder);
    EXPECT_EQ(fs::file_size(log), 0u);
    fs::remove_all(dir);
}

// Named devices take the platform's slots while it has them; beyond those
// the station keeps them by their names, with no number: listed by name
// while they are there, never in the platform's numbered list.
TEST(StationCatalog, DevicesBeyondThePlatformsSlotsAreKeptByTheirNames)
{
    const fs::path dir = FreshFolder("catalog");
    qdtest::FakeCatalog inner;
    inner.m_ExtraSlots = 2;
    inner.Plug(5, "ttyUSB0", "usb-A-if00-port0");
    StationCatalog catalog(inner);
    std::vector<std::string> devices;
    for (int i = 0; i < 16; ++i) {
        devices.push_back((dir / ("tty" + std::to_string(i))).string());
        std::ofstream(devices.back()) << "";
    }
    for (const std::string& d : devices)
        EXPECT_TRUE(catalog.AddDeviceByName(d)) << d;
    EXPECT_EQ(inner.m_Slots, (std::vector<std::string>{devices[0], devices[1]}));
    EXPECT_TRUE(catalog.AddDeviceByName(devices[7])) << "the same device again";
    EXPECT_EQ(catalog.AddExtraDevice(devices[1]), 20) << "a slot's device keeps its number";
    EXPECT_EQ(catalog.AddExtraDevice(devices[9]), 0) << "a device by name has none";
    EXPECT_EQ(catalog.DevicePath(5), "/dev/ttyUSB0");
    EXPECT_EQ(catalog.Identity(5).m_ByIdPath, "/dev/serial/by-id/usb-A-if00-port0");
    const std::vector<std::string> byName(devices.begin() + 2, devices.end());
    EXPECT_EQ(catalog.DevicesByName(), byName);

    // The numbered list is the platform's alone: no number for a named device.
    auto listed = [&] {
        std::vector<std::pair<std::string, std::string>> v;
        EXPECT_TRUE(catalog.OpenList());
        char name[512], data[64];
        for (uint32_t i = 0; catalog.EnumValue(i, name, sizeof name, data, sizeof data) == 0; ++i)
            v.emplace_back(name, data);
        catalog.CloseList();
        return v;
    };
    const std::vector<std::pair<std::string, std::string>> numbered = {
        {"/dev/ttyUSB0", "COM5"}, {devices[0], "COM19"}, {devices[1], "COM20"}};
    EXPECT_EQ(listed(), numbered);

    // Unplugged (the pseudo-terminal gone): off the list, back when it returns.
    fs::remove(devices[10]);
    std::vector<std::string> now = catalog.DevicesByName();
    EXPECT_EQ(now.size(), 13u);
    EXPECT_EQ(std::find(now.begin(), now.end(), devices[10]), now.end());
    std::ofstream(devices[10]) << "";
    EXPECT_EQ(catalog.DevicesByName(), byName);
    // A network port is there until it is opened.
    EXPECT_TRUE(catalog.AddDeviceByName("rfc2217://192.0.2.1:4000"));
    EXPECT_EQ(catalog.DevicesByName().back(), "rfc2217://192.0.2.1:4000");

    // There is an end: past it, a device is refused.
    EXPECT_FALSE(catalog.AddDeviceByName(""));
    int taken = 0;
    for (int i = 0; i < MAX_NAMED_DEVICES; ++i)
        taken += catalog.AddDeviceByName((dir / ("more" + std::to_string(i))).string());
    EXPECT_EQ(taken, MAX_NAMED_DEVICES - 15);
    EXPECT_FALSE(catalog.AddDeviceByName((dir / "one-more").string()));
    EXPECT_EQ(listed(), numbered);
    fs::remove_all(dir);
}
