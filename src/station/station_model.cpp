#include "station/station_model.h"

#include "core/strings.h"

#include "serial/crs232.h"
#include "serial/network_port.h"
#include "serial/port_watch.h"
#include "serial/serial_ports.h"

#include "station/adapter_identity.h"
#include "core/firmware_description.h"
#include "core/run_log.h"
#include "station/no_unit_rule.h"
#include "station/port_units.h"
#include "core/sha256.h"
#include "platform/file_io.h"
#include "platform/folders.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>

namespace qd::station {

// What a port's thread tells its tile, in the order it happened:
//   Waiting       a unit's wait began (the port is open, the poll runs)
//   StillWaiting  the wait so far, m_ElapsedMs, about once a second
//   Answered      the ready byte came: a unit is there; m_Text the label it
//                 took (m_LabelSeq the typing it came from, 0: none)
//   Identified    the boot loader's version, m_Text
//   Page          page m_Page of m_Pages goes out
//   Result        the unit's end, m_Result; m_Page and m_Pages the page it
//                 reached (0 before the pages), m_ElapsedMs the transfer's
//                 own time from the ready byte to the end (the wait apart);
//                 m_Text the unit's label, m_LabelSeq as for Answered when
//                 the unit took its label only at its end
//   NoUnit        the run ended with no unit (stopped or gone while waiting)
//   Reconnecting  a network port lost its connection and connects again
//   Ended         the port's thread ends
struct StationModel::Event {
    enum class Kind { Waiting, StillWaiting, Answered, Identified, Page, Result, NoUnit, Reconnecting, Ended };
    size_t m_Tile = 0;
    Kind m_Kind = Kind::Waiting;
    std::string m_Text;
    int m_Page = 0;
    int m_Pages = 0;
    uint32_t m_ElapsedMs = 0;
    uint64_t m_LabelSeq = 0;
    RunResult m_Result;
};

struct StationModel::Port {
    std::thread m_Thread;
    std::atomic<bool> m_Stop{false};
    std::atomic<bool> m_Gone{false};
    bool m_Ended = true; // no thread, or its Ended event applied
    int m_Units = 0;     // units reported on this tile (its port thread's)
    // The label typed for the next unit, handed from the window's thread to
    // the port's; m_LabelSeq counts the typings (0: none yet).
    std::mutex m_LabelMutex;
    std::string m_PendingLabel;
    uint64_t m_PendingSeq = 0;
    uint64_t m_TypedSeq = 0; // the window's thread's: the typing m_NextLabel shows

    // The port's thread: the pending label for the unit now, and its typing.
    std::pair<std::string, uint64_t> TakeLabel()
    {
        std::lock_guard<std::mutex> lock(m_LabelMutex);
        std::pair<std::string, uint64_t> taken{std::move(m_PendingLabel), m_PendingSeq};
        m_PendingLabel.clear();
        if (taken.first.empty())
            taken.second = 0;
        return taken;
    }
};

// A tile's port as its loop's front end (station/port_units.h): each
// round's events posted to the window's queue, each unit's result to the
// tile and the run log.
class StationModel::PortSink : public RunSink, public PortFront {
public:
    PortSink(StationModel& model, Port& port, PortInfo info, size_t tile, Clock& clock)
        : m_Model(model), m_Port(port), m_Info(std::move(info)), m_Tile(tile), m_Clock(clock)
    {
    }

    // A tile's port: Stop while it waits, a port gone while it waits or not
    // to be opened again after a unit is no unit; a port that cannot be
    // opened for its first unit is a failed one, as in qd-update's station;
    // a network port whose connection was lost connects again.
    static constexpr NoUnitRule TILE_RULE{true, true, false, true};

    void On(const RunEvent& event) override
    {
        std::visit([this](const auto& e) { Handle(e); }, event);
    }

    RunSink& Events(int) override
    {
        m_WaitSecond = 0;
        m_LabelTaken = false;
        m_Label.clear();
        return *this;
    }
    void Unit(int, const RunResult& result) override
    {
        Event e = Make(Event::Kind::Result);
        if (!m_LabelTaken) {
            // A unit that never answered (its port could not be opened)
            // still is the unit the label was typed for.
            auto [label, seq] = m_Port.TakeLabel();
            m_Label = std::move(label);
            e.m_LabelSeq = seq;
            m_LabelTaken = true;
        }
        e.m_Text = m_Label;
        e.m_Result = result;
        e.m_Page = result.m_Page;
        e.m_Pages = result.m_Pages;
        e.m_ElapsedMs = result.m_TransferMs;
        m_Model.Post(std::move(e));
        if (m_Model.m_Setup.m_OnUnitResult)
            m_Model.m_Setup.m_OnUnitResult(m_Model.RecordOf(m_Info, ++m_Port.m_Units, result, m_Label));
        m_Label.clear();
    }
    // A port stopped, or unplugged, while it waited for a unit has no unit
    // to report: nothing but poll bytes went out. Nor has a port that cannot
    // be opened again after a unit of its own: its adapter went with that
    // unit (a device lost mid-transfer, a swap).
    void NoUnit(int, const RunResult&, bool) override { Post(Event::Kind::NoUnit); }
    void Reconnecting() override { Post(Event::Kind::Reconnecting); }
    bool Next(PortTarget&, const RunResult& last, bool wasUnit) override
    {
        if (m_Port.m_Stop || m_Port.m_Gone)
            return false;
        if (last.m_End != RunEnd::PortUnavailable)
            return true;
        // The first unit's port cannot be opened: that tile stops. A port
        // that went with its last unit is tried again until the device is
        // back or the port list says the adapter is gone.
        if (wasUnit)
            return false;
        for (int slice = 0; slice < 5 && !m_Port.m_Stop && !m_Port.m_Gone; ++slice)
            m_Clock.Sleep(REOPEN_SLICE_MS);
        return true;
    }

private:
    // What a tile shows; notes, the port's settings, the image, resends and
    // pauses are for qd-update's lines only; the result comes as Unit().
    template <class E>
    void Handle(const E&)
    {
    }
    void Handle(const run_event::WaitingForLoader&) { Post(Event::Kind::Waiting); }
    void Handle(const run_event::StillWaiting& w)
    {
        // Once a second is enough for a clock of whole seconds.
        if (w.m_ElapsedMs / 1000 == m_WaitSecond)
            return;
        m_WaitSecond = w.m_ElapsedMs / 1000;
        Event e = Make(Event::Kind::StillWaiting);
        e.m_ElapsedMs = w.m_ElapsedMs;
        m_Model.Post(std::move(e));
    }
    void Handle(const run_event::LoaderAnswered&)
    {
        // The unit that answers is the one the label was typed for.
        Event e = Make(Event::Kind::Answered);
        auto [label, seq] = m_Port.TakeLabel();
        m_Label = label;
        m_LabelTaken = true;
        e.m_Text = std::move(label);
        e.m_LabelSeq = seq;
        m_Model.Post(std::move(e));
    }
    void Handle(const run_event::Identified& i)
    {
        Event e = Make(Event::Kind::Identified);
        e.m_Text = i.m_Version;
        m_Model.Post(std::move(e));
    }
    void Handle(const run_event::Page& p)
    {
        Event e = Make(Event::Kind::Page);
        e.m_Page = p.m_Page;
        e.m_Pages = p.m_Pages;
        m_Model.Post(std::move(e));
    }

    Event Make(Event::Kind kind) const
    {
        Event e;
        e.m_Tile = m_Tile;
        e.m_Kind = kind;
        return e;
    }
    void Post(Event::Kind kind) { m_Model.Post(Make(kind)); }

    StationModel& m_Model;
    Port& m_Port;
    PortInfo m_Info;
    size_t m_Tile;
    Clock& m_Clock;
    uint32_t m_WaitSecond = 0;
    std::string m_Label;     // the label of this unit
    bool m_LabelTaken = false;
};

namespace {

int64_t SystemUnixMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The ports present, by their names: the system's listing beside the
// catalog's, the one qd-update --list-ports prints (SystemSerialPorts). The
// ports with a number of the dialog's come first, in its order; then those
// without one (a tty outside the dialog's ranges, a COM port above 22, the
// devices named beyond the platform's slots) by name.
std::vector<SerialPortInfo> PresentPorts(LockedCatalog& catalog, const std::function<std::vector<PortEntry>()>& system,
                                         bool listNamesDevices)
{
    SystemSerialPorts list(system ? system : ListSystemPorts, catalog, PlatformSerialFactory(), listNamesDevices);
    // The system's listing too reads the platform's catalog (Windows): one
    // walk at a time with the port threads'.
    std::vector<SerialPortInfo> ports = catalog.Locked([&] { return list.List(); });
    std::stable_sort(ports.begin(), ports.end(), [](const SerialPortInfo& x, const SerialPortInfo& y) {
        if ((x.m_Number == 0) != (y.m_Number == 0))
            return x.m_Number != 0;
        if (x.m_Number != y.m_Number)
            return x.m_Number < y.m_Number;
        return NaturalLess(x.m_Device, y.m_Device);
    });
    return ports;
}

std::string FirstLine(const std::string& text)
{
    const size_t end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end);
}

std::string UtcNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm t{};
#ifdef _WIN32
    // The Windows function takes its arguments in the opposite order. Both variants write to the
    // caller's struct, not to a static buffer shared between threads.
    gmtime_s(&t, &now);
#else
    gmtime_r(&now, &t);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &t);
    return text;
}

std::string PortName(const PortInfo& p)
{
    return p.m_Adapter.empty() ? p.m_Label : p.m_Label + " (" + p.m_Adapter + ")";
}

// "12.3 s"
std::string Seconds(uint32_t ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u s", static_cast<unsigned>(ms / 1000), static_cast<unsigned>(ms % 1000 / 100));
    return text;
}

bool StartsWithNoCase(const std::string& s, const char* prefix)
{
    for (size_t i = 0; prefix[i]; ++i)
        if (i >= s.size() || std::toupper(static_cast<unsigned char>(s[i])) != prefix[i])
            return false;
    return true;
}

// "COM7", "com7", "\\.\COM7" as one name.
std::string DeviceName(const std::string& device)
{
    std::string d = StartsWithNoCase(device, "\\\\.\\") ? device.substr(4) : device;
    if (StartsWithNoCase(d, "COM"))
        for (char& c : d)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return d;
}

// The last result of a port as text to paste into a report.
std::string ResultText(const PortInfo& port, const FirmwareInfo& firmware, const RunResult& r, const std::string& label)
{
    std::string t = "Port: " + PortName(port) + "\n";
    t += "Device: " + port.m_Device + "\n";
    if (!label.empty())
        t += "Label: " + label + "\n";
    t += "Result: " + std::string(r.m_Ok ? "Updated" : "Failed") + " in " + Seconds(r.m_Ok ? r.m_TransferMs : r.m_ElapsedMs) + "\n";
    if (r.m_Ok)
        t += "Waited for the unit: " + Seconds(r.m_ElapsedMs - r.m_TransferMs) + "\n";
    if (!firmware.m_Version.empty())
        t += "Firmware version: " + firmware.m_Version + "\n";
    t += "Firmware file: " + firmware.m_FileName + "\n";
    if (!r.m_Version.empty())
        t += "Boot loader version: " + r.m_Version + "\n";
    t += "Pages accepted: " + std::to_string(r.m_PagesAccepted) + " of " + std::to_string(r.m_Pages) + "\n";
    t += "Resends: " + std::to_string(r.m_Resends) + "\n";
    t += "Ended: " + UtcNow() + "\n";
    t += r.m_Message + "\n";
    return t;
}

} // namespace

bool HasAdapterIdentity(const PortInfo& port)
{
    const AdapterIdentity& id = port.m_Identity;
    return !id.m_ById.empty() || !id.m_VendorId.empty() || !id.m_Serial.empty() ||
           StartsWithNoCase(id.m_HardwareId, "USB\\") || StartsWithNoCase(id.m_HardwareId, "FTDIBUS\\");
}

StationModel::StationModel(StationSetup setup) : m_Setup(std::move(setup))
{
    m_Catalog = std::make_unique<LockedCatalog>(*m_Setup.m_Catalog);
    if (!m_Setup.m_ListNamesDevices)
        m_Setup.m_ListNamesDevices = CatalogValueNamesAreDevices();
}

StationModel::~StationModel()
{
    // All ports are told to stop before the first is joined, so they wind down side by side and
    // not one after another. The joins must finish before the members go, because the threads use
    // the queue, the setup and the prepared firmware.
    for (auto& p : m_Ports)
        p->m_Stop = true;
    for (auto& p : m_Ports)
        if (p->m_Thread.joinable())
            p->m_Thread.join();
}

namespace {

// The window shows a failure's first line alone: a heading that ends in a
// colon ("Unable to open the firmware description file:") takes the line
// under it, the file's name, so that the line names what failed.
std::string WithNamedHeading(std::string message)
{
    const size_t end = message.find('\n');
    if (end == std::string::npos || end == 0 || message[end - 1] != ':')
        return message;
    size_t next = end + 1;
    while (next < message.size() && message[next] == ' ')
        ++next;
    if (next >= message.size() || message[next] == '\n')
        return message;
    return message.replace(end, next - end, " ");
}

} // namespace

const FirmwareInfo& StationModel::LoadFirmware(const std::string& path)
{
    if (AnyRunning())
        return m_FirmwareInfo;
    UnitEnvironment env;
    env.m_Clock = m_Setup.m_Clock;
    env.m_Catalog = m_Catalog.get();
    env.m_ProgramFolder = m_Setup.m_ProgramFolder;
    env.m_TempFolder = m_Setup.m_TempFolder;
    m_Prepared = PrepareFirmware(path, env);
    FirmwareInfo info;
    info.m_Ok = m_Prepared.m_ExitCode == 0;
    info.m_Message = WithNamedHeading(m_Prepared.m_Message);
    if (info.m_Ok) {
        info.m_Version = m_Prepared.m_Source.m_Version;
        info.m_FileName = m_Prepared.m_Source.m_HexName;
        info.m_Pages = m_Prepared.m_PageCount;
        info.m_ImageSha256 = Sha256Hex(m_Prepared.m_Image.data(), m_Prepared.m_Image.size());
        std::vector<uint8_t> hex;
        if (ReadWholeFile(m_Prepared.m_Source.m_HexPath, &hex))
            info.m_HexSha256 = Sha256Hex(hex.data(), hex.size());
        std::tm stamp{};
        if (FileModifiedLocalTime(m_Prepared.m_Source.m_HexPath, &stamp)) {
            std::string date = FormatFileTimeStamp(stamp);
            const size_t open = date.find('('), close = date.rfind(')');
            info.m_Date = open != std::string::npos && close != std::string::npos ? date.substr(open + 1, close - open - 1) : date;
        }
    }
    m_FirmwareInfo = info;
    return m_FirmwareInfo;
}

bool StationModel::Rescan()
{
    std::vector<PortInfo> present;
    for (const SerialPortInfo& l : PresentPorts(*m_Catalog, m_Setup.m_SystemPorts, *m_Setup.m_ListNamesDevices)) {
        PortInfo p;
        p.m_Number = l.m_Number;
        // The device the port opens, as the user knows it: on Windows its
        // "COMn", not the driver's name that the list shows beside it; a
        // network port by its whole name.
        p.m_Device = l.m_Device;
        p.m_Label = IsNetworkPortName(l.m_Device) ? l.m_Device : l.m_Label;
        p.m_Key = AdapterKey(l.m_Identity, p.m_Device);
        p.m_Identity = LookUpAdapter(l.m_Identity, p.m_Device, l.m_Number);
        p.m_Adapter = p.m_Identity.Short();
        // What the system knows of it (on Windows through SetupAPI) decides.
        p.m_BuiltIn = p.m_Identity.m_ById.empty() && (p.m_Identity.m_VendorId.empty() || p.m_Identity.m_ProductId.empty());
        present.push_back(p);
    }
    // Each adapter's tile, by the one hot-plug match of the station's front
    // ends: its key, on whichever device.
    std::vector<AdapterSlots::Listed> listed;
    for (const PortInfo& p : present)
        listed.push_back({p.m_Key, p.m_Device});
    const AdapterSlots::Changes found = m_Adapters.Rescan(listed);
    bool changed = false;
    std::vector<bool> seen(m_Tiles.size(), false);
    for (size_t k = 0; k < present.size(); ++k) {
        const PortInfo& p = present[k];
        if (found.m_SlotOf[k] >= m_Tiles.size()) {
            Tile t;
            t.m_Port = p;
            m_Tiles.push_back(t);
            m_Ports.push_back(std::make_unique<Port>());
            seen.push_back(true);
            changed = true;
            if (m_StartNewPorts && StartedByStartAll(p))
                Start(m_Tiles.size() - 1);
            continue;
        }
        const size_t i = found.m_SlotOf[k];
        const auto it = m_Tiles.begin() + static_cast<std::ptrdiff_t>(i);
        seen[i] = true;
        if (!it->m_Present && m_Ports[i]->m_Ended) {
            // The same adapter is back: its tile again, as a new port. A
            // result it showed stays until the port's next unit begins.
            it->m_Port = p;
            it->m_Present = true;
            if (it->m_State == TileState::Absent)
                it->m_State = TileState::Idle;
            it->m_NextUnit = false;
            m_Ports[i]->m_Gone = false;
            changed = true;
            if (m_StartNewPorts && StartedByStartAll(p))
                Start(i);
        } else if (!it->m_Running && m_Ports[i]->m_Ended && (it->m_Port.m_Number != p.m_Number || it->m_Port.m_Device != p.m_Device)) {
            it->m_Port = p;
            changed = true;
        }
    }
    for (size_t i = 0; i < m_Tiles.size(); ++i) {
        if (seen[i] || m_Ports[i]->m_Gone)
            continue;
        // Unplugged: a running unit ends with the port-lost result.
        m_Ports[i]->m_Gone = true;
        m_Tiles[i].m_Present = false;
        if (m_Ports[i]->m_Ended)
            MarkGone(m_Tiles[i]);
        changed = true;
    }
    return changed;
}

bool StationModel::Start(size_t i)
{
    if (i >= m_Tiles.size() || !m_FirmwareInfo.m_Ok)
        return false;
    Tile& t = m_Tiles[i];
    Port& p = *m_Ports[i];
    if (t.m_Running || !p.m_Ended || p.m_Gone)
        return false;
    if (p.m_Thread.joinable())
        p.m_Thread.join(); // it has ended: its Ended event was applied
    p.m_Stop = false;
    p.m_Ended = false;
    t.m_Running = true;
    t.m_Stopping = false;
    t.m_WaitSinceMs = m_Setup.m_Clock->TickCount();
    if (t.m_State == TileState::Updated || t.m_State == TileState::Failed)
        t.m_NextUnit = true;
    else
        t.m_State = TileState::Waiting;
    if (!m_FirstStart)
        m_FirstStart = m_Setup.m_Clock->TickCount();
    p.m_Thread = std::thread([this, &p, info = t.m_Port, i] { RunPort(p, info, i); });
    return true;
}

// Only asks the port to stop. m_Running stays true until Poll applies the Ended event, and a
// second call in the meantime returns false.
bool StationModel::Stop(size_t i)
{
    if (i >= m_Tiles.size() || !m_Tiles[i].m_Running || m_Tiles[i].m_Stopping)
        return false;
    m_Tiles[i].m_Stopping = true;
    m_Ports[i]->m_Stop = true;
    return true;
}

bool StationModel::StartedByStartAll(const PortInfo& port) const
{
    if (HasAdapterIdentity(port))
        return true;
    const std::string device = DeviceName(port.m_Device);
    return std::any_of(m_Setup.m_NamedDevices.begin(), m_Setup.m_NamedDevices.end(),
                       [&](const std::string& named) { return DeviceName(named) == device; });
}

bool StationModel::AddNamedDevice(const std::string& device)
{
    if (!m_Catalog->AddDeviceByName(device))
        return false;
    if (std::find(m_Setup.m_NamedDevices.begin(), m_Setup.m_NamedDevices.end(), device) == m_Setup.m_NamedDevices.end())
        m_Setup.m_NamedDevices.push_back(device);
    Rescan();
    return true;
}

void StationModel::StartAll()
{
    for (size_t i = 0; i < m_Tiles.size(); ++i)
        if (StartedByStartAll(m_Tiles[i].m_Port))
            Start(i);
}

void StationModel::StopAll()
{
    for (size_t i = 0; i < m_Tiles.size(); ++i)
        Stop(i);
}

bool StationModel::SetLabel(size_t i, const std::string& text)
{
    if (i >= m_Tiles.size())
        return false;
    Tile& t = m_Tiles[i];
    if (!text.empty()) {
        t.m_LabelProblem = LabelProblem(text);
        if (!t.m_LabelProblem.empty())
            return false;
    }
    t.m_LabelProblem.clear();
    Port& p = *m_Ports[i];
    std::lock_guard<std::mutex> lock(p.m_LabelMutex);
    p.m_PendingLabel = text;
    p.m_TypedSeq = ++p.m_PendingSeq;
    t.m_NextLabel = text;
    return true;
}

void StationModel::RunPort(Port& port, PortInfo info, size_t tile)
{
    UnitEnvironment env;
    env.m_Clock = m_Setup.m_PortClock ? m_Setup.m_PortClock(info) : m_Setup.m_Clock;
    SerialDeviceFactory* serial = m_Setup.m_PortSerial ? m_Setup.m_PortSerial(info) : nullptr;
    // The port's lines of the wire trace go under its device.
    env.m_Trace = m_Setup.m_Trace;
    env.m_UnitTraces = m_Setup.m_UnitTraces;
    env.m_TraceUnderDevice = true;
    env.m_Catalog = m_Catalog.get();
    env.m_ProgramFolder = m_Setup.m_ProgramFolder;
    env.m_TempFolder = m_Setup.m_TempFolder;
    env.m_Interrupted = [&port] { return port.m_Stop.load(); };
    env.m_DeviceVanished = [&port](const std::string&) { return port.m_Gone.load(); };
    // A tile shows no notes: nobody would read which other programs have the port open.
    env.m_SharedPortNote = false;
    PortLoop loop;
    loop.m_Settings = m_Settings;
    loop.m_Env = env;
    loop.m_Firmware = &m_Prepared;
    loop.m_Target.m_Number = info.m_Number;
    loop.m_Target.m_Name = info.m_Label;
    // The name the port is opened by ("/dev/ttyUSB0", "COM5").
    loop.m_Target.m_Device = info.m_Device;
    loop.m_Serial = serial;
    loop.m_Rule = PortSink::TILE_RULE;
    PortSink front(*this, port, info, tile, *env.m_Clock);
    RunPortUnits(loop, front);
    Event e;
    e.m_Tile = tile;
    e.m_Kind = Event::Kind::Ended;
    Post(std::move(e));
}

UnitRecord StationModel::RecordOf(const PortInfo& info, int unit, const RunResult& r, std::string label) const
{
    UnitRecord record;
    record.m_Label = std::move(label);
    if (m_Setup.m_UnitTraces || m_Setup.m_Trace)
        record.m_Trace = m_Setup.m_TracePath;
    record.m_Port = info;
    record.m_Unit = unit;
    record.m_FirmwareVersion = m_Prepared.m_Source.m_Version;
    record.m_HexPath = m_Prepared.m_Source.m_HexPath;
    record.m_HexName = m_Prepared.m_Source.m_HexName;
    record.m_HexSha256 = m_FirmwareInfo.m_HexSha256;
    record.m_ImageSha256 = m_FirmwareInfo.m_ImageSha256;
    record.m_EndMs = m_Setup.m_NowUnixMs ? m_Setup.m_NowUnixMs() : SystemUnixMs();
    record.m_StartMs = record.m_EndMs - r.m_ElapsedMs;
    record.m_Result = r;
    return record;
}

void StationModel::Post(Event e)
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    m_Queue.push_back(std::move(e));
}

size_t StationModel::Pending()
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    return m_Queue.size();
}

bool StationModel::Poll()
{
    std::deque<Event> events;
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        // The swap empties the queue in one step, so port threads are held up only briefly, and
        // Apply then works without the lock. Events posted meanwhile wait for the next call.
        events.swap(m_Queue);
    }
    for (const Event& e : events)
        Apply(e);
    return !events.empty();
}

void StationModel::Apply(const Event& e)
{
    Tile& t = m_Tiles[e.m_Tile];
    switch (e.m_Kind) {
    case Event::Kind::Waiting:
        t.m_Reconnecting = false; // the port is open again
        if (t.m_State == TileState::Updated || t.m_State == TileState::Failed)
            t.m_NextUnit = true;
        else
            t.m_State = TileState::Waiting;
        break;
    case Event::Kind::Answered:
        TookLabel(e);
        t.m_Label = e.m_Text;
        t.m_State = TileState::Loader;
        t.m_NextUnit = false;
        t.m_Version.clear();
        t.m_Page = 0;
        t.m_Pages = 0;
        break;
    case Event::Kind::StillWaiting: break; // the wait's time is the view model's to show
    case Event::Kind::Identified: t.m_Version = e.m_Text; break;
    case Event::Kind::Page:
        t.m_State = TileState::Pages;
        t.m_Page = e.m_Page;
        t.m_Pages = e.m_Pages;
        break;
    case Event::Kind::Result: {
        TookLabel(e);
        t.m_Label.clear(); // the unit has ended: its label is in its record
        const RunResult& r = e.m_Result;
        t.m_NextUnit = false;
        t.m_ElapsedMs = r.m_ElapsedMs;
        t.m_TransferMs = r.m_TransferMs;
        // A unit cut off mid-transfer is a failed unit at the page it reached.
        t.m_Page = r.m_Ok ? r.m_Pages : r.m_Page;
        t.m_Pages = r.m_Pages;
        t.m_Message = r.m_Message;
        t.m_Reason = FirstLine(r.m_Message);
        // The port goes on to wait for its next unit from here.
        t.m_WaitSinceMs = m_Setup.m_Clock->TickCount();
        if (r.m_End == RunEnd::PortUnavailable) {
            t.m_State = TileState::Unavailable;
            t.m_Reason = r.m_Message; // the sentence, then why and what to do
        } else {
            t.m_State = r.m_Ok ? TileState::Updated : TileState::Failed;
        }
        // A port that cannot be opened counts as a failed unit, as in
        // qd-update's station: its result is in the run log like any other.
        (r.m_Ok ? t.m_Updated : t.m_Failed)++;
        t.m_LastResult = ResultText(t.m_Port, m_FirmwareInfo, r, e.m_Text);
        break;
    }
    case Event::Kind::NoUnit:
        if (t.m_NextUnit)
            t.m_NextUnit = false; // the last result stays shown
        else if (t.m_State == TileState::Waiting)
            t.m_State = TileState::Idle;
        break;
    case Event::Kind::Reconnecting:
        // A shown result stays, with the port's wait beside it; else the
        // tile waits, saying why no unit can answer.
        t.m_Reconnecting = true;
        if (t.m_State == TileState::Updated || t.m_State == TileState::Failed)
            t.m_NextUnit = true;
        else
            t.m_State = TileState::Waiting;
        break;
    case Event::Kind::Ended:
        t.m_Reconnecting = false;
        t.m_Running = false;
        t.m_Stopping = false;
        t.m_NextUnit = false;
        m_Ports[e.m_Tile]->m_Ended = true;
        if (m_Ports[e.m_Tile]->m_Gone)
            MarkGone(t);
        else if (t.m_State == TileState::Waiting)
            t.m_State = TileState::Idle;
        break;
    }
}

void StationModel::TookLabel(const Event& e)
{
    // The next label shown is gone once its unit took it; a label typed
    // after that (a later typing) stays for the unit after.
    if (e.m_LabelSeq != 0 && e.m_LabelSeq == m_Ports[e.m_Tile]->m_TypedSeq)
        m_Tiles[e.m_Tile].m_NextLabel.clear();
}

void StationModel::MarkGone(Tile& t)
{
    // A result (a unit cut off by the unplugging among them) stays shown.
    t.m_Present = false;
    if (t.m_State != TileState::Updated && t.m_State != TileState::Failed && t.m_State != TileState::Unavailable)
        t.m_State = TileState::Absent;
}

Totals StationModel::GetTotals()
{
    Totals totals;
    for (const Tile& t : m_Tiles) {
        totals.m_Updated += t.m_Updated;
        totals.m_Failed += t.m_Failed;
    }
    if (m_FirstStart) {
        // Unsigned subtraction stays right when the 32-bit tick wraps: from 0xFFFFFF00 to
        // 0x00000100 it gives 512 ms.
        const uint32_t ms = m_Setup.m_Clock->TickCount() - *m_FirstStart;
        // No rate is worked out in the first minute, which also rules out dividing by zero. Later,
        // 6 units in 720,000 ms give 6 * 3,600,000 / 720,000 = 30 per hour, failed units included.
        if (ms >= 60000)
            totals.m_UnitsPerHour = (totals.m_Updated + totals.m_Failed) * 3600000.0 / ms;
    }
    return totals;
}

std::vector<size_t> StationModel::UnitsInTransfer() const
{
    std::vector<size_t> v;
    for (size_t i = 0; i < m_Tiles.size(); ++i)
        if (m_Tiles[i].m_Running && m_Tiles[i].InTransfer())
            v.push_back(i);
    return v;
}

// A port whose thread has finished still counts until its Ended event is applied, so a caller
// waiting for this to turn false has to go on calling Poll.
bool StationModel::AnyRunning() const
{
    for (size_t i = 0; i < m_Tiles.size(); ++i)
        if (m_Tiles[i].m_Running || !m_Ports[i]->m_Ended)
            return true;
    return false;
}

} // namespace qd::station
