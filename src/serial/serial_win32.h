// Serial devices over the Win32 communications functions. The calls go through
// Win32Comm so a test can watch the ones a mapped pseudo-terminal cannot show
// (the modem-line escapes and their order).
#pragma once

#include "serial/serial_device.h"

#include <windows.h>

namespace qd {

// Types are spelt ::DWORD and ::BOOL: crs232.h has names of its own for them
// in this namespace, and the order of includes must not change this class.
class Win32Comm {
public:
    virtual ~Win32Comm() = default;
    // CreateFileA, without security attributes or template.
    virtual HANDLE OpenDevice(const char* name, ::DWORD access, ::DWORD shareMode, ::DWORD creation, ::DWORD flags);
    virtual ::BOOL SetupComm(HANDLE h, ::DWORD inQueue, ::DWORD outQueue);
    virtual ::BOOL SetCommTimeouts(HANDLE h, COMMTIMEOUTS* timeouts);
    virtual ::BOOL SetCommState(HANDLE h, DCB* dcb);
    virtual ::BOOL ReadFile(HANDLE h, void* buffer, ::DWORD n, ::DWORD* read);
    virtual ::BOOL WriteFile(HANDLE h, const void* data, ::DWORD n, ::DWORD* written);
    virtual ::BOOL ClearCommError(HANDLE h, ::DWORD* errors, COMSTAT* status);
    virtual ::BOOL PurgeComm(HANDLE h, ::DWORD flags);
    virtual ::BOOL EscapeCommFunction(HANDLE h, ::DWORD function);
    virtual ::BOOL CloseHandle(HANDLE h);
};

Win32Comm& RealWin32Comm();

class Win32SerialFactory : public SerialDeviceFactory {
public:
    explicit Win32SerialFactory(Win32Comm& comm = RealWin32Comm()) : m_Comm(comm) {}
    std::unique_ptr<SerialDevice> Open(int port, const DcbRecord& dcb, OpenError* error) override;
    // "COM5" or "\\.\COM5" (any device name the system knows), or a
    // network port's name (network_port.h).
    std::unique_ptr<SerialDevice> OpenNamed(const std::string& device, int port, const DcbRecord& dcb,
                                            OpenError* error) override;
    std::unique_ptr<SerialDevice> OpenNamedWithStop(const std::string& device, int port, const DcbRecord& dcb,
                                                    OpenError* error, const std::function<bool()>& stop) override;

private:
    Win32Comm& m_Comm;
};

// The device-control block that SetCommState gets for the record.
DCB DcbFromRecord(const DcbRecord& record);

// "\\.\COMn"
std::string ComDeviceName(int port);

} // namespace qd
