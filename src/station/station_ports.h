// The ports of a station and the adapters behind them: which adapter holds
// which slot across plug-ins (AdapterSlots, the one hot-plug match of both
// front ends: qd-update's --port auto and the station window's tiles), the
// catalog as --port auto rescans it (AdapterScan), and the port threads of
// a station whose ports are the adapters it finds (WatchAdapters,
// AwaitAdapter). What the ports say goes to the front end's outputs through
// HotPlugFront; nothing here writes a line itself.
#pragma once

#include "serial/port_list.h"
#include "serial/port_watch.h"
#include "station/adapter_identity.h"
#include "station/locked_catalog.h"
#include "station/port_choice.h"
#include "core/clock.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qd::station {

struct StationUnit {
    std::string m_Port; // as given on the command line, or the device --port auto found
    AdapterIdentity m_Adapter;
};

// How an adapter came to a station of --port auto.
enum class PortArrival {
    Present,   // it was there when the station started
    PluggedIn, // plugged in while the station ran: a new port
    Back,      // plugged in again: its port goes on, maybe on another device
};

// The adapters a station has seen, one slot each, known by their key
// (AdapterKey) whatever device they are on. A slot keeps its adapter: when
// the adapter is listed again (on any device) after it was not, it is back
// in its slot.
class AdapterSlots {
public:
    struct Listed {
        std::string m_Key;
        std::string m_Device;
    };
    struct Changes {
        std::vector<size_t> m_SlotOf;   // per listed adapter, its slot
        std::vector<size_t> m_New;      // slots added by this rescan, in the list's order
        std::vector<size_t> m_Back;     // slots whose adapter came back (or moved to another device)
        std::vector<size_t> m_Gone;     // slots whose adapter is listed no more on its device
    };
    // The adapters listed now: a slot's adapter no longer listed on its
    // device is gone; a listed one takes the slot of its key that is away (or
    // is its own, on the same device), else a new slot.
    Changes Rescan(const std::vector<Listed>& now);
    size_t Size() const { return m_Slots.size(); }
    bool Present(size_t slot) const { return m_Slots[slot].m_Present; }

private:
    struct Slot {
        std::string m_Key;
        std::string m_Device;
        bool m_Present = true;
    };
    std::vector<Slot> m_Slots;
};

// A port of the station as it is opened.
struct StationPort {
    std::string m_Given; // as on the command line
    PortTarget m_Target;
    std::unique_ptr<SerialDeviceFactory> m_Factory;
};

// The port a catalog's entry opens, and how the station names it: the
// device (without Windows' \\.\ in front).
PortTarget TargetOf(const WatchedPort& w, PortCatalog& catalog);

// What the ports by name (as --list-ports lists them: the system's listing,
// `systemPorts`, empty: ListSystemPorts, beside the catalog's) know of the
// adapter of `device`; empty when it is not listed. For a port the catalog
// has no number for, which it cannot answer for.
AdapterIdentity ListedIdentity(LockedCatalog& catalog, const std::function<std::vector<PortEntry>()>& systemPorts,
                               const std::string& device);

// --port auto's view of the ports: the adapters that --match takes, as of
// the last rescan, how many rescans were begun and how many the ports know
// of. The ports are those qd-update --list-ports lists: the system's by
// their names (`systemPorts`, empty: ListSystemPorts) beside the catalog's,
// a tty outside the dialog's ranges too.
class AdapterScan {
public:
    AdapterScan(LockedCatalog& catalog, std::optional<PortMatch> match,
                std::function<std::vector<PortEntry>()> systemPorts = {})
        : m_Catalog(catalog), m_Match(std::move(match)), m_SystemPorts(std::move(systemPorts))
    {
    }

    std::vector<WatchedPort> Scan();
    // What the last rescan found is known to every port.
    void Processed() { ++m_Done; }
    // The port a rescan found, with what the system knows of its adapter.
    std::pair<PortTarget, StationUnit> Describe(const WatchedPort& w);
    // An adapter is gone once the last rescan no longer lists its device.
    bool Lists(const std::string& device) const;

    uint64_t Started() const { return m_Started.load(); }
    uint64_t Done() const { return m_Done.load(); }

private:
    AdapterIdentity IdentityOf(const WatchedPort& w);

    LockedCatalog& m_Catalog;
    std::optional<PortMatch> m_Match;
    std::function<std::vector<PortEntry>()> m_SystemPorts;
    std::map<std::string, AdapterIdentity> m_Looked; // the last rescan's look-ups, by device and number
    mutable std::mutex m_Mutex;
    std::vector<std::string> m_Devices;
    std::atomic<uint64_t> m_Started{0};
    std::atomic<uint64_t> m_Done{0};
};

// One port of the station and its thread. The thread alone uses m_Port and
// m_Unit; with --port auto the rescans say under m_Mutex where the port's
// adapter is, and the thread takes that when it opens the port again.
struct StationSlot {
    StationPort m_Port;
    StationUnit m_Unit;
    int m_LastCode = 0;
    std::thread m_Thread;

    std::mutex m_Mutex;
    bool m_Present = true;
    int m_Arrivals = 1;      // times its adapter was found
    PortTarget m_NextTarget; // where it was found the last time
    StationUnit m_NextUnit;
};

// What the hot-plugged ports tell their front end's outputs, from any thread.
class HotPlugFront {
public:
    virtual ~HotPlugFront() = default;
    // An adapter took `slot` (a new one, or its own again as `port`); it
    // comes before every other event of the slot, for unit `unit`.
    virtual void PortAdded(size_t slot, int unit, const StationUnit& port, PortArrival how) = 0;
    // The first rescan found no adapter.
    virtual void NoAdapterYet() = 0;
    // Ctrl-C, or the outputs' reader went: the station ends.
    virtual bool StopAll() = 0;
};

// What --port auto's ports and its rescans share.
struct AdapterWatch {
    AdapterScan& m_Scan;
    HotPlugFront& m_Front;
    Clock& m_Clock;
};

// --port auto: a port whose adapter went (or could not be used) waits for
// the adapter to be back, on whichever device, and takes it; `note` says
// once what the port waits for. False when the station ends first.
bool AwaitAdapter(AdapterWatch& watch, size_t slot, StationSlot& s, int unit, int arrivals,
                  const std::function<void(const std::string&)>& note);

// --port auto: every adapter found gets a slot and a thread running `runPort`;
// the catalog is looked at again twice a second until the station ends. A
// known adapter goes back to its slot, on whichever device. Returns when
// the station ends and every port's thread has ended.
void WatchAdapters(AdapterWatch& watch, std::vector<std::unique_ptr<StationSlot>>& slots,
                   const std::function<void(size_t, StationSlot&)>& runPort);

// Ports named beforehand: a thread each running `runPort` (a lone port runs
// on the caller's thread); returns when all have ended.
void RunNamedPorts(std::vector<std::unique_ptr<StationSlot>>& slots, const std::function<void(size_t, StationSlot&)>& runPort);

} // namespace qd::station
