// A serial device whose far end is a UnitModel, on a Clock. Lets the loader
// session, the dialog and the command-line updater run whole updates in
// process, on virtual time in tests.
#pragma once

#include "core/clock.h"
#include "serial/serial_device.h"
#include "sim/unit_model.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qd::sim {

// One write of the host, at the tick it was made.
struct HostWrite {
    uint32_t tick = 0;
    std::vector<uint8_t> bytes;
};

// What the devices of one line share: the host's writes and whether a device
// holds the line.
struct SimLine {
    std::vector<HostWrite> writes;
    bool open = false;
    int opens = 0;
    DcbRecord lastSettings{};
};

class SimSerialDevice : public SerialDevice {
public:
    // The model and the clock must outlive the device.
    SimSerialDevice(UnitModel& model, Clock& clock, std::shared_ptr<SimLine> line = nullptr);
    ~SimSerialDevice() override;

    bool Write(const uint8_t* data, size_t n) override;
    uint32_t BytesWaiting() override;
    size_t Read(void* buffer, size_t n) override;
    // Moves the clock to the tick at which the unit next does something (a
    // byte reaches the host, or the unit acts on one), or to the deadline.
    void WaitReadable(Clock& clock, uint32_t deadline) override;
    bool PurgeInput() override;
    // The simulated line has no output queue: the unit takes each write at
    // once, so a drain fails only on a line that is gone.
    bool Drain(uint32_t limitMs) override;
    // False once the line has vanished or the device is closed.
    bool LineSound() override;
    void Close() override;

    const SimLine& Line() const { return *m_Line; }

private:
    // After Close, or once the line has vanished, nothing passes.
    bool Usable();

    UnitModel& m_Model;
    Clock& m_Clock;
    std::shared_ptr<SimLine> m_Line;
    bool m_Closed = false;
};

// Hands out a SimSerialDevice for one port number. Other numbers are not
// found; while busy, or while a device is open, the port is busy.
class SimSerialFactory : public SerialDeviceFactory {
public:
    SimSerialFactory(UnitModel& model, Clock& clock, int port = 1);

    std::unique_ptr<SerialDevice> Open(int port, const DcbRecord& dcb, OpenError* error) override;

    void SetBusy(bool busy) { m_Busy = busy; }
    int Port() const { return m_Port; }
    const SimLine& Line() const { return *m_Line; }
    // The host's writes, oldest first, across every device handed out.
    const std::vector<HostWrite>& Writes() const { return m_Line->writes; }
    // All bytes the host wrote, in order.
    std::vector<uint8_t> WrittenBytes() const;

private:
    UnitModel& m_Model;
    Clock& m_Clock;
    int m_Port;
    bool m_Busy = false;
    std::shared_ptr<SimLine> m_Line;
};

} // namespace qd::sim
