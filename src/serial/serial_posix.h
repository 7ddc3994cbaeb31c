// Serial devices over termios. The few system calls go through PosixSys so a
// test can watch what a pseudo-terminal cannot show (the modem-line ioctls and
// their order) while everything else runs on the real kernel.
#pragma once

#include "serial/serial_device.h"

#include <cstdint>
#include <functional>
#include <string>

struct termios;
struct pollfd;

namespace qd {

class PosixSys {
public:
    virtual ~PosixSys() = default;
    // Each returns what the system call returns and leaves errno as it set it.
    virtual int Open(const char* path, int flags);
    virtual int Close(int fd);
    virtual long Read(int fd, void* buffer, size_t n);
    virtual long Write(int fd, const void* data, size_t n);
    virtual int Ioctl(int fd, unsigned long request, void* arg);
    virtual int Flock(int fd, int operation);
    virtual int TcGetAttr(int fd, termios* t);
    virtual int TcSetAttr(int fd, int action, const termios* t);
    virtual int TcFlush(int fd, int queue);
    virtual int Poll(pollfd* fds, unsigned long count, int timeoutMs);
};

PosixSys& RealPosixSys();

// Port number -> device path; empty when the number names no device.
using DevicePathResolver = std::function<std::string(int port)>;

class PosixSerialFactory : public SerialDeviceFactory {
public:
    explicit PosixSerialFactory(DevicePathResolver resolver, PosixSys& sys = RealPosixSys());
    std::unique_ptr<SerialDevice> Open(int port, const DcbRecord& dcb, OpenError* error) override;
    // Opens the device node at `device` as it is named; a network port's
    // name (network_port.h) opens that network port.
    std::unique_ptr<SerialDevice> OpenNamed(const std::string& device, int port, const DcbRecord& dcb,
                                            OpenError* error) override;
    std::unique_ptr<SerialDevice> OpenNamedWithStop(const std::string& device, int port, const DcbRecord& dcb,
                                                    OpenError* error, const std::function<bool()>& stop) override;

private:
    DevicePathResolver m_Resolver;
    PosixSys& m_Sys;
};

// Fills `t` (already read from the device) with raw mode and what termios can
// express of the record. Returns the baud rate that has no termios speed
// constant and must be set another way, or 0.
uint32_t ApplyDcbToTermios(const DcbRecord& dcb, termios* t);

// Sets a speed that has no Bnnn constant through the kernel's termios2
// interface. `ioctlFn` carries the request and its argument to the device.
bool ApplyArbitrarySpeed(uint32_t baud, const std::function<int(unsigned long request, void* arg)>& ioctlFn);

// The output speed the device runs at, in bits per second; 0 when unknown.
uint32_t ReadLineSpeed(const std::function<int(unsigned long request, void* arg)>& ioctlFn);

} // namespace qd
