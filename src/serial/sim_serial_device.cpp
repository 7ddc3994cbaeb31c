/*
 * Runs the host's end of a serial line against a simulated unit, with no thread of its own: a
 * transfer call reads the clock and hands that tick to the model, which works out what has
 * happened by then. Written bytes go to the model and into the log in the shared SimLine; reads
 * take what the model has due. The factory keeps one SimLine across opens, so the port opens again
 * only after the device holding it has closed.
 */
#include "serial/sim_serial_device.h"

#include <string>

namespace qd::sim {

SimSerialDevice::SimSerialDevice(UnitModel& model, Clock& clock, std::shared_ptr<SimLine> line)
    : m_Model(model), m_Clock(clock), m_Line(line ? std::move(line) : std::make_shared<SimLine>())
{
    m_Line->open = true;
}

SimSerialDevice::~SimSerialDevice() { Close(); }

bool SimSerialDevice::Usable() { return !m_Closed && !m_Model.Vanished(m_Clock.TickCount()); }

bool SimSerialDevice::Write(const uint8_t* data, size_t n)
{
    // A hung-up line refuses writes, as the kernel does with EIO.
    if (!Usable())
        return false;
    const uint32_t now = m_Clock.TickCount();
    if (m_Model.StoppedReading(now)) {
        // The line takes nothing: the write ends at its time limit, as a
        // real device's does.
        m_Clock.SleepUntil(now + WriteTimeLimitMs(n, m_Line->lastSettings.BaudRate));
        return false;
    }
    m_Model.Receive(data, n, now);
    // Logged only once the model has been given the bytes, so a refused write leaves no entry.
    m_Line->writes.push_back(HostWrite{now, std::vector<uint8_t>(data, data + n)});
    return true;
}

uint32_t SimSerialDevice::BytesWaiting()
{
    if (m_Closed)
        return 0;
    // What reached the host before the line vanished can still be read.
    return static_cast<uint32_t>(m_Model.Available(m_Clock.TickCount()));
}

size_t SimSerialDevice::Read(void* buffer, size_t n)
{
    if (m_Closed)
        return 0;
    return m_Model.Take(static_cast<uint8_t*>(buffer), n, m_Clock.TickCount());
}

void SimSerialDevice::WaitReadable(Clock& clock, uint32_t deadline)
{
    // Can return before the deadline with nothing to read, so the caller has to check and wait
    // again. At tick 100 with deadline 500 and the unit's next event at 120, it sleeps to 120.
    const uint32_t now = clock.TickCount();
    if (m_Closed) {
        clock.SleepUntil(deadline);
        return;
    }
    if (DeadlineReached(now, deadline) || m_Model.Available(now) > 0)
        return;
    uint32_t until = deadline;
    if (const std::optional<uint32_t> next = m_Model.NextDueMs()) {
        // At least one tick on: something due now has already been acted on.
        const uint32_t due = DeadlineReached(now, *next) ? now + 1 : *next;
        if (!DeadlineReached(due, deadline))
            until = due;
    }
    clock.SleepUntil(until);
}

bool SimSerialDevice::PurgeInput()
{
    if (m_Closed)
        return false;
    uint8_t scratch[256];
    // One tick serves the whole loop, so bytes due later stay queued and arrive after the purge.
    const uint32_t now = m_Clock.TickCount();
    while (m_Model.Take(scratch, sizeof scratch, now) > 0) {
    }
    return true;
}

bool SimSerialDevice::Drain(uint32_t) { return Usable(); }

bool SimSerialDevice::LineSound() { return Usable(); }

void SimSerialDevice::Close()
{
    // A second Close must not touch the line: by then the factory may have handed it to a new
    // device, whose open flag would be cleared.
    if (m_Closed)
        return;
    m_Closed = true;
    m_Line->open = false;
}

SimSerialFactory::SimSerialFactory(UnitModel& model, Clock& clock, int port)
    : m_Model(model), m_Clock(clock), m_Port(port), m_Line(std::make_shared<SimLine>())
{
}

std::unique_ptr<SerialDevice> SimSerialFactory::Open(int port, const DcbRecord& dcb, OpenError* error)
{
    OpenError e;
    e.device = "sim:COM" + std::to_string(port);
    if (port != m_Port)
        e.kind = OpenError::Kind::NotFound;
    else if (m_Busy || m_Line->open)
        e.kind = OpenError::Kind::Busy;
    if (e.kind != OpenError::Kind::None) {
        if (error)
            *error = e;
        return nullptr;
    }
    ++m_Line->opens;
    // Write takes the baud rate for its time limit from here.
    m_Line->lastSettings = dcb;
    return std::make_unique<SimSerialDevice>(m_Model, m_Clock, m_Line);
}

std::vector<uint8_t> SimSerialFactory::WrittenBytes() const
{
    std::vector<uint8_t> all;
    for (const HostWrite& w : m_Line->writes)
        all.insert(all.end(), w.bytes.begin(), w.bytes.end());
    return all;
}

} // namespace qd::sim
