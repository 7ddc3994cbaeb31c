#include "serial/serial_win32.h"

#include "serial/network_port.h"
#include "serial/crs232.h" // its DWORD is not the Windows one: this file says ::DWORD

#include <algorithm>
#include <cstdio>
#include <functional>

namespace qd {

HANDLE Win32Comm::OpenDevice(const char* name, ::DWORD access, ::DWORD shareMode, ::DWORD creation, ::DWORD flags)
{
    return ::CreateFileA(name, access, shareMode, nullptr, creation, flags, nullptr);
}
BOOL Win32Comm::SetupComm(HANDLE h, ::DWORD inQueue, ::DWORD outQueue) { return ::SetupComm(h, inQueue, outQueue); }
BOOL Win32Comm::SetCommTimeouts(HANDLE h, COMMTIMEOUTS* timeouts) { return ::SetCommTimeouts(h, timeouts); }
BOOL Win32Comm::SetCommState(HANDLE h, DCB* dcb) { return ::SetCommState(h, dcb); }
BOOL Win32Comm::ReadFile(HANDLE h, void* buffer, ::DWORD n, ::DWORD* read) { return ::ReadFile(h, buffer, n, read, nullptr); }
BOOL Win32Comm::WriteFile(HANDLE h, const void* data, ::DWORD n, ::DWORD* written)
{
    return ::WriteFile(h, data, n, written, nullptr);
}
BOOL Win32Comm::ClearCommError(HANDLE h, ::DWORD* errors, COMSTAT* status) { return ::ClearCommError(h, errors, status); }
BOOL Win32Comm::PurgeComm(HANDLE h, ::DWORD flags) { return ::PurgeComm(h, flags); }
BOOL Win32Comm::EscapeCommFunction(HANDLE h, ::DWORD function) { return ::EscapeCommFunction(h, function); }
BOOL Win32Comm::CloseHandle(HANDLE h) { return ::CloseHandle(h); }

Win32Comm& RealWin32Comm()
{
    static Win32Comm comm;
    return comm;
}

namespace {

OpenError::Kind KindOfError(::DWORD e)
{
    switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
        return OpenError::Kind::NotFound;
    // A COM port that another program holds answers "access denied".
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
        return OpenError::Kind::Busy;
    default:
        return OpenError::Kind::Other;
    }
}

// Reads return at once with what is there; a write ends with what the line
// took once its time limit (WriteTimeLimitMs) has passed: so many
// milliseconds per byte at the line speed, rounded up, plus the margin.
COMMTIMEOUTS ImmediateTimeouts(uint32_t baud)
{
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = MAXDWORD;
    const uint32_t rate = baud ? baud : 9600;
    t.WriteTotalTimeoutMultiplier = (10u * 1000u + rate - 1) / rate;
    t.WriteTotalTimeoutConstant = WRITE_MARGIN_MS;
    return t;
}

class Win32SerialDevice : public SerialDevice {
public:
    Win32SerialDevice(Win32Comm& comm, HANDLE h, uint32_t baud) : m_Comm(comm), m_Handle(h), m_Baud(baud) {}
    ~Win32SerialDevice() override { Close(); }

    bool Write(const uint8_t* data, size_t n) override
    {
        if (m_Handle == INVALID_HANDLE_VALUE)
            return false;
        // One synchronous write under the write time-out set at the open: a
        // line that does not take every byte in time ends it short.
        ::DWORD written = 0;
        return m_Comm.WriteFile(m_Handle, data, static_cast<::DWORD>(n), &written) != 0 && written == n;
    }

    uint32_t BytesWaiting() override
    {
        if (m_Handle == INVALID_HANDLE_VALUE)
            return 0;
        const uint32_t held = m_HasHeld ? 1 : 0;
        ::DWORD errors = 0;
        COMSTAT status{};
        if (!m_Comm.ClearCommError(m_Handle, &errors, &status))
            return held;
        return status.cbInQue + held;
    }

    size_t Read(void* buffer, size_t n) override
    {
        if (m_Handle == INVALID_HANDLE_VALUE || n == 0)
            return 0;
        auto* out = static_cast<uint8_t*>(buffer);
        size_t taken = 0;
        if (m_HasHeld) {
            // The byte a wait took comes first, so the order stays as received.
            out[taken++] = m_Held;
            m_HasHeld = false;
            if (taken == n)
                return taken;
        }
        ::DWORD read = 0;
        if (!m_Comm.ReadFile(m_Handle, out + taken, static_cast<::DWORD>(n - taken), &read))
            return taken;
        return taken + read;
    }

    // A synchronous handle has no readiness wait with a time limit (a comm
    // event would need an overlapped handle), so the wait is a read of one
    // byte under a time-out: with interval and multiplier at MAXDWORD the
    // driver returns the first byte as soon as it arrives, or nothing after
    // the constant. The byte is held for the next Read.
    void WaitReadable(Clock& clock, uint32_t deadline) override
    {
        if (m_Handle == INVALID_HANDLE_VALUE) {
            clock.SleepUntil(deadline);
            return;
        }
        if (BytesWaiting() > 0)
            return;
        const int32_t ahead = static_cast<int32_t>(deadline - clock.TickCount());
        if (ahead <= 0)
            return;
        COMMTIMEOUTS immediate = ImmediateTimeouts(m_Baud);
        COMMTIMEOUTS wait = immediate;
        wait.ReadTotalTimeoutMultiplier = MAXDWORD;
        wait.ReadTotalTimeoutConstant = static_cast<::DWORD>(ahead);
        if (!m_Comm.SetCommTimeouts(m_Handle, &wait)) {
            clock.Idle(); // the driver cannot wait: as a loop of idle steps
            return;
        }
        ::DWORD read = 0;
        uint8_t b = 0;
        const ::BOOL ok = m_Comm.ReadFile(m_Handle, &b, 1, &read);
        m_Comm.SetCommTimeouts(m_Handle, &immediate);
        if (ok && read == 1) {
            m_Held = b;
            m_HasHeld = true;
        } else if (!ok) {
            // A device that fails its reads fails them at once: rest a while
            // so that the caller's loop does not spin until its time limit.
            const int32_t rest = ahead < FAILED_READ_REST_MS ? ahead : FAILED_READ_REST_MS;
            clock.SleepUntil(clock.TickCount() + static_cast<uint32_t>(rest));
        }
    }

    bool PurgeInput() override
    {
        if (m_Handle == INVALID_HANDLE_VALUE)
            return false;
        m_HasHeld = false;
        return m_Comm.PurgeComm(m_Handle, PURGE_RXCLEAR) != 0;
    }

    // FlushFileBuffers would wait without limit on a line that takes
    // nothing: the driver's output queue (ClearCommError) is looked at in
    // short slices instead, under the limit.
    bool Drain(uint32_t limitMs) override
    {
        if (m_Handle == INVALID_HANDLE_VALUE)
            return false;
        Clock& clock = SystemClock();
        const uint32_t deadline = clock.TickCount() + limitMs;
        for (;;) {
            ::DWORD errors = 0;
            COMSTAT status{};
            if (!m_Comm.ClearCommError(m_Handle, &errors, &status))
                return false; // the device is gone
            if (status.cbOutQue == 0)
                return true;
            const uint32_t now = clock.TickCount();
            if (DeadlineReached(now, deadline) || (m_Stop && m_Stop()))
                return false;
            clock.Sleep(std::min<uint32_t>(deadline - now, LINE_LOOK_SLICE_MS));
        }
    }

    void SetWriteStop(std::function<bool()> stop) override { m_Stop = std::move(stop); }

    // A removed device fails every query of its state from then on.
    bool LineSound() override
    {
        if (m_Handle == INVALID_HANDLE_VALUE)
            return false;
        ::DWORD errors = 0;
        COMSTAT status{};
        return m_Comm.ClearCommError(m_Handle, &errors, &status) != 0;
    }

    void Close() override
    {
        if (m_Handle == INVALID_HANDLE_VALUE)
            return;
        m_Comm.EscapeCommFunction(m_Handle, CLRDTR);
        m_Comm.EscapeCommFunction(m_Handle, CLRRTS);
        m_Comm.CloseHandle(m_Handle);
        m_Handle = INVALID_HANDLE_VALUE;
    }

private:
    static constexpr int32_t FAILED_READ_REST_MS = 10;
    static constexpr uint32_t LINE_LOOK_SLICE_MS = 2;

    Win32Comm& m_Comm;
    HANDLE m_Handle;
    uint32_t m_Baud;
    uint8_t m_Held = 0;
    bool m_HasHeld = false;
    std::function<bool()> m_Stop;
};

} // namespace

std::string ComDeviceName(int port)
{
    char name[32];
    std::snprintf(name, sizeof name, "\\\\.\\COM%d", port);
    return name;
}

DCB DcbFromRecord(const DcbRecord& r)
{
    DCB d{};
    d.DCBlength = r.DCBlength; // 28, the size of the record
    d.BaudRate = r.BaudRate;
    d.fBinary = r.fBinary;
    d.fParity = r.fParity;
    d.fOutxCtsFlow = r.fOutxCtsFlow;
    d.fOutxDsrFlow = r.fOutxDsrFlow;
    d.fDtrControl = r.fDtrControl;
    d.fDsrSensitivity = r.fDsrSensitivity;
    d.fTXContinueOnXoff = r.fTXContinueOnXoff;
    d.fOutX = r.fOutX;
    d.fInX = r.fInX;
    d.fErrorChar = r.fErrorChar;
    d.fNull = r.fNull;
    d.fRtsControl = r.fRtsControl;
    d.fAbortOnError = r.fAbortOnError;
    d.XonLim = r.XonLim;
    d.XoffLim = r.XoffLim;
    d.ByteSize = r.ByteSize;
    d.Parity = r.Parity;
    d.StopBits = r.StopBits;
    d.XonChar = r.XonChar;
    d.XoffChar = r.XoffChar;
    d.ErrorChar = r.ErrorChar;
    d.EofChar = r.EofChar;
    d.EvtChar = r.EvtChar;
    return d;
}

std::unique_ptr<SerialDevice> Win32SerialFactory::Open(int port, const DcbRecord& dcb, OpenError* error)
{
    return OpenNamed(ComDeviceName(port), port, dcb, error);
}

std::unique_ptr<SerialDevice> Win32SerialFactory::OpenNamed(const std::string& device, int port, const DcbRecord& dcb,
                                                            OpenError* error)
{
    return OpenNamedWithStop(device, port, dcb, error, {});
}

std::unique_ptr<SerialDevice> Win32SerialFactory::OpenNamedWithStop(const std::string& device, int,
                                                                    const DcbRecord& dcb, OpenError* error,
                                                                    const std::function<bool()>& stop)
{
    if (IsNetworkPortName(device))
        return OpenNetworkPort(device, dcb, error, stop);
    OpenError local;
    OpenError& err = error ? *error : local;
    err = OpenError{};
    // A bare name goes through the device namespace, which COM10 and above need.
    err.device = device.rfind("\\\\.\\", 0) == 0 ? device : "\\\\.\\" + device;
    // Share mode 0: a port that another program holds cannot be opened.
    // No flags: synchronous, not overlapped.
    const HANDLE h = m_Comm.OpenDevice(err.device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, 0);
    if (h == INVALID_HANDLE_VALUE) {
        const ::DWORD code = ::GetLastError();
        err.kind = KindOfError(code);
        err.systemCode = static_cast<int>(code);
        return nullptr;
    }
    // A driver that refuses the queues, the time-outs or the settings still
    // leaves the port open: these results are not examined.
    m_Comm.SetupComm(h, CRS232::QUEUE_SIZE, CRS232::QUEUE_SIZE);
    COMMTIMEOUTS timeouts = ImmediateTimeouts(dcb.BaudRate);
    m_Comm.SetCommTimeouts(h, &timeouts);
    DCB d = DcbFromRecord(dcb);
    m_Comm.SetCommState(h, &d);
    return std::make_unique<Win32SerialDevice>(m_Comm, h, dcb.BaudRate);
}

std::unique_ptr<SerialDeviceFactory> MakeDeviceFactory(const std::string& device)
{
    if (IsNetworkPortName(device))
        return std::make_unique<NetworkSerialFactory>(device);
    return nullptr;
}

SerialDeviceFactory& PlatformSerialFactory()
{
    static Win32SerialFactory factory;
    return factory;
}

} // namespace qd
