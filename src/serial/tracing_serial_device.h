// Recording a port's exchange in a wire trace (core/wire_trace.h) without
// touching the exchange: decorators of the serial device seam and of the
// clock that pass every call through unchanged and note what happened.
//
//   TracingSerialDeviceFactory factory(realFactory, trace, channelOf);
//   TracingClock clock(SystemClock(), trace, "/dev/ttyUSB0");
//
// The factory notes the open (port number and what channelOf says), the line
// settings asked for and a failure; each device it opens notes the bytes
// written and read, a purge and the close. The clock notes each pause
// (Sleep) and each wait for a deadline (SleepUntil) with what was asked and
// what it took. Nothing is noted for BytesWaiting, WaitReadable, TickCount
// and Idle: they carry no bytes and would only fill the trace.
#pragma once

#include "core/clock.h"
#include "core/wire_trace.h"
#include "serial/serial_device.h"

#include <functional>
#include <memory>
#include <string>

namespace qd {

class TracingSerialDevice : public SerialDevice {
public:
    TracingSerialDevice(std::unique_ptr<SerialDevice> inner, WireTrace& trace, std::string channel);
    bool Write(const uint8_t* data, size_t n) override;
    void SetWriteStop(std::function<bool()> stop) override { m_Inner->SetWriteStop(std::move(stop)); }
    uint32_t BytesWaiting() override { return m_Inner->BytesWaiting(); }
    size_t Read(void* buffer, size_t n) override;
    void WaitReadable(Clock& clock, uint32_t deadline) override { m_Inner->WaitReadable(clock, deadline); }
    bool PurgeInput() override;
    bool Drain(uint32_t limitMs) override { return m_Inner->Drain(limitMs); }
    bool LineSound() override { return m_Inner->LineSound(); }
    void Close() override;
    bool Gone() const override { return m_Inner->Gone(); }

private:
    std::unique_ptr<SerialDevice> m_Inner;
    WireTrace& m_Trace;
    const std::string m_Channel;
};

class TracingSerialDeviceFactory : public SerialDeviceFactory {
public:
    // channelOf: the name a port number goes by in the trace (the device
    // path or COMn as the run names it); the number itself when empty.
    TracingSerialDeviceFactory(SerialDeviceFactory& inner, WireTrace& trace,
                               std::function<std::string(int port)> channelOf = {});
    std::unique_ptr<SerialDevice> Open(int port, const DcbRecord& dcb, OpenError* error) override;
    std::unique_ptr<SerialDevice> OpenNamed(const std::string& device, int port, const DcbRecord& dcb,
                                            OpenError* error) override;
    std::unique_ptr<SerialDevice> OpenNamedWithStop(const std::string& device, int port, const DcbRecord& dcb,
                                                    OpenError* error, const std::function<bool()>& stop) override;

private:
    // `name` null: by number.
    std::unique_ptr<SerialDevice> OpenTraced(const std::string* name, int port, const DcbRecord& dcb, OpenError* error,
                                             const std::function<bool()>& stop = {});

    SerialDeviceFactory& m_Inner;
    WireTrace& m_Trace;
    std::function<std::string(int)> m_ChannelOf;
};

class TracingClock : public Clock {
public:
    TracingClock(Clock& inner, WireTrace& trace, std::string channel);
    uint32_t TickCount() override { return m_Inner.TickCount(); }
    void Idle() override { m_Inner.Idle(); }
    void Sleep(uint32_t ms) override;
    void SleepUntil(uint32_t deadline) override;

private:
    Clock& m_Inner;
    WireTrace& m_Trace;
    const std::string m_Channel;
};

// The settings fields of a trace's "settings" line.
std::vector<std::pair<std::string, std::string>> TraceSettingsFields(const DcbRecord& dcb);

} // namespace qd
