// The seam under CRS232: one open serial device, and the factory that opens
// one by port number. The platform files (posix_serial.cpp, win32_serial.cpp)
// implement it over the operating system; tests put fakes or simulated units
// behind it.
#pragma once

#include "core/clock.h"

#include <cstddef>
#include <cstdint>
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
    enum class Kind { None, NotFound, Busy, AccessDenied, Other };
    Kind kind = Kind::None;
    int systemCode = 0;     // errno or GetLastError()
    std::string device;     // the device name that was tried
};

class SerialDevice {
public:
    virtual ~SerialDevice() = default;
    // One synchronous write of all n bytes; no time limit. False on failure.
    virtual bool Write(const uint8_t* data, size_t n) = 0;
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
    // Clears DTR, then RTS, then releases the device. Called once.
    virtual void Close() = 0;
};

class SerialDeviceFactory {
public:
    virtual ~SerialDeviceFactory() = default;
    // Opens port number `port` exclusively with the given settings. Returns
    // null and fills `error` when the device cannot be opened.
    virtual std::unique_ptr<SerialDevice> Open(int port, const DcbRecord& dcb, OpenError* error) = 0;
};

} // namespace qd
