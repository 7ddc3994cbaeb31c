// The second mode of unit_fuzz: the update dialog's whole run on the
// headless backend, against the scripted unit on COM5. The script also says
// when the user gives up waiting (Cancel Update). Whatever the unit does,
// the window must come back to idle, the port must be closed and no page
// image may be left, within the sum of the run's time limits.
#include "core/clock.h"
#include "framework/headless/headless_host.h"
#include "platform/companion_windows.h"
#include "platform/settings_store.h"
#include "serial/port_catalog.h"
#include "serial/serial_device.h"
#include "ui/update_dlg.h"
#include "unit_fuzz_unit.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace qdfuzz {

namespace {

namespace fs = std::filesystem;

// Enumeration follows the registry pattern: index 0 yields the single port, and the next index
// returns a nonzero code that ends the walk. The COM5 given here must match the saved setting and
// the port number UnitFactory accepts.
class OnePortCatalog : public PortCatalog {
public:
    bool OpenList() override { return true; }
    long EnumValue(uint32_t index, char* name, uint32_t nameSize, char* data, uint32_t dataSize) override
    {
        if (index > 0)
            return 259; // no more items
        std::snprintf(name, nameSize, "%s", "\\Device\\Serial0");
        std::snprintf(data, dataSize, "%s", "COM5");
        return 0;
    }
    void CloseList() override {}
    std::string Label(int port) const override { return "COM" + std::to_string(port); }
    std::string DevicePath(int port) const override { return "COM" + std::to_string(port); }
};

// An empty desktop: the walk ends at its first step because the top window is 0, so the dialog
// finds no companion window to post to.
class NoWindows : public WindowWalker {
public:
    WindowHandle GetTopWindow() override { return 0; }
    WindowHandle GetNextWindow(WindowHandle) override { return 0; }
    bool IsWindow(WindowHandle) override { return false; }
    bool IsWindowVisible(WindowHandle) override { return false; }
    int GetWindowText(WindowHandle, char* buffer, int maxCount) override
    {
        if (maxCount > 0)
            buffer[0] = 0;
        return 0;
    }
    bool PostMessage(WindowHandle, unsigned, uintptr_t, intptr_t) override { return false; }
};

// Kept outside the device so the counts survive its destruction; opens greater than closes means
// the port is held right now.
struct LineState {
    int opens = 0;
    int closes = 0;
};

// Forwards to the shared unit and checks that the port is used only while open. It has no closing
// destructor, so a device dropped without Close() leaves the counts unequal and fails the final
// check in RunDialog.
class UnitDevice : public SerialDevice {
public:
    UnitDevice(ScriptedUnit& unit, LineState& state) : m_Unit(unit), m_State(state) {}
    bool Write(const uint8_t* data, size_t n) override
    {
        Check(!m_Closed, "write to a closed port");
        m_Unit.WriteBytes(data, static_cast<int>(n));
        return true;
    }
    uint32_t BytesWaiting() override
    {
        Check(!m_Closed, "query of a closed port");
        return m_Unit.BytesWaiting();
    }
    size_t Read(void* buffer, size_t n) override
    {
        Check(!m_Closed, "read from a closed port");
        // A read failure picked by the script comes back as 0 bytes, just like an empty line.
        return m_Unit.ReadBytes(buffer, static_cast<unsigned>(n));
    }
    bool PurgeInput() override
    {
        m_Unit.PurgeInput();
        return true;
    }
    bool Drain(uint32_t) override
    {
        // Nothing needs waiting for, since the unit takes each byte during the write itself.
        Check(!m_Closed, "drain of a closed port");
        return true;
    }
    bool LineSound() override
    {
        Check(!m_Closed, "look at a closed port");
        return m_Unit.LineSound();
    }
    void Close() override
    {
        Check(!m_Closed, "port closed twice");
        m_Closed = true;
        ++m_State.closes;
    }

private:
    ScriptedUnit& m_Unit;
    LineState& m_State;
    bool m_Closed = false;
};

class UnitFactory : public SerialDeviceFactory {
public:
    UnitFactory(ScriptedUnit& unit, LineState& state) : m_Unit(unit), m_State(state) {}
    std::unique_ptr<SerialDevice> Open(int port, const DcbRecord&, OpenError* error) override
    {
        // A second open before the first is closed is refused like a port in use. Refusals are not
        // counted, so they cannot upset the balance of opens and closes.
        if (port != 5 || m_State.opens > m_State.closes) {
            error->kind = OpenError::Kind::Busy;
            return nullptr;
        }
        ++m_State.opens;
        // Each open gets a fresh device over the same unit, so the unit's record of the exchange
        // carries on across a reopen.
        return std::make_unique<UnitDevice>(m_Unit, m_State);
    }

private:
    ScriptedUnit& m_Unit;
    LineState& m_State;
};

// One HEX data record per 16 bytes, and the end record.
std::string HexOf(const std::vector<uint8_t>& data)
{
    std::string text;
    char line[64];
    for (size_t at = 0; at < data.size(); at += 16) {
        const size_t n = std::min<size_t>(16, data.size() - at);
        // The checksum covers the count, both address bytes and the data; record type 00 adds
        // nothing. For 600 bytes the last record starts at 592 (0x0250) with 8 bytes, so the sum
        // starts at 8 + 2 + 80 = 90. The four-digit address limits the data to 64 KB.
        unsigned sum = static_cast<unsigned>(n + (at >> 8) + (at & 0xFF));
        std::snprintf(line, sizeof line, ":%02X%04X00", static_cast<unsigned>(n), static_cast<unsigned>(at));
        text += line;
        for (size_t i = 0; i < n; ++i) {
            std::snprintf(line, sizeof line, "%02X", data[at + i]);
            text += line;
            sum += data[at + i];
        }
        // The outer remainder matters when the sum is a multiple of 256: 256 - 0 would print as
        // 100, three digits, instead of 00.
        std::snprintf(line, sizeof line, "%02X\n", (256 - sum % 256) % 256);
        text += line;
    }
    return text + ":00000001FF\n";
}

// The program and temporary folders, made once per process.
struct Folders {
    Folders()
    {
        char pattern[] = "/tmp/qd-unit-fuzz-XXXXXX";
        if (!mkdtemp(pattern))
            Broken("unit_fuzz", "no temporary folder");
        root = pattern;
        fs::create_directories(root / "program");
        fs::create_directories(root / "temp");
        // 600 bytes fill three pages, the count that pagesLimit and the last check in RunDialog
        // rely on. Change them together.
        std::vector<uint8_t> firmware(600);
        for (size_t i = 0; i < firmware.size(); ++i)
            firmware[i] = static_cast<uint8_t>(i * 13 + 5);
        std::ofstream(root / "program" / "Qd_Interface.txt") << "4.07.2\nqd_fw.hex\n";
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a dialog reads it.
        std::ofstream(root / "program" / "qd_fw.hex") << HexOf(firmware);
    }
    ~Folders()
    {
        // The error_code form keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
};

} // namespace

// Script bytes are used in a fixed order: clock step, patience, then the unit's answers as the
// host writes. Reordering these reads changes what existing inputs mean. The services point at
// locals declared before the dialog, so they outlive it.
void RunDialog(UnitScript& script)
{
    // Shared by all inputs of the process, so each run has to leave the temp folder empty for the
    // next.
    static Folders folders;
    const uint32_t start = 100000;
    VirtualClock clock(start, 1 + script.Byte() % 16); // overshoots stay within the slack below
    ScriptedUnit unit(script, clock);
    LineState state;
    UnitFactory factory(unit, state);
    OnePortCatalog catalog;
    NoWindows windows;
    MemorySettings settings;
    settings.WriteInt("Settings", "ComPort", 5);
    Services services;
    services.clock = &clock;
    services.serial = &factory;
    services.ports = &catalog;
    services.settings = &settings;
    services.windows = &windows;

    CCVLT_UpdateDlg dlg(services);
    dlg.m_ProgramFolder = (folders.root / "program").string() + "/";
    dlg.m_TempFolder = (folders.root / "temp").string() + "/";
    fw::headless::HeadlessHost host(dlg, clock);
    host.Create();
    int boxes = 0;
    host.boxScript = [&boxes](fw::headless::HeadlessHost&, const fw::headless::BoxRecord&) {
        ++boxes;
        return fw::IDOK;
    };

    // How many poll ticks the user waits before Cancel Update (0: never).
    const uint32_t patienceTicks = script.Byte() % 40;
    if (!host.Click(IDC_BEGIN_UPDATE))
        Broken("unit_fuzz", "Begin Update is disabled");

    // The ready poll, then the transfer (which runs inside one message).
    const uint32_t idLimit = proto::PURGE_SETTLE_MS + proto::PAUSE_AFTER_QUERY_MS + proto::ID_REPLY_TIMEOUT_MS +
                             proto::READY_TIMEOUT_MS;
    // The worst case: three pages, each sent as often as allowed, with every pause and answer wait
    // used up.
    const uint32_t pagesLimit = 3 * proto::MAX_SEND_ATTEMPTS *
                                (proto::PAUSE_AFTER_PAGE_NUMBER_MS + proto::PAUSE_AFTER_PAGE_DATA_MS +
                                 proto::PAUSE_AFTER_CHECKSUM_MS + proto::PAGE_ACK_TIMEOUT_MS + 1);
    const uint32_t runLimit = idLimit + pagesLimit + proto::PAUSE_AFTER_END_MS + 5000;
    uint32_t ticks = 0;
    while (dlg.m_Waiting != 0) {
        const uint32_t before = clock.TickCount();
        // This can take far longer than one poll interval, because a tick that finds the loader
        // may run the whole transfer before returning.
        host.RunFor(proto::POLL_INTERVAL_MS);
        Check(clock.TickCount() - before <= proto::POLL_INTERVAL_MS + runLimit, "a run outlived its time limits");
        ++ticks;
        // With a patience of 7 the click comes after the seventh tick. m_Waiting is tested again
        // because the same button would begin a new update once the run is over.
        if (dlg.m_Waiting != 0 && !dlg.m_LoaderFound && patienceTicks != 0 && ticks >= patienceTicks)
            host.Click(IDC_BEGIN_UPDATE); // Cancel Update
        // Applies even after the loader was found, and leaves 199 ticks, 201 to 399, for the run
        // to end before the check below fails.
        if (dlg.m_Waiting != 0 && ticks > 200)
            host.Click(IDC_BEGIN_UPDATE); // the patient user gives up too
        Check(ticks < 400, "the run never ended");
    }
    // Lets late timers and messages arrive, so the checks below also catch a run that starts again
    // after going idle.
    host.RunFor(proto::POLL_INTERVAL_MS * 2);

    Check(dlg.m_Waiting == 0, "the window did not return to idle");
    Check(host.Text(IDC_BEGIN_UPDATE) == "Begin Update", "the button still says Cancel Update");
    Check(host.Enabled(IDC_BEGIN_UPDATE) && host.Enabled(fw::IDCANCEL), "controls left disabled");
    Check(host.WaitCursorDepth() == 0, "the wait cursor is still shown");
    Check(state.opens == state.closes, "the port was left open");
    Check(boxes <= 2, "more boxes than one run can show");
    for (const auto& e : fs::directory_iterator(folders.root / "temp")) {
        (void)e;
        Broken("unit_fuzz", "a page image was left behind");
    }
    // Three frames are the least a complete image needs; resends add more. The last frame's first
    // answer byte must be the acknowledgement.
    if (unit.m_EndSent)
        Check(unit.m_FrameAnswers.size() >= 3 && unit.m_FrameAnswers.back() == proto::ACK,
              "the end command after a page not answered 0x21");
}

} // namespace qdfuzz
