/*
 * Keeps one slot and one thread per serial adapter while adapters come and go. WatchAdapters scans
 * the ports about twice a second, has AdapterSlots match the listing to slots, starts a thread for
 * a new slot and leaves word in the slot of a returning one. AwaitAdapter is the port thread's
 * side of this: it waits for that word, or for the stop. The two meet under the slot's m_Mutex and
 * through the scan's Started and Done counts. RunNamedPorts serves a fixed set of slots, with no
 * scanning.
 */
#include "station/station_ports.h"

#include "station/console_text.h"
#include "station/exit_codes.h"
#include "station/run_texts.h"
#include "serial/crs232.h"
#include "serial/serial_ports.h"

#include <algorithm>

namespace qd::station {

// Slots are never removed, so an index stays good for the life of the object, and m_SlotOf runs
// parallel to `now`. Departures are marked first, which lets an adapter that moved take its slot
// back in the same call: with slot 0 holding key A on ttyUSB0 and a listing of A on ttyUSB1, slot
// 0 comes out in both m_Gone and m_Back.
AdapterSlots::Changes AdapterSlots::Rescan(const std::vector<Listed>& now)
{
    Changes c;
    for (size_t i = 0; i < m_Slots.size(); ++i) {
        Slot& s = m_Slots[i];
        if (s.m_Present && std::none_of(now.begin(), now.end(), [&s](const Listed& l) {
                return l.m_Key == s.m_Key && l.m_Device == s.m_Device;
            })) {
            s.m_Present = false;
            c.m_Gone.push_back(i);
        }
    }
    for (const Listed& l : now) {
        // Its own slot: the one it is on (the same device), else the first
        // of its key whose adapter is away; else a new slot.
        auto own = std::find_if(m_Slots.begin(), m_Slots.end(), [&l](const Slot& s) {
            return s.m_Present && s.m_Key == l.m_Key && s.m_Device == l.m_Device;
        });
        if (own == m_Slots.end())
            own = std::find_if(m_Slots.begin(), m_Slots.end(),
                               [&l](const Slot& s) { return !s.m_Present && s.m_Key == l.m_Key; });
        if (own == m_Slots.end()) {
            // The index is read before the push_back below, which makes it the new slot's. `own`
            // must not be used after that push_back.
            c.m_SlotOf.push_back(m_Slots.size());
            c.m_New.push_back(m_Slots.size());
            m_Slots.push_back({l.m_Key, l.m_Device, true});
            continue;
        }
        const size_t i = static_cast<size_t>(own - m_Slots.begin());
        c.m_SlotOf.push_back(i);
        if (!own->m_Present) {
            own->m_Present = true;
            // Without the new device name the next rescan would not find this slot among the
            // listed ports and would report it gone.
            own->m_Device = l.m_Device;
            c.m_Back.push_back(i);
        }
    }
    return c;
}

// The catalog's path for the number comes first, the listed device when the catalog has none. The
// name shown drops the Windows device prefix of four characters: \\.\COM12 is shown as COM12.
PortTarget TargetOf(const WatchedPort& w, PortCatalog& catalog)
{
    PortTarget t;
    t.m_Number = w.m_Port;
    t.m_Device = catalog.DevicePath(w.m_Port);
    if (t.m_Device.empty())
        t.m_Device = w.m_Device;
    t.m_Name = t.m_Device.rfind("\\\\.\\", 0) == 0 ? t.m_Device.substr(4) : t.m_Device;
    return t;
}

// The device must match the listed name exactly; one that is not listed gives an empty identity.
AdapterIdentity ListedIdentity(LockedCatalog& catalog, const std::function<std::vector<PortEntry>()>& systemPorts,
                               const std::string& device)
{
    return catalog.Locked([&] {
        SystemSerialPorts listing(systemPorts ? systemPorts : ListSystemPorts, catalog, PlatformSerialFactory(),
                                  CatalogValueNamesAreDevices());
        for (const SerialPortInfo& p : listing.List())
            if (p.m_Device == device)
                return p.m_Identity;
        return AdapterIdentity{};
    });
}

std::vector<WatchedPort> AdapterScan::Scan()
{
    // Counted before the ports are listed, so that AwaitAdapter can tell a scan begun after its
    // loss from one already under way.
    ++m_Started;
    std::vector<WatchedPort> found;
    std::vector<std::string> devices;
    std::map<std::string, AdapterIdentity> looked;
    m_Catalog.Locked([&] {
        SystemSerialPorts listing(m_SystemPorts ? m_SystemPorts : ListSystemPorts, m_Catalog, PlatformSerialFactory(),
                                  CatalogValueNamesAreDevices());
        for (const SerialPortInfo& port : listing.List()) {
            WatchedPort w{port.m_Number, port.m_Device, port.m_Identity};
            // Where the catalog knows no identity (Windows), the system's
            // own look-up (SetupAPI) gives it: once per port that came.
            if (w.m_Identity.Empty()) {
                const std::string at = w.m_Device + "|" + std::to_string(w.m_Port);
                const auto known = m_Looked.find(at);
                // An empty answer is remembered too, so a port without an identity is not looked
                // up again at each scan.
                w.m_Identity = known != m_Looked.end() ? known->second : IdentityOf(w);
                looked[at] = w.m_Identity;
            }
            // A port without an adapter's identity (a built-in ttyS0 or
            // COM1) is taken only when --match names it.
            if (m_Match ? !PortMatches(*m_Match, w) : !HasAdapterIdentity(w.m_Identity))
                continue;
            // Lists() compares with these names, so it has to be asked for a PortTarget's device.
            // This must come before w is moved from.
            devices.push_back(TargetOf(w, m_Catalog).m_Device);
            found.push_back(std::move(w));
        }
    });
    // Replaced, not merged: a port missing from this listing is forgotten and looked up anew when
    // it returns. No lock covers m_Looked, so scans must not overlap.
    m_Looked = std::move(looked);
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Devices = std::move(devices);
    }
    return found;
}

std::pair<PortTarget, StationUnit> AdapterScan::Describe(const WatchedPort& w)
{
    return m_Catalog.Locked([&] {
        std::pair<PortTarget, StationUnit> d;
        d.first = TargetOf(w, m_Catalog);
        d.second.m_Port = d.first.m_Name;
        // The listing's identity: a port without a number has none in the catalog.
        d.second.m_Adapter = LookUpAdapter(w.m_Identity, d.first.m_Device, w.m_Port);
        return d;
    });
}

bool AdapterScan::Lists(const std::string& device) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return std::find(m_Devices.begin(), m_Devices.end(), device) != m_Devices.end();
}

AdapterIdentity AdapterScan::IdentityOf(const WatchedPort& w)
{
    return LookUpAdapter(m_Catalog, TargetOf(w, m_Catalog).m_Device, w.m_Port);
}

// True means run the port again, false that everything is stopping. `arrivals` is the slot's count
// as the caller knew it; a different count means the adapter was plugged in since.
bool AwaitAdapter(AdapterWatch& watch, size_t slot, StationSlot& s, int unit, int arrivals,
                  const std::function<void(const std::string&)>& note)
{
    AdapterScan& scan = watch.m_Scan;
    // The rescan begun after the loss tells whether the adapter went.
    const uint64_t next = scan.Started() + 1;
    // With 7 scans started the wait is for the 8th to be done, since the 7th may have listed the
    // ports before the loss.
    while (scan.Done() < next) {
        if (watch.m_Front.StopAll())
            return false;
        watch.m_Clock.Sleep(50);
    }
    bool told = false;
    for (;;) {
        bool present = false;
        {
            std::lock_guard<std::mutex> lock(s.m_Mutex);
            present = s.m_Present;
            // The count also shows an unplug and replug that both fell between two looks, when
            // m_Present reads true each time. The new target is taken over here, on the port's own
            // thread, so it does not change under a run.
            if (present && s.m_Arrivals != arrivals) {
                s.m_Port.m_Target = s.m_NextTarget;
                s.m_Unit = s.m_NextUnit;
                break;
            }
        }
        // Still there and never gone: a port lost on a present adapter
        // is tried again; one that cannot be opened waits for a new plug.
        if (present && !told && s.m_LastCode == EXIT_PORT_LOST)
            return true;
        // Told once. From then on a lost port is no longer simply retried; the loop ends with a
        // new arrival or a stop.
        if (!told) {
            const std::string name = ShownText(s.m_Port.m_Target.m_Name);
            note(present ? AdapterUnusable(name) : WatchingForAdapter(name));
            told = true;
        }
        if (watch.m_Front.StopAll())
            return false;
        watch.m_Clock.Sleep(100);
    }
    watch.m_Front.PortAdded(slot, unit, s.m_Unit, PortArrival::Back);
    return true;
}

// Scans on the caller's thread until the stop, then waits for the port threads. `slots` must be
// empty at the start, because AdapterSlots counts from 0 and the two share their indexes.
void WatchAdapters(AdapterWatch& watch, std::vector<std::unique_ptr<StationSlot>>& slots,
                   const std::function<void(size_t, StationSlot&)>& runPort)
{
    AdapterSlots adapters;
    auto rescan = [&](PortArrival fresh) {
        const std::vector<WatchedPort> now = watch.m_Scan.Scan();
        std::vector<AdapterSlots::Listed> listed;
        for (const WatchedPort& w : now)
            listed.push_back({w.Key(), w.m_Device});
        const AdapterSlots::Changes c = adapters.Rescan(listed);
        for (size_t slot : c.m_Gone) {
            std::lock_guard<std::mutex> lock(slots[slot]->m_Mutex);
            slots[slot]->m_Present = false;
        }
        for (size_t i = 0; i < now.size(); ++i) {
            const size_t slot = c.m_SlotOf[i];
            // New indexes come in rising order, so each push_back below lands at its own: with 2
            // slots and two new adapters, 2 and then 3.
            const bool isNew = slot >= slots.size();
            const bool back = std::find(c.m_Back.begin(), c.m_Back.end(), slot) != c.m_Back.end();
            if (!isNew && !back)
                continue;
            auto [target, unit] = watch.m_Scan.Describe(now[i]);
            if (isNew) {
                auto s = std::make_unique<StationSlot>();
                s->m_Port.m_Given = target.m_Name;
                s->m_Port.m_Target = target;
                s->m_Unit = unit;
                // Announced before the thread starts, so the front knows the slot before its port
                // can report anything.
                watch.m_Front.PortAdded(slot, 1, unit, fresh);
                // The slot lives on the heap, so this reference, which the thread keeps, holds
                // when the vector grows.
                StationSlot& ref = *s;
                slots.push_back(std::move(s));
                ref.m_Thread = std::thread(runPort, slot, std::ref(ref));
                continue;
            }
            StationSlot& own = *slots[slot];
            std::lock_guard<std::mutex> lock(own.m_Mutex);
            own.m_Present = true;
            // Only set aside: the port's thread may still be using m_Target and takes these over
            // in AwaitAdapter.
            own.m_NextTarget = target;
            own.m_NextUnit = unit;
            ++own.m_Arrivals;
        }
        // Must follow the slot updates: a thread waiting on Done() would otherwise look at its
        // slot before this scan's result is in it.
        watch.m_Scan.Processed();
        return now.empty();
    };
    if (rescan(PortArrival::Present))
        watch.m_Front.NoAdapterYet();
    for (;;) {
        bool stop = false;
        // Five sleeps of 100 ms put half a second between scans, while a stop is noticed after one
        // of them.
        for (int step = 0; step < 5 && !stop; ++step) {
            stop = watch.m_Front.StopAll();
            if (!stop)
                watch.m_Clock.Sleep(100);
        }
        if (stop)
            break;
        rescan(PortArrival::PluggedIn);
    }
    // This thread alone adds slots, so none can appear now. The joins return only if runPort ends
    // on the stop.
    for (auto& s : slots)
        s->m_Thread.join();
}

void RunNamedPorts(std::vector<std::unique_ptr<StationSlot>>& slots, const std::function<void(size_t, StationSlot&)>& runPort)
{
    // A single port runs on the caller's thread. With several, the vector must not change until
    // the joins are done.
    if (slots.size() == 1) {
        runPort(0, *slots[0]);
        return;
    }
    for (size_t i = 0; i < slots.size(); ++i)
        slots[i]->m_Thread = std::thread(runPort, i, std::ref(*slots[i]));
    for (auto& s : slots)
        s->m_Thread.join();
}

} // namespace qd::station
