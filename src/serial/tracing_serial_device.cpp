/*
 * Wraps a serial device, its factory and a clock so that calls go on to the wrapped object and
 * leave timed records in a WireTrace. The factory is the entry point: OpenTraced picks the channel
 * name, opens through the inner factory and returns the device inside a TracingSerialDevice that
 * owns it. The trace, the inner factory and the inner clock are held by reference and must outlive
 * the wrappers. Records are added after the inner call, though some carry the time taken before
 * it.
 */
#include "serial/tracing_serial_device.h"

namespace qd {

TracingSerialDevice::TracingSerialDevice(std::unique_ptr<SerialDevice> inner, WireTrace& trace, std::string channel)
    : m_Inner(std::move(inner)), m_Trace(trace), m_Channel(std::move(channel))
{
}

bool TracingSerialDevice::Write(const uint8_t* data, size_t n)
{
    // The time the bytes were handed over; noted after the call so that
    // nothing is added before the bytes go.
    const uint64_t at = m_Trace.NowUs();
    const bool ok = m_Inner->Write(data, n);
    // A refused write is recorded with its bytes too, under its own kind, so the trace shows what
    // the host tried to send.
    m_Trace.RecordBytes(at, m_Channel, ok ? TraceKind::Tx : TraceKind::TxFailed, data, n);
    return ok;
}

size_t TracingSerialDevice::Read(void* buffer, size_t n)
{
    const size_t got = m_Inner->Read(buffer, n);
    // Stamped after the read, when the bytes are known to be there. An empty read adds nothing,
    // and only the bytes actually read are recorded, not the whole buffer.
    if (got > 0)
        m_Trace.RecordBytes(m_Trace.NowUs(), m_Channel, TraceKind::Rx, static_cast<const uint8_t*>(buffer), got);
    return got;
}

bool TracingSerialDevice::PurgeInput()
{
    const bool ok = m_Inner->PurgeInput();
    m_Trace.RecordFields(m_Trace.NowUs(), m_Channel, TraceKind::Purge, {{"ok", ok ? "yes" : "no"}});
    return ok;
}

void TracingSerialDevice::Close()
{
    m_Inner->Close();
    m_Trace.RecordFields(m_Trace.NowUs(), m_Channel, TraceKind::Close);
}

std::vector<std::pair<std::string, std::string>> TraceSettingsFields(const DcbRecord& dcb)
{
    // The three tables are indexed by the numeric DCB values, so their order matters: StopBits 0
    // gives "1" and 2 gives "2". A parity or stop value past its table is written as a number.
    static const char* PARITY[] = {"none", "odd", "even", "mark", "space"};
    static const char* STOP[] = {"1", "1.5", "2"};
    static const char* LINE[] = {"off", "on", "handshake", "toggle"};
    std::string flow;
    // Joins the names of the set flags with commas: CTS flow and output XON/XOFF together give
    // "cts,xon-out".
    auto add = [&flow](bool on, const char* name) {
        if (on)
            flow += flow.empty() ? name : std::string(",") + name;
    };
    add(dcb.fOutxCtsFlow, "cts");
    add(dcb.fOutxDsrFlow, "dsr");
    add(dcb.fOutX, "xon-out");
    add(dcb.fInX, "xon-in");
    return {
        {"baud", std::to_string(dcb.BaudRate)},
        {"bits", std::to_string(dcb.ByteSize)},
        {"parity", dcb.Parity < 5 ? PARITY[dcb.Parity] : std::to_string(dcb.Parity)},
        {"stop", dcb.StopBits < 3 ? STOP[dcb.StopBits] : std::to_string(dcb.StopBits)},
        {"dtr", LINE[dcb.fDtrControl]},
        {"rts", LINE[dcb.fRtsControl]},
        {"flow", flow.empty() ? "none" : flow},
    };
}

TracingSerialDeviceFactory::TracingSerialDeviceFactory(SerialDeviceFactory& inner, WireTrace& trace,
                                                       std::function<std::string(int)> channelOf)
    : m_Inner(inner), m_Trace(trace), m_ChannelOf(std::move(channelOf))
{
}

std::unique_ptr<SerialDevice> TracingSerialDeviceFactory::Open(int port, const DcbRecord& dcb, OpenError* error)
{
    return OpenTraced(nullptr, port, dcb, error);
}

std::unique_ptr<SerialDevice> TracingSerialDeviceFactory::OpenNamed(const std::string& device, int port,
                                                                    const DcbRecord& dcb, OpenError* error)
{
    return OpenTraced(&device, port, dcb, error);
}

std::unique_ptr<SerialDevice> TracingSerialDeviceFactory::OpenNamedWithStop(const std::string& device, int port,
                                                                            const DcbRecord& dcb, OpenError* error,
                                                                            const std::function<bool()>& stop)
{
    return OpenTraced(&device, port, dcb, error, stop);
}

std::unique_ptr<SerialDevice> TracingSerialDeviceFactory::OpenTraced(const std::string* name, int port,
                                                                     const DcbRecord& dcb, OpenError* error,
                                                                     const std::function<bool()>& stop)
{
    std::string channel = m_ChannelOf ? m_ChannelOf(port) : std::string();
    if (channel.empty())
        channel = std::to_string(port);
    // Taken before the open, so that the record shows when the attempt began, however long it
    // took. The open and its settings share this time.
    const uint64_t at = m_Trace.NowUs();
    // The failure record needs the details even when the caller passes no error to fill.
    OpenError local;
    OpenError* e = error ? error : &local;
    std::unique_ptr<SerialDevice> device = name ? m_Inner.OpenNamedWithStop(*name, port, dcb, e, stop) : m_Inner.Open(port, dcb, e);
    if (!device) {
        // Indexed by the value of OpenError::Kind, so the names have to stay in the order of that
        // enum.
        static const char* KIND[] = {"none", "not-found", "busy", "access-denied", "other", "network"};
        m_Trace.RecordFields(at, channel, TraceKind::OpenFailed,
                             {{"port", std::to_string(port)},
                              {"device", e->device},
                              {"kind", KIND[static_cast<int>(e->kind)]},
                              {"code", std::to_string(e->systemCode)}});
        return device;
    }
    m_Trace.RecordFields(at, channel, TraceKind::Open, {{"port", std::to_string(port)}});
    m_Trace.RecordFields(at, channel, TraceKind::Settings, TraceSettingsFields(dcb));
    // The channel is moved away here, so it has to come after the records that use it.
    return std::make_unique<TracingSerialDevice>(std::move(device), m_Trace, std::move(channel));
}

TracingClock::TracingClock(Clock& inner, WireTrace& trace, std::string channel)
    : m_Inner(inner), m_Trace(trace), m_Channel(std::move(channel))
{
}

void TracingClock::Sleep(uint32_t ms)
{
    const uint64_t at = m_Trace.NowUs();
    m_Inner.Sleep(ms);
    // The time taken is measured on the trace's clock, after the inner sleep has returned, and may
    // differ from what was asked.
    m_Trace.RecordFields(at, m_Channel, TraceKind::Pause,
                         {{"asked_ms", std::to_string(ms)}, {"taken_us", std::to_string(m_Trace.NowUs() - at)}});
}

void TracingClock::SleepUntil(uint32_t deadline)
{
    const uint64_t at = m_Trace.NowUs();
    // Worked out before the wait, while the distance still exists. The signed difference holds
    // across the tick wrap: deadline 5 at tick 0xFFFFFFFB is 10 ms ahead. A deadline already
    // passed comes out negative or zero and is recorded as 0.
    const int32_t ahead = static_cast<int32_t>(deadline - m_Inner.TickCount());
    m_Inner.SleepUntil(deadline);
    m_Trace.RecordFields(at, m_Channel, TraceKind::Wait,
                         {{"asked_ms", std::to_string(ahead > 0 ? ahead : 0)},
                          {"taken_us", std::to_string(m_Trace.NowUs() - at)}});
}

} // namespace qd
