/*
 * Runs the tracing wrappers for a serial device, its factory and its clock over fake ones and
 * compares the trace text to the letter. The fake factory lends every device pointers to its own
 * byte list and close counter, so both can be read after the device is closed. In the exchange
 * test the clock wrapper and the trace share one virtual clock, so a sleep moves the stamps of the
 * lines after it by an exact amount. The trace has to be finished before its text is taken if the
 * text is to hold the end line.
 */
#include "core/wire_trace.h"
#include "serial/tracing_serial_device.h"

#include <gtest/gtest.h>

#include <deque>

using qd::TraceKind;

namespace {

// A device that keeps what was written and hands out scripted input.
class FakeDevice : public qd::SerialDevice {
public:
    // Borrowed, as is m_Closes: both must be set and must outlive the device, because Write and
    // Close dereference them without a check.
    std::vector<uint8_t>* m_Written = nullptr;
    std::deque<uint8_t> m_Input;
    bool m_FailWrites = false;
    int* m_Closes = nullptr;

    bool Write(const uint8_t* data, size_t n) override
    {
        // The refusal comes before the insert, so a failed write leaves the list of received bytes
        // as it was.
        if (m_FailWrites)
            return false;
        m_Written->insert(m_Written->end(), data, data + n);
        return true;
    }
    uint32_t BytesWaiting() override { return static_cast<uint32_t>(m_Input.size()); }
    size_t Read(void* buffer, size_t n) override
    {
        size_t got = 0;
        // Stops at the buffer's size or at the end of the script, whichever comes first: with one
        // byte left, a read of 8 returns 1 and the next one 0.
        for (; got < n && !m_Input.empty(); ++got) {
            static_cast<uint8_t*>(buffer)[got] = m_Input.front();
            m_Input.pop_front();
        }
        return got;
    }
    bool PurgeInput() override
    {
        m_Input.clear();
        return true;
    }
    bool m_Drains = true;
    bool m_HungUp = false;
    bool Drain(uint32_t) override { return m_Drains; }
    bool LineSound() override { return !m_HungUp; }
    void Close() override { ++*m_Closes; }
};

class FakeFactory : public qd::SerialDeviceFactory {
public:
    std::vector<uint8_t> m_Written;
    int m_Closes = 0;
    std::deque<uint8_t> m_Input;
    std::unique_ptr<qd::SerialDevice> Open(int port, const qd::DcbRecord&, qd::OpenError* error) override
    {
        // Port 9 is the one that cannot be opened; its error fields come back in the trace as
        // kind=busy code=16.
        if (port == 9) {
            error->kind = qd::OpenError::Kind::Busy;
            error->systemCode = 16;
            error->device = "/dev/ttyUSB8";
            return nullptr;
        }
        auto d = std::make_unique<FakeDevice>();
        d->m_Written = &m_Written;
        d->m_Closes = &m_Closes;
        // A copy, so reading from the device does not use up the factory's script.
        d->m_Input = m_Input;
        return d;
    }
};

qd::DcbRecord Line57600()
{
    qd::DcbRecord dcb;
    dcb.BaudRate = 57600;
    dcb.ByteSize = 8;
    dcb.Parity = 0;
    // A code and not a count: 0 is traced as stop=1, just as parity 0 is traced as none.
    dcb.StopBits = 0;
    dcb.fDtrControl = qd::DTR_CONTROL_ENABLE_VALUE;
    dcb.fRtsControl = qd::RTS_CONTROL_ENABLE_VALUE;
    return dcb;
}

} // namespace

TEST(TracingSerialDevice, RecordsTheExchangeAndChangesNothing)
{
    qd::VirtualClock clock(1000);
    // Milliseconds become microseconds, widened first so that the product is computed in 64 bits.
    // The clock starts at 1000, yet the first line is stamped 0: stamps count from the trace's
    // start.
    qd::WireTrace trace(qd::WIRE_TRACE_DEFAULT_CAP, [&clock] { return uint64_t{clock.TickCount()} * 1000; });
    FakeFactory inner;
    inner.m_Input = {0x3f, 'Q', 'D', 0x21};
    // Port 9 gets an empty name here, so its line starts with the port number and takes the device
    // from the error.
    qd::TracingSerialDeviceFactory factory(inner, trace, [](int port) { return port == 3 ? "/dev/ttyUSB0" : ""; });
    qd::TracingClock tracingClock(clock, trace, "/dev/ttyUSB0");

    qd::OpenError error;
    EXPECT_FALSE(factory.Open(9, Line57600(), &error));
    EXPECT_EQ(error.kind, qd::OpenError::Kind::Busy); // the caller still learns why

    auto device = factory.Open(3, Line57600(), &error);
    ASSERT_TRUE(device);
    // The pause is stamped with its start, 0, and the next line shows its end, 200000.
    tracingClock.Sleep(200);
    const uint8_t poll[] = {0x1b};
    EXPECT_TRUE(device->Write(poll, 1));
    uint8_t got[8] = {};
    EXPECT_EQ(device->BytesWaiting(), 4u);
    EXPECT_EQ(device->Read(got, 3), 3u);
    EXPECT_EQ(got[0], 0x3f);
    tracingClock.SleepUntil(clock.TickCount() + 5);
    // 70 bytes do not fit one line of 32: they are traced as 32, 32 and 6, the later two marked
    // tx+.
    const std::vector<uint8_t> page(70, 0x5a);
    EXPECT_TRUE(device->Write(page.data(), page.size()));
    EXPECT_EQ(device->Read(got, 8), 1u);
    EXPECT_EQ(device->Read(got, 8), 0u); // nothing read, nothing noted
    EXPECT_TRUE(device->PurgeInput());
    device->Close();
    EXPECT_EQ(inner.m_Closes, 1);

    trace.Finish();
    std::string text;
    trace.TakeText(&text);
    // The count of 11 events leaves out the two tx+ lines, which continue the write above them.
    // The BytesWaiting call has no line.
    EXPECT_EQ(text, "qd-wire-trace 1\n"
                    "0 9 open-failed port=9 device=/dev/ttyUSB8 kind=busy code=16\n"
                    "0 /dev/ttyUSB0 open port=3\n"
                    "0 /dev/ttyUSB0 settings baud=57600 bits=8 parity=none stop=1 dtr=on rts=on flow=none\n"
                    "0 /dev/ttyUSB0 pause asked_ms=200 taken_us=200000\n"
                    "200000 /dev/ttyUSB0 tx 1b\n"
                    "200000 /dev/ttyUSB0 rx 3f 51 44\n"
                    "200000 /dev/ttyUSB0 wait asked_ms=5 taken_us=5000\n"
                    "205000 /dev/ttyUSB0 tx 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a\n"
                    "205000 /dev/ttyUSB0 tx+ 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a\n"
                    "205000 /dev/ttyUSB0 tx+ 5a 5a 5a 5a 5a 5a\n"
                    "205000 /dev/ttyUSB0 rx 21\n"
                    "205000 /dev/ttyUSB0 purge ok=yes\n"
                    "205000 /dev/ttyUSB0 close\n"
                    "205000 - end events=11 left_out=0\n");

    // What the trace says was sent is what the device received.
    std::vector<uint8_t> sent;
    // Parsing the text back must give 1 + 70 = 71 bytes as Tx, so bytes from the continued lines
    // have to come back too.
    for (const qd::TraceEvent& e : qd::ParseWireTrace(text).m_Events)
        if (e.m_Kind == TraceKind::Tx)
            sent.insert(sent.end(), e.m_Bytes.begin(), e.m_Bytes.end());
    EXPECT_EQ(sent, inner.m_Written);
}

TEST(TracingSerialDevice, AFailedWriteIsMarked)
{
    qd::WireTrace trace(qd::WIRE_TRACE_DEFAULT_CAP, [] { return uint64_t{0}; });
    std::vector<uint8_t> written;
    int closes = 0;
    auto fake = std::make_unique<FakeDevice>();
    fake->m_Written = &written;
    fake->m_Closes = &closes;
    fake->m_FailWrites = true;
    // The device takes over the fake, while the list and the counter stay with the test and are
    // declared earlier, so they outlive it.
    qd::TracingSerialDevice device(std::move(fake), trace, "COM5");
    const uint8_t b[] = {1, 2};
    EXPECT_FALSE(device.Write(b, 2));
    std::string text;
    trace.TakeText(&text);
    // The refused bytes are still noted, under a kind of their own. Finish was not called, so
    // there is no end line.
    EXPECT_EQ(text, "qd-wire-trace 1\n0 COM5 tx-failed 01 02\n");
}
