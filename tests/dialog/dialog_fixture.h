// A main dialog on the headless backend, with virtual time, a scripted port
// list, scripted companion windows and a serial line whose far end the test
// controls (a scripted device or a simulated unit).
#pragma once

#include "core/clock.h"
#include "framework/headless/headless_host.h"
#include "platform/companion_windows.h"
#include "platform/folders.h"
#include "platform/page_image_file.h"
#include "platform/settings_store.h"
#include "serial/port_catalog.h"
#include "serial/serial_device.h"
#include "support/hex_builder.h"
#include "ui/update_dlg.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qdtest {

namespace fs = std::filesystem;

// Port list with the given COM numbers; data texts may be set directly.
class FakePortCatalog : public qd::PortCatalog {
public:
    std::vector<std::string> values; // the data of each value, e.g. "COM3"
    // The name of each value where it is not the built-in UART's "\Device\SerialN".
    std::vector<std::string> names;
    bool openFails = false;
    int opens = 0;
    bool open = false;

    // Replaces values but leaves names as it is, and the two are matched by index. SetPorts({3,
    // 7}) with no names set lists "COM3" as \Device\Serial0 and "COM7" as \Device\Serial1.
    void SetPorts(std::initializer_list<int> ports)
    {
        values.clear();
        for (int p : ports)
            values.push_back("COM" + std::to_string(p));
    }
    bool OpenList() override
    {
        // Counted before the outcome is known, so opens includes the openings that openFails turns
        // down.
        ++opens;
        open = !openFails;
        return open;
    }
    // Answers with the Windows error codes of a registry walk: 0 for an entry, 234 when a buffer
    // is too small, 259 past the end.
    long EnumValue(uint32_t index, char* name, uint32_t nameSize, char* data, uint32_t dataSize) override
    {
        if (index >= values.size())
            return 259; // no more items
        // names may be shorter than values; a missing or empty entry falls back to the built-in
        // UART's name.
        const std::string n = index < names.size() && !names[index].empty() ? names[index]
                                                                             : "\\Device\\Serial" + std::to_string(index);
        // The extra 1 is the terminating null. A data text of 63 characters needs 64 bytes, so a
        // 51-byte buffer gets 234 and neither buffer is written.
        if (n.size() + 1 > nameSize || values[index].size() + 1 > dataSize)
            return 234; // more data
        std::snprintf(name, nameSize, "%s", n.c_str());
        std::snprintf(data, dataSize, "%s", values[index].c_str());
        return 0;
    }
    void CloseList() override { open = false; }
    std::string Label(int port) const override { return "COM" + std::to_string(port); }
    std::string DevicePath(int port) const override { return "COM" + std::to_string(port); }
};

struct FakeWindow {
    std::string title;
    bool visible = true;
};

struct PostRecord {
    qd::WindowHandle window;
    unsigned message;
    uintptr_t wParam;
    intptr_t lParam;
    uint32_t tick;
};

// A handle is the window's position in windows plus one, and 0 means no window. Inserting, erasing
// or reordering entries therefore changes which window an existing handle names.
class FakeWindowWalker : public qd::WindowWalker {
public:
    explicit FakeWindowWalker(qd::Clock& clock) : m_Clock(clock) {}
    std::vector<FakeWindow> windows; // in Z order
    std::vector<PostRecord> posts;
    std::function<void(const PostRecord&)> onPost;

    qd::WindowHandle GetTopWindow() override { return windows.empty() ? 0 : 1; }
    // With three windows the walk goes 1, 2, 3 and then 0, which ends it.
    qd::WindowHandle GetNextWindow(qd::WindowHandle w) override { return w < windows.size() ? w + 1 : 0; }
    bool IsWindow(qd::WindowHandle w) override { return w >= 1 && w <= windows.size(); }
    // Indexes without a range check, as GetWindowText does, so the handle must be one that
    // IsWindow accepts.
    bool IsWindowVisible(qd::WindowHandle w) override { return windows[w - 1].visible; }
    int GetWindowText(qd::WindowHandle w, char* buffer, int maxCount) override
    {
        const std::string& t = windows[w - 1].title;
        // Leaves room for the null, so maxCount must be at least 1. A title of 10 characters with
        // maxCount 5 is cut to 4, and 4 is returned.
        const int n = static_cast<int>(std::min<size_t>(t.size(), static_cast<size_t>(maxCount - 1)));
        std::copy(t.begin(), t.begin() + n, buffer);
        buffer[n] = 0;
        return n;
    }
    bool PostMessage(qd::WindowHandle w, unsigned message, uintptr_t wParam, intptr_t lParam) override
    {
        posts.push_back({w, message, wParam, lParam, m_Clock.TickCount()});
        // Runs inside the post, with the record already in posts. The reference points into that
        // vector, so a callback that leads to another post must copy what it needs first.
        if (onPost)
            onPost(posts.back());
        return true;
    }

private:
    qd::Clock& m_Clock;
};

// The far end of the line played by the test: it sees every byte written
// (with its tick) and queues what the "unit" sends.
struct ScriptedLine {
    std::vector<std::pair<uint32_t, uint8_t>> written;
    std::deque<uint8_t> incoming;
    bool open = false;
    int opens = 0;
    int closes = 0;
    // Refused openings are listed too, a busy port as "open 5 busy".
    std::vector<std::string> events; // "open 5", "close", "purge"
    std::function<void(ScriptedLine&, uint8_t)> onByte;

    void Queue(std::initializer_list<uint8_t> bytes) { incoming.insert(incoming.end(), bytes); }
    std::vector<uint8_t> Bytes() const
    {
        std::vector<uint8_t> v;
        for (auto& w : written)
            v.push_back(w.second);
        return v;
    }
};

// Keeps no state of its own: everything is in the ScriptedLine, which the test can still inspect
// after the device is gone. Close() is what marks the line free again; destroying the device does
// not.
class ScriptedDevice : public qd::SerialDevice {
public:
    ScriptedDevice(ScriptedLine& line, qd::Clock& clock) : m_Line(line), m_Clock(clock) {}
    bool Write(const uint8_t* data, size_t n) override
    {
        for (size_t i = 0; i < n; ++i) {
            m_Line.written.push_back({m_Clock.TickCount(), data[i]});
            // Called byte by byte, after the byte is recorded, so a script can recognise the end
            // of a command in written and queue the reply before Write returns.
            if (m_Line.onByte)
                m_Line.onByte(m_Line, data[i]);
        }
        return true;
    }
    uint32_t BytesWaiting() override { return static_cast<uint32_t>(m_Line.incoming.size()); }
    size_t Read(void* buffer, size_t n) override
    {
        auto* out = static_cast<uint8_t*>(buffer);
        size_t k = 0;
        // Never waits: with 3 bytes queued and n of 5 it returns 3, and with none queued 0.
        while (k < n && !m_Line.incoming.empty()) {
            out[k++] = m_Line.incoming.front();
            m_Line.incoming.pop_front();
        }
        return k;
    }
    bool PurgeInput() override
    {
        // Drops replies queued but not yet read, including those onByte queued during an earlier
        // write. Close() leaves them in place.
        m_Line.incoming.clear();
        m_Line.events.push_back("purge");
        return true;
    }
    bool Drain(uint32_t) override { return true; }
    bool LineSound() override { return true; }
    void Close() override
    {
        m_Line.open = false;
        ++m_Line.closes;
        m_Line.events.push_back("close");
    }

private:
    ScriptedLine& m_Line;
    qd::Clock& m_Clock;
};

class ScriptedFactory : public qd::SerialDeviceFactory {
public:
    ScriptedFactory(ScriptedLine& line, qd::Clock& clock) : m_Line(line), m_Clock(clock) {}
    // Separate from the port catalog: a port added to the list alone appears in the dialog, but
    // opening it gives NotFound.
    std::set<int> present{1, 3, 5, 7};
    std::set<int> busy;
    std::set<int> network; // ports whose server cannot be reached
    std::vector<int> attempts;

    std::unique_ptr<qd::SerialDevice> Open(int port, const qd::DcbRecord& dcb, qd::OpenError* error) override
    {
        attempts.push_back(port);
        m_Line.events.push_back("open " + std::to_string(port) + (busy.count(port) ? " busy" : ""));
        // Checked first, so a port in both network and busy reports Network. On every failure
        // error is written through and must not be null.
        if (network.count(port)) {
            error->kind = qd::OpenError::Kind::Network;
            error->detail = "bench:4001 did not accept the connection within 5 seconds.";
            return nullptr;
        }
        // The line carries one device at a time: a second opening before Close() fails with
        // NotFound, or Busy if the port is in busy.
        if (!present.count(port) || busy.count(port) || m_Line.open) {
            error->kind = busy.count(port) ? qd::OpenError::Kind::Busy : qd::OpenError::Kind::NotFound;
            return nullptr;
        }
        m_Line.open = true;
        ++m_Line.opens;
        lastDcb = dcb;
        return std::make_unique<ScriptedDevice>(m_Line, m_Clock);
    }
    qd::DcbRecord lastDcb{};

private:
    ScriptedLine& m_Line;
    qd::Clock& m_Clock;
};

// Folders of one test: the program folder with the firmware description and
// the HEX file, and the private temporary folder.
class TestFolders {
public:
    TestFolders()
    {
        // Set only while a test is running, so a TestFolders must be created inside one, as a
        // fixture member is.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        // Parameterised tests have slashes in their names, which would otherwise make nested
        // folders: "Cases/PortChoiceTest" becomes "Cases_PortChoiceTest".
        for (char& c : name)
            if (c == '/')
                c = '_';
        root = fs::temp_directory_path() / ("qd_dialog_test_" + name);
        // Clears what an interrupted earlier run of the same test left behind.
        fs::remove_all(root);
        fs::create_directories(root / "program");
        fs::create_directories(root / "temp");
    }
    ~TestFolders()
    {
        std::error_code ec;
        // The error_code overload reports a failed removal without throwing, which a destructor
        // must not do.
        fs::remove_all(root, ec);
    }
    std::string Program() const { return (root / "program").string() + "/"; }
    std::string Temp() const { return (root / "temp").string() + "/"; }
    void Write(const std::string& name, const std::string& content) const
    {
        // Binary mode keeps line ends exactly as given. The temporary stream closes at the end of
        // the statement, so the file is complete on return.
        std::ofstream(root / "program" / name, std::ios::binary) << content;
    }
    // This run's page image: every copy of the program keeps its own.
    fs::path ImagePath() const { return root / "temp" / qd::PageImageFileName(qd::CurrentProcessId()); }
    bool ImageExists() const { return fs::exists(ImagePath()); }
    fs::path root;
};

// One page of data from address 0: bytes 0..size-1 counting up.
inline std::vector<uint8_t> Counting(size_t size)
{
    std::vector<uint8_t> v(size);
    // Gives 1, 8, 15 and so on modulo 256: index 36 holds 253 and index 37 holds 4. The sequence
    // repeats after 256 bytes.
    for (size_t i = 0; i < size; ++i)
        v[i] = static_cast<uint8_t>(i * 7 + 1);
    return v;
}

// Wires the fakes into services by address, so a test can script them before Open() and inspect
// them afterwards. Member order matters: clock and line come before what refers to them, and host
// and dlg come last so that they are destroyed first.
class DialogTest : public ::testing::Test {
protected:
    DialogTest() : walker(clock), factory(line, clock)
    {
        catalog.SetPorts({1, 3, 5, 7});
        services.clock = &clock;
        services.serial = &factory;
        services.ports = &catalog;
        services.settings = &settings;
        services.windows = &walker;
        folders.Write("Qd_Interface.txt", "4.07.2\nqd_fw.hex\n");
        folders.Write("qd_fw.hex", HexFile(0, Counting(300)));
    }

    // Creates the dialog and its window; every box is answered with OK.
    void Open()
    {
        dlg = std::make_unique<qd::CCVLT_UpdateDlg>(services);
        // Both folders are set before Create(), so the dialog has them by the time its window is
        // made.
        dlg->m_ProgramFolder = folders.Program();
        dlg->m_TempFolder = folders.Temp();
        host = std::make_unique<fw::headless::HeadlessHost>(*dlg, clock);
        host->Create();
    }

    // Takes an index into line.written, not a tick: note written.size() before an action, then
    // pass it to get just the bytes that action sent.
    std::vector<uint8_t> WrittenSince(size_t from) const
    {
        std::vector<uint8_t> v;
        for (size_t i = from; i < line.written.size(); ++i)
            v.push_back(line.written[i].second);
        return v;
    }

    qd::VirtualClock clock{100000};
    FakePortCatalog catalog;
    FakeWindowWalker walker;
    ScriptedLine line;
    ScriptedFactory factory;
    qd::MemorySettings settings;
    qd::Services services;
    TestFolders folders;
    std::unique_ptr<qd::CCVLT_UpdateDlg> dlg;
    std::unique_ptr<fw::headless::HeadlessHost> host;
};

} // namespace qdtest
