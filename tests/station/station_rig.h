// What the station tests share: a port list to plug adapters into and out
// of, and a line per port with the simulated units it meets, on a clock of
// its own, whose page writes can be held.
#pragma once

#include "core/clock.h"
#include "firmware/page_image.h"
#include "serial/port_catalog.h"
#include "serial/sim_serial_device.h"
#include "sim/unit_model.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qdtest {

// The port list the test plugs adapters into and out of.
class FakeCatalog : public qd::PortCatalog {
public:
    struct Entry {
        int number;
        std::string device;
        std::string byId;
    };
    std::vector<Entry> m_Entries;
    // The Windows list: its value names are the drivers' ("\Device\VCP3"),
    // beside "COMn", which is also the port's label.
    bool m_DriverNames = false;

    void Plug(int number, const std::string& name, const std::string& byId)
    {
        m_Entries.push_back({number, "/dev/" + name, byId});
    }
    void Unplug(const std::string& byId)
    {
        std::erase_if(m_Entries, [&](const Entry& e) { return e.byId == byId; });
    }

    bool OpenList() override { return true; }
    long EnumValue(uint32_t index, char* name, uint32_t nameSize, char* data, uint32_t dataSize) override
    {
        if (index >= m_Entries.size())
            return qd::PORT_LIST_NO_MORE_ITEMS;
        const std::string value =
            m_DriverNames ? "\\Device\\VCP" + std::to_string(m_Entries[index].number) : m_Entries[index].device;
        std::snprintf(name, nameSize, "%s", value.c_str());
        std::snprintf(data, dataSize, "COM%d", m_Entries[index].number);
        return 0;
    }
    void CloseList() override {}
    // The platform's slots for named devices (19 up, as on Linux): a device
    // offered takes the next one, plugged in at once, until they run out.
    int AddExtraDevice(const std::string& device) override
    {
        for (size_t i = 0; i < m_Slots.size(); ++i)
            if (m_Slots[i] == device)
                return 19 + static_cast<int>(i);
        if (m_Slots.size() >= static_cast<size_t>(m_ExtraSlots))
            return 0;
        m_Slots.push_back(device);
        const int number = 19 + static_cast<int>(m_Slots.size()) - 1;
        Plug(number, device.substr(device.rfind('/') + 1), "");
        m_Entries.back().device = device;
        return number;
    }
    int m_ExtraSlots = 0;
    std::vector<std::string> m_Slots;

    // The number of the entry a port without the dialog's number opens by
    // its device (a list number above 22); 0 for none.
    int NumberOf(const std::string& device) const
    {
        for (const Entry& e : m_Entries)
            if (device == (m_DriverNames ? "COM" + std::to_string(e.number) : e.device))
                return e.number;
        return 0;
    }

    const Entry* Find(int port) const
    {
        for (const Entry& e : m_Entries)
            if (e.number == port)
                return &e;
        return nullptr;
    }
    std::string Label(int port) const override
    {
        const Entry* e = Find(port);
        if (e && m_DriverNames)
            return "COM" + std::to_string(port);
        return e ? e->device.substr(e->device.rfind('/') + 1) : std::string();
    }
    std::string DevicePath(int port) const override
    {
        const Entry* e = Find(port);
        return e ? e->device : std::string();
    }
    qd::AdapterIdentity Identity(int port) const override
    {
        qd::AdapterIdentity id;
        // A port plugged without a by-id name is a built-in one: no identity.
        if (const Entry* e = Find(port); e && !e->byId.empty())
            id.m_ByIdPath = "/dev/serial/by-id/" + e->byId;
        return id;
    }
};

// The units one port meets, one per opening of the port (a unit per Reset
// in the station's rhythm); after the last, a port with nothing on it. The
// write of page `gatePage`'s data can be held until the test lets it go.
class UnitLine : public qd::SerialDeviceFactory {
public:
    UnitLine(int port, std::vector<qd::sim::UnitOptions> units) : m_Port(port)
    {
        for (const auto& u : units)
            m_Models.push_back(std::make_unique<qd::sim::UnitModel>(u, 1000));
        qd::sim::UnitOptions nothing;
        nothing.silentReady = true;
        m_Models.push_back(std::make_unique<qd::sim::UnitModel>(nothing, 1000));
    }

    // A line of a device without a number (UnitLine(0, ...)) opens only by
    // its own name, `device`; the names it was opened by are kept.
    UnitLine(const std::string& device, std::vector<qd::sim::UnitOptions> units) : UnitLine(0, std::move(units))
    {
        m_Device = device;
    }
    std::unique_ptr<qd::SerialDevice> OpenNamed(const std::string& device, int port, const qd::DcbRecord& dcb,
                                                qd::OpenError* error) override
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_OpenedAs.push_back(device);
        }
        if (!m_Device.empty() && device != m_Device) {
            if (error)
                error->kind = qd::OpenError::Kind::NotFound;
            return nullptr;
        }
        // Opened by its name alone (no number of the dialog's): this line's port.
        return Open(port == 0 ? m_Port : port, dcb, error);
    }
    std::vector<std::string> OpenedAs()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_OpenedAs;
    }

    std::unique_ptr<qd::SerialDevice> Open(int port, const qd::DcbRecord& dcb, qd::OpenError* error) override
    {
        if (m_VanishAtOpen && m_Opens + m_FailedOpens + 1 == m_VanishAtOpen)
            m_Vanished = true;
        if (port != m_Port || m_Busy || m_Vanished) {
            if (error)
                error->kind = m_Busy ? qd::OpenError::Kind::Busy : qd::OpenError::Kind::NotFound;
            if (m_Vanished)
                ++m_FailedOpens;
            return nullptr;
        }
        const size_t i = std::min(m_Opens++, m_Models.size() - 1);
        if (m_ResetOnOpen)
            m_Models[i]->Reset(Time().TickCount()); // the unit's Reset: its boot loader listens
        return std::make_unique<Device>(*this, *m_Models[i],
                                        std::make_unique<qd::sim::SimSerialDevice>(*m_Models[i], Time()));
    }

    // With m_ResetOnOpen off: the unit on the line now gets its Reset, on the
    // port's own thread at its next call (the test stands for the operator).
    void PressReset() { m_ResetDue = true; }

    // The device node goes (the port list is not told): writes fail, opens
    // fail until Restore(). At open `n` (from 1) it goes by itself.
    void Vanish() { m_Vanished = true; }
    void VanishAtOpen(size_t n) { m_VanishAtOpen = n; }
    void Restore() { m_Vanished = false; m_VanishAtOpen = 0; }
    size_t FailedOpens() const { return m_FailedOpens; }

    void HoldPage(int page)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_GatePage = page;
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_GatePage = -1;
        m_Gate.notify_all();
    }
    bool Held()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Holding;
    }

    // The port's time: its own virtual clock, or the system's (m_RealTime).
    qd::Clock& Time() { return m_RealTime ? qd::SystemClock() : static_cast<qd::Clock&>(m_Clock); }
    qd::VirtualClock m_Clock{1000};
    bool m_RealTime = false;
    // Each unit's Reset pressed as its port opens; off: the unit's
    // application runs until a poll byte resets it (UnitOptions::resetOnPoll).
    bool m_ResetOnOpen = true;
    std::vector<std::unique_ptr<qd::sim::UnitModel>> m_Models;
    bool m_Busy = false;

private:
    class Device : public qd::SerialDevice {
    public:
        Device(UnitLine& line, qd::sim::UnitModel& model, std::unique_ptr<qd::SerialDevice> inner)
            : m_Line(line), m_Model(model), m_Inner(std::move(inner))
        {
        }
        bool Write(const uint8_t* data, size_t n) override
        {
            if (m_Line.m_ResetDue.exchange(false))
                m_Model.Reset(m_Line.Time().TickCount());
            if (n == qd::PAGE_SIZE)
                m_Line.Gate(++m_Pages);
            return !m_Line.m_Vanished && m_Inner->Write(data, n);
        }
        uint32_t BytesWaiting() override { return m_Inner->BytesWaiting(); }
        size_t Read(void* buffer, size_t n) override { return m_Inner->Read(buffer, n); }
        void WaitReadable(qd::Clock& clock, uint32_t deadline) override { m_Inner->WaitReadable(clock, deadline); }
        bool PurgeInput() override { return m_Inner->PurgeInput(); }
        bool Drain(uint32_t limitMs) override { return m_Inner->Drain(limitMs); }
        bool LineSound() override { return m_Inner->LineSound(); }
        void Close() override { m_Inner->Close(); }

    private:
        UnitLine& m_Line;
        qd::sim::UnitModel& m_Model;
        std::unique_ptr<qd::SerialDevice> m_Inner;
        int m_Pages = 0;
    };

    void Gate(int page)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        if (page != m_GatePage)
            return;
        m_Holding = true;
        m_Gate.wait_for(lock, std::chrono::seconds(20), [this] { return m_GatePage == -1; });
        m_Holding = false;
    }

    int m_Port;
    std::string m_Device;
    std::vector<std::string> m_OpenedAs;
    size_t m_Opens = 0;
    std::atomic<bool> m_Vanished{false};
    std::atomic<size_t> m_VanishAtOpen{0};
    std::atomic<size_t> m_FailedOpens{0};
    std::atomic<bool> m_ResetDue{false};
    std::mutex m_Mutex;
    std::condition_variable m_Gate;
    int m_GatePage = -1;
    bool m_Holding = false;
};

inline std::vector<uint8_t> FirmwareBytes()
{
    std::vector<uint8_t> v(1100); // 5 pages, the last partly 0xFF
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<uint8_t>(i * 13 + i / 256);
    return v;
}

inline qd::sim::UnitOptions Unit()
{
    qd::sim::UnitOptions u;
    u.flashBytes = 8 * 1024;
    return u;
}

} // namespace qdtest
