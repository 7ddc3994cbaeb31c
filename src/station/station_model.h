// The station below its window: one update engine per serial port, each on a
// thread of its own, going from unit to unit on the port loop that
// qd-update's station mode runs too (station/port_units.h), and the tiles a
// window shows for them. No window system
// here: the port threads post events to a queue, and the window's timer calls
// Poll(), which applies them to the tiles on the window's thread. Nothing the
// window calls waits for a port.
#pragma once

#include "station/adapter_identity.h"
#include "station/station_ports.h"
#include "station/unit_run.h"
#include "core/clock.h"
#include "core/unit_traces.h"
#include "core/wire_trace.h"
#include "engine/run_events.h"
#include "serial/port_catalog.h"
#include "serial/port_list.h"
#include "station/locked_catalog.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qd::station {

// What a tile says, in words first (the colour only repeats it).
enum class TileState {
    Idle,        // not started
    Waiting,     // started, waiting for a unit's Reset
    Loader,      // the boot loader answered (its version once it came)
    Pages,       // page k of P
    Updated,     // the last unit was updated (the port waits for the next one)
    Failed,      // the last unit failed (the port waits for the next one)
    Unavailable, // the port could not be opened; stopped
    Absent,      // the adapter was unplugged
};

// The adapter behind a tile, as the port list shows it.
struct PortInfo {
    std::string m_Key;     // what tells this adapter from others across plug-ins
    int m_Number = 0;      // the dialog's number for it today; 0: it has none (it goes by its name)
    std::string m_Label;   // "ttyUSB0", "COM7"
    std::string m_Device;  // what the port opens: "/dev/ttyUSB0", "COM7"
    std::string m_Adapter; // by-id or friendly name; empty when unknown
    AdapterIdentity m_Identity; // everything known of the adapter (the run log's)
    // No adapter's identity (a built-in ttyS0, COM1): a port nobody is likely
    // to have connected a unit to, started only when asked for by name.
    bool m_BuiltIn = false;
};

struct Tile {
    PortInfo m_Port;
    TileState m_State = TileState::Idle;
    bool m_Running = false;      // Start pressed and not stopped
    bool m_Stopping = false;     // Stop pressed, the thread not yet ended
    bool m_NextUnit = false;     // Updated/Failed shown while the next unit is awaited
    bool m_Reconnecting = false; // a network port connecting again after its connection was lost
    bool m_Present = true;       // the adapter is in the port list (a result stays shown when it goes)
    uint32_t m_WaitSinceMs = 0;  // the window clock's tick of the Start or the last result: the wait since
    std::string m_Version;       // the boot loader's, when it came
    int m_Page = 0;              // page being sent (from 1); of a result: the page it ended at, 0 before the pages
    int m_Pages = 0;
    uint32_t m_ElapsedMs = 0;    // of the last result, from opening the port
    uint32_t m_TransferMs = 0;   // of the last result, from the ready byte (0: it never came)
    std::string m_Reason;        // the last failure's first line (a port that cannot be opened: the whole message)
    std::string m_Message;       // the last result's whole message
    std::string m_LastResult;    // the last result as copyable text; empty before any
    int m_Updated = 0;
    int m_Failed = 0;
    // The label (a barcode scanner's text) of the unit being written now,
    // shown until its result; and the label typed for the unit whose wait is
    // under way or comes next. Empty: none.
    std::string m_Label;
    std::string m_NextLabel;
    std::string m_LabelProblem;  // why the last text typed was refused (LabelProblem); empty: none
    bool InTransfer() const { return m_State == TileState::Loader || m_State == TileState::Pages; }
};

struct Totals {
    int m_Updated = 0;
    int m_Failed = 0;
    double m_UnitsPerHour = 0; // since the first Start; 0 before an hour's minute has passed
};

// One unit's result with what the run log records beside it; handed to the
// result hook on the port's thread, right after the unit's end.
struct UnitRecord {
    PortInfo m_Port;
    int m_Unit = 1;                // 1, 2, ... on this tile since the program started
    std::string m_FirmwareVersion; // empty for a HEX file given alone
    std::string m_HexPath;
    std::string m_HexName;         // the HEX file as named
    std::string m_HexSha256;       // of the HEX file's bytes as converted; empty when unread
    std::string m_ImageSha256;     // of the page image sent
    int64_t m_StartMs = 0;         // UTC, milliseconds since the Unix epoch
    int64_t m_EndMs = 0;
    std::string m_Label;           // the unit's label as typed on its tile; empty: none
    std::string m_Trace;           // the wire trace that holds its exchange; empty: none
    RunResult m_Result;
};

// The firmware, converted once before any port runs.
struct FirmwareInfo {
    bool m_Ok = false;
    std::string m_Version;  // empty for a HEX file given alone
    std::string m_FileName; // the HEX file as named
    std::string m_Date;     // its modification time, as qd-update shows it
    size_t m_Pages = 0;
    std::string m_Message;  // why it failed (qd-update's message)
    std::string m_HexSha256;   // of the HEX file's bytes; empty when it could not be read again
    std::string m_ImageSha256; // of the page image
};

// The seams the model runs on; tests give each port its own simulated unit
// and virtual clock.
struct StationSetup {
    PortCatalog* m_Catalog = nullptr;
    Clock* m_Clock = nullptr;            // the window's time (totals)
    std::string m_ProgramFolder;         // for the default description file
    std::string m_TempFolder;            // where the image is converted once
    // The clock and serial devices of port `number`'s runs; a null factory
    // means the platform's. Empty: m_Clock and the platform's devices.
    std::function<Clock*(const PortInfo&)> m_PortClock;
    std::function<SerialDeviceFactory*(const PortInfo&)> m_PortSerial;
    // Where each unit's result goes besides the tile (the run log); called
    // on the port's thread.
    std::function<void(const UnitRecord&)> m_OnUnitResult;
    // The wall time in milliseconds since the Unix epoch (UTC) for the
    // records; empty: the system's.
    std::function<int64_t()> m_NowUnixMs;
    // When set, every port's bytes, open, settings, close and pauses are
    // recorded in this wire trace, each line under the port's device (as
    // PortInfo::m_Device names it). It must outlive the model.
    WireTrace* m_Trace = nullptr;
    // A trace kept unit by unit instead (core/unit_traces.h), written to
    // m_TracePath, which each unit's record names. It must outlive the model.
    UnitTraces* m_UnitTraces = nullptr;
    std::string m_TracePath;
    // The system's ports by their names (ListSystemPorts, serial/port_list.h),
    // listed with the catalog's as qd-update --list-ports lists them; empty:
    // the system's own.
    std::function<std::vector<PortEntry>()> m_SystemPorts;
    // Whether the port list's value names are the devices the ports open
    // (Linux: "/dev/ttyUSB0") or the driver's names beside a "COMn" (Windows:
    // "\Device\VCP0"); empty: this platform's way.
    std::optional<bool> m_ListNamesDevices;
    // Devices named on the command line ("/dev/ttyS0", "COM7"): Start all
    // starts them even without an adapter identity.
    std::vector<std::string> m_NamedDevices;
};

class StationModel {
public:
    explicit StationModel(StationSetup setup);
    // Stops every port and waits for their threads (a page on its way goes out whole).
    ~StationModel();
    StationModel(const StationModel&) = delete;
    StationModel& operator=(const StationModel&) = delete;

    // Resolves and converts the firmware (a description or HEX file; empty:
    // the description beside the program). Refused while a port runs.
    const FirmwareInfo& LoadFirmware(const std::string& path);
    const FirmwareInfo& Firmware() const { return m_FirmwareInfo; }

    // Reads the port list: new adapters get tiles (started when StartNewPorts
    // is on), unplugged ones are marked absent and their runs end with the
    // port-lost result, returning ones take their tile back. True when the
    // tiles changed.
    bool Rescan();
    void SetStartNewPorts(bool on) { m_StartNewPorts = on; }
    bool StartNewPorts() const { return m_StartNewPorts; }

    // Start and Stop; false when nothing changed (no firmware, absent port,
    // already in that state).
    bool Start(size_t tile);
    bool Stop(size_t tile);
    // Starts the ports with an adapter identity and those named in
    // StationSetup::m_NamedDevices; a built-in port starts on its own Start.
    void StartAll();
    // Whether StartAll (and Start new ports) starts this port.
    bool StartedByStartAll(const PortInfo& port) const;
    void StopAll();
    // A device named while the window runs (a network port): it joins
    // StationSetup::m_NamedDevices and the catalog (by its name, where the
    // platform has no number for it), and its tile comes with the rescan
    // done here. Nothing is opened. False when the catalog has no room for it.
    bool AddNamedDevice(const std::string& device);

    // A label typed on tile `tile` (a barcode scanner's text, ended by
    // Enter): it belongs to the port's next unit, the one whose wait is under
    // way or comes next, and replaces a label typed for it before. A unit
    // takes its label as it answers (a unit that ends without answering, as
    // it ends); the label goes into its record and is then gone. Empty text
    // takes the next label back. A text that fails LabelProblem is refused:
    // the reason is the tile's m_LabelProblem and nothing changes. False
    // when refused (or no such tile).
    bool SetLabel(size_t tile, const std::string& text);

    // Applies the events the port threads posted; true when a tile changed.
    bool Poll();

    const std::vector<Tile>& Tiles() const { return m_Tiles; }
    Totals GetTotals();
    // Tiles whose unit is being written now: what a Stop or a close would
    // leave half-written.
    std::vector<size_t> UnitsInTransfer() const;
    bool AnyRunning() const;
    // The window clock's tick now (what Tile::m_WaitSinceMs is taken on).
    uint32_t Now() { return m_Setup.m_Clock->TickCount(); }

    // For tests: events still queued.
    size_t Pending();

    // A port whose device went with its last unit is opened again every five
    // of these slices (a Stop looked at after each) until it opens or the
    // port list no longer has its adapter.
    static constexpr uint32_t REOPEN_SLICE_MS = 100;

private:
    struct Event;
    struct Port;
    class PortSink;
    void RunPort(Port& port, PortInfo info, size_t tile);
    UnitRecord RecordOf(const PortInfo& info, int unit, const RunResult& result, std::string label) const;
    void Post(Event e);
    void Apply(const Event& e);
    void TookLabel(const Event& e);
    static void MarkGone(Tile& t);

    StationSetup m_Setup;
    std::unique_ptr<LockedCatalog> m_Catalog; // m_Setup's, one caller at a time
    UnitRunSettings m_Settings; // each unit waits as long as it takes; nothing remembered
    PreparedFirmware m_Prepared;
    FirmwareInfo m_FirmwareInfo;
    bool m_StartNewPorts = false;
    std::vector<Tile> m_Tiles;
    std::vector<std::unique_ptr<Port>> m_Ports; // beside m_Tiles, same index
    AdapterSlots m_Adapters;                    // which tile each adapter holds, beside m_Tiles
    std::mutex m_QueueMutex;
    std::deque<Event> m_Queue;
    std::optional<uint32_t> m_FirstStart;
};

// Whether the port has an adapter that says what it is (a USB adapter's
// by-id link, vendor and product, serial number): Start all and Start new
// ports start these, and built-in ports (ttyS0, COM1) only when asked.
bool HasAdapterIdentity(const PortInfo& port);

} // namespace qd::station
