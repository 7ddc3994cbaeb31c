// The updater's one access to a serial port: a thin synchronous layer whose
// reads never wait and whose writes wait until the driver has every byte,
// within a time limit from the line speed (WriteTimeLimitMs).
#pragma once

#include "serial/serial_device.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qd {

using BOOL = int;
using BYTE = uint8_t;
using DWORD = uint32_t;
using UINT = unsigned int;
#ifndef TRUE // windows.h has its own
inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;
#endif

class CRS232 {
public:
    // Without a factory the platform's own serial devices are used.
    explicit CRS232(SerialDeviceFactory* factory = nullptr);
    virtual ~CRS232();
    CRS232(const CRS232&) = delete;
    CRS232& operator=(const CRS232&) = delete;

    BOOL Open(int port, int baud, char parity, int dataBits, int stopBits);
    // Opens the device by its name (a path, "COM5"); `port` is the number the
    // dialog's list gives it, which GetPortNumber returns (0: none).
    BOOL OpenNamed(const std::string& device, int port, int baud, char parity, int dataBits, int stopBits);
    void Close();
    BOOL WriteByte(BYTE value);
    BOOL WriteBytes(const BYTE* data, int count);
    BOOL WriteString(const char* text);
    DWORD BytesWaiting();
    UINT ReadBytes(void* buffer, UINT count);
    // Sleeps until a byte is waiting or the tick count of `clock` reaches
    // `deadline` (may return earlier; see SerialDevice::WaitReadable). A
    // closed port sleeps to the deadline.
    void WaitForBytes(Clock& clock, uint32_t deadline);
    BOOL PurgeInput();
    // True once an open line has gone for good (SerialDevice::Gone: a
    // network port's connection dropped).
    bool IsGone() const;
    // Waits until every byte written has left the driver, within the time
    // limit of the last write (WriteTimeLimitMs at the line speed); FALSE
    // when it has not by then or the line failed (SerialDevice::Drain).
    BOOL Drain();
    // FALSE once the line has hung up or failed, or when the port is closed
    // (SerialDevice::LineSound).
    BOOL LineSound();
    int GetPortNumber() const;
    // Asked while a write waits for the line to take bytes: true (Ctrl-C)
    // ends that write at once with FALSE. Kept across opens.
    void SetWriteStop(std::function<bool()> stop);

    // Why the last Open failed (for hints a user can act on).
    const OpenError& LastOpenError() const { return m_LastError; }
    const DcbRecord& LineSettings() const { return m_dcb; }
    void SetFactory(SerialDeviceFactory* factory) { m_Factory = factory; }

    static constexpr DWORD QUEUE_SIZE = 32768;

private:
    BOOL OpenWith(const std::string* device, int port, int baud, char parity, int dataBits, int stopBits);

    int m_nPort = 0;
    DcbRecord m_dcb{};
    BOOL m_bOpen = 0;
    std::unique_ptr<SerialDevice> m_hPort;
    DWORD m_nInQueue = 0;
    DWORD m_nOutQueue = 0;
    size_t m_LastWriteSize = 0;
    SerialDeviceFactory* m_Factory;
    OpenError m_LastError;
    std::function<bool()> m_WriteStop;
};

// Fills the settings record from the arguments of CRS232::Open.
DcbRecord MakeDcb(int baud, char parity, int dataBits, int stopBits);

// The platform's serial devices (implemented once per platform).
SerialDeviceFactory& PlatformSerialFactory();

} // namespace qd
