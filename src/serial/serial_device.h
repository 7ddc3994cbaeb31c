// The seam under CRS232: one open serial device, and the factory that opens
// one by its name or by the dialog's port number. The platform files
// (serial_posix.cpp, serial_win32.cpp) implement it over the operating
// system, and open a network port's name (network_port.h) as a device too;
// tests put fakes or simulated units behind it.
#pragma once

#include "core/clock.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qd {

// The line settings record that CRS232::Open fills. It mirrors the fields of
// the Windows device-control block so that the Win32 device can copy it one to
// one and the POSIX device can map what termios can express.
struct DcbRecord {
    uint32_t DCBlength = 0;
    uint32_t BaudRate = 0;
    uint32_t fBinary : 1 = 0;
    uint32_t fParity : 1 = 0;
    uint32_t fOutxCtsFlow : 1 = 0;
    uint32_t fOutxDsrFlow : 1 = 0;
    uint32_t fDtrControl : 2 = 0;
    uint32_t fDsrSensitivity : 1 = 0;
    uint32_t fTXContinueOnXoff : 1 = 0;
    uint32_t fOutX : 1 = 0;
    uint32_t fInX : 1 = 0;
    uint32_t fErrorChar : 1 = 0;
    uint32_t fNull : 1 = 0;
    uint32_t fRtsControl : 2 = 0;
    uint32_t fAbortOnError : 1 = 0;
    uint16_t XonLim = 0;
    uint16_t XoffLim = 0;
    uint8_t ByteSize = 0;
    uint8_t Parity = 0;   // 0 none, 1 odd, 2 even, 3 mark, 4 space
    uint8_t StopBits = 0; // 0 one, 1 one and a half, 2 two
    char XonChar = 0;
    char XoffChar = 0;
    char ErrorChar = 0;
    char EofChar = 0;
    char EvtChar = 0;
};

inline constexpr uint32_t DTR_CONTROL_ENABLE_VALUE = 1;
inline constexpr uint32_t RTS_CONTROL_ENABLE_VALUE = 1;

// Why an open failed, with the operating system's own code kept.
struct OpenError {
    // Network: a network port (network_port.h) that could not be reached.
    enum class Kind { None, NotFound, Busy, AccessDenied, Other, Network };
    Kind kind = Kind::None;
    int systemCode = 0;     // errno or GetLastError()
    std::string device;     // the device name that was tried
    std::string detail;     // Network: what happened and what to check, in sentences
    // The open was ended by its stop request (Ctrl-C, a station port's
    // Stop) while it waited, not by the port: the run was interrupted.
    bool stopped = false;
};

// The longest a write of n bytes may take at `baud` bits per second: the
// time the bytes need on the line (ten bits each, rounded up) plus
// WRITE_MARGIN_MS for the driver, a USB adapter's latency and a few bytes
// still queued before them. A line that takes nothing for that long (a hung
// adapter, a peer that stopped reading) has failed.
inline constexpr uint32_t WRITE_MARGIN_MS = 500;
constexpr uint32_t WriteTimeLimitMs(size_t n, uint32_t baud)
{
    const uint64_t bits = static_cast<uint64_t>(n) * 10u * 1000u;
    const uint32_t rate = baud ? baud : 9600;
    return static_cast<uint32_t>((bits + rate - 1) / rate) + WRITE_MARGIN_MS;
}

class SerialDevice {
public:
    virtual ~SerialDevice() = default;
    // One synchronous write of all n bytes within WriteTimeLimitMs of the
    // line speed. False when it fails, when the line has not taken every byte
    // by then, or when the stop request (SetWriteStop) says so while the
    // write waits for room; some bytes may have gone out then.
    virtual bool Write(const uint8_t* data, size_t n) = 0;
    // Asked while a write waits for the line to take bytes (Ctrl-C): true
    // ends the write at once with failure. A device that never waits on a
    // write may ignore it.
    virtual void SetWriteStop(std::function<bool()> stop) {}
    // Bytes received and waiting; 0 when the query fails. Clears line errors.
    virtual uint32_t BytesWaiting() = 0;
    // Reads at most n bytes that have already arrived; never waits.
    virtual size_t Read(void* buffer, size_t n) = 0;
    // Returns once a byte is waiting, or the tick count of `clock` has reached
    // `deadline`, or earlier (a signal, a line that has hung up); callers
    // loop and judge by BytesWaiting and the tick count. A device that cannot
    // wait on the system lets the clock idle one step.
    virtual void WaitReadable(Clock& clock, uint32_t deadline) { clock.Idle(); }
    // Drops what was received; the transmit side is left alone.
    virtual bool PurgeInput() = 0;
    // Waits until the driver has sent every byte written so far (its output
    // queue is empty), at most limitMs on the system's tick count. False
    // when the queue is still not empty by then, when the line hangs up or
    // fails meanwhile, or when the stop request (SetWriteStop) says so. Never
    // waits without that limit: tcdrain and FlushFileBuffers can.
    virtual bool Drain(uint32_t limitMs) = 0;
    // Whether the line is still sound: false once it has hung up (its far
    // end closed, the adapter unplugged) or reports an error. Both states
    // last, so a look after a pause sees one that came during it. Never
    // waits; bytes waiting are left alone.
    virtual bool LineSound() = 0;
    // Clears DTR, then RTS, then releases the device. Called once.
    virtual void Close() = 0;
    // True once the line has gone for good while open: a network port whose
    // connection dropped or was taken over by another client. Writes fail
    // from then on. A local port says so through failing writes alone.
    virtual bool Gone() const { return false; }
};

class SerialDeviceFactory {
public:
    virtual ~SerialDeviceFactory() = default;
    // Opens port number `port` exclusively with the given settings. Returns
    // null and fills `error` when the device cannot be opened.
    virtual std::unique_ptr<SerialDevice> Open(int port, const DcbRecord& dcb, OpenError* error) = 0;
    // Opens the device by the name the system gives it (a path on Linux,
    // "COM5" or "\\.\COM5" on Windows), never by way of a number. `port` is
    // the number the dialog's list gives the device (0: none); only factories
    // that stand for numbered ports alone (simulated lines) open by it, which
    // is what this default does.
    virtual std::unique_ptr<SerialDevice> OpenNamed(const std::string& device, int port, const DcbRecord& dcb,
                                                    OpenError* error)
    {
        return Open(port, dcb, error);
    }
    // OpenNamed, with a stop request (Ctrl-C) that an open which waits (a
    // network port's connect) asks while it waits; true ends the open with
    // failure and `error->stopped` set. Factories whose opens never wait need not override it.
    virtual std::unique_ptr<SerialDevice> OpenNamedWithStop(const std::string& device, int port, const DcbRecord& dcb,
                                                            OpenError* error, const std::function<bool()>& stop)
    {
        return OpenNamed(device, port, dcb, error);
    }
};

// A factory that opens `device` by its path whatever number it is asked for,
// for a station's ports beyond the numbers the port catalog has; null where
// the platform has none (Windows, whose ports all have numbers), except for
// a network port's name, which every platform opens so.
std::unique_ptr<SerialDeviceFactory> MakeDeviceFactory(const std::string& device);

} // namespace qd
