#include "serial/serial_posix.h"

#include "serial/crs232.h"
#include "serial/network_port.h"
#include "serial/port_catalog.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace qd {

int PosixSys::Open(const char* path, int flags) { return ::open(path, flags); }
int PosixSys::Close(int fd) { return ::close(fd); }
long PosixSys::Read(int fd, void* buffer, size_t n) { return ::read(fd, buffer, n); }
long PosixSys::Write(int fd, const void* data, size_t n) { return ::write(fd, data, n); }
int PosixSys::Ioctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }
int PosixSys::Flock(int fd, int operation) { return ::flock(fd, operation); }
int PosixSys::TcGetAttr(int fd, termios* t) { return ::tcgetattr(fd, t); }
int PosixSys::TcSetAttr(int fd, int action, const termios* t) { return ::tcsetattr(fd, action, t); }
int PosixSys::TcFlush(int fd, int queue) { return ::tcflush(fd, queue); }
int PosixSys::Poll(pollfd* fds, unsigned long count, int timeoutMs)
{
    return ::poll(fds, static_cast<nfds_t>(count), timeoutMs);
}

PosixSys& RealPosixSys()
{
    static PosixSys sys;
    return sys;
}

namespace {

struct SpeedEntry {
    uint32_t baud;
    speed_t speed;
};

// The rates CRS232 can ask for. 14400 has no Bnnn constant: it goes through
// ApplyArbitrarySpeed.
constexpr SpeedEntry SPEEDS[] = {
    {300, B300},     {600, B600},     {1200, B1200},   {2400, B2400},   {4800, B4800},   {9600, B9600},
    {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
};

OpenError::Kind KindOfErrno(int e)
{
    switch (e) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case ENOTDIR:
        return OpenError::Kind::NotFound;
    case EBUSY:
    case EWOULDBLOCK:
        return OpenError::Kind::Busy;
    case EACCES:
    case EPERM:
    case EROFS:
        return OpenError::Kind::AccessDenied;
    default:
        return OpenError::Kind::Other;
    }
}

class PosixSerialDevice : public SerialDevice {
public:
    PosixSerialDevice(PosixSys& sys, int fd, uint32_t baud) : m_Sys(sys), m_Fd(fd), m_Baud(baud) {}
    ~PosixSerialDevice() override { Close(); }

    bool Write(const uint8_t* data, size_t n) override
    {
        if (m_Fd < 0)
            return false;
        Clock& clock = SystemClock();
        const uint32_t deadline = clock.TickCount() + WriteTimeLimitMs(n, m_Baud);
        size_t done = 0;
        while (done < n) {
            const long r = m_Sys.Write(m_Fd, data + done, n - done);
            if (r > 0) {
                done += static_cast<size_t>(r);
                continue;
            }
            if (r < 0 && errno == EINTR && !StopRequested())
                continue;
            if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                return false; // EIO after a hang-up: the adapter is gone; or Ctrl-C
            // The output queue is full: wait for room, but no longer than the
            // bytes need at line speed with a margin. A line that takes
            // nothing that long (a hung adapter, a peer that stopped reading)
            // has failed; Ctrl-C, which ends the poll early, ends the write.
            const uint32_t now = clock.TickCount();
            if (DeadlineReached(now, deadline) || StopRequested())
                return false;
            pollfd p{m_Fd, POLLOUT, 0};
            const int pr = m_Sys.Poll(&p, 1, static_cast<int>(std::min<uint32_t>(deadline - now, WRITE_POLL_SLICE_MS)));
            if (pr < 0 && errno == EINTR)
                continue; // looked at again above, with the deadline
            if (pr < 0 || (pr > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))))
                return false;
        }
        return true;
    }

    void SetWriteStop(std::function<bool()> stop) override { m_Stop = std::move(stop); }

    uint32_t BytesWaiting() override
    {
        if (m_Fd < 0)
            return 0;
        int n = 0;
        if (m_Sys.Ioctl(m_Fd, FIONREAD, &n) != 0 || n < 0)
            return 0;
        return static_cast<uint32_t>(n);
    }

    size_t Read(void* buffer, size_t n) override
    {
        if (m_Fd < 0 || n == 0)
            return 0;
        for (;;) {
            const long r = m_Sys.Read(m_Fd, buffer, n);
            if (r >= 0)
                return static_cast<size_t>(r);
            if (errno != EINTR)
                return 0; // EAGAIN: nothing there after all
        }
    }

    void WaitReadable(Clock& clock, uint32_t deadline) override
    {
        if (m_Fd < 0) {
            clock.SleepUntil(deadline);
            return;
        }
        const int32_t ahead = static_cast<int32_t>(deadline - clock.TickCount());
        if (ahead <= 0)
            return;
        pollfd p{m_Fd, POLLIN, 0};
        // A signal ends the wait early (EINTR), which lets Ctrl-C through at once.
        if (m_Sys.Poll(&p, 1, ahead) <= 0)
            return;
        // A line that has hung up says so at once on every poll (as readable
        // too, since a read would not block): unless bytes wait, rest a while
        // so that the caller's loop does not spin until its time limit.
        if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) && BytesWaiting() == 0)
            clock.SleepUntil(clock.TickCount() + static_cast<uint32_t>(std::min<int32_t>(ahead, HANGUP_REST_MS)));
    }

    bool PurgeInput() override { return m_Fd >= 0 && m_Sys.TcFlush(m_Fd, TCIFLUSH) == 0; }

    // tcdrain would wait without limit on a line that takes nothing: the
    // output queue is looked at (TIOCOUTQ) in short slices instead, each a
    // poll that a hang-up ends at once.
    bool Drain(uint32_t limitMs) override
    {
        if (m_Fd < 0)
            return false;
        Clock& clock = SystemClock();
        const uint32_t deadline = clock.TickCount() + limitMs;
        for (;;) {
            int queued = 0;
            if (m_Sys.Ioctl(m_Fd, TIOCOUTQ, &queued) != 0) {
                if (errno == EINTR)
                    continue;
                // A driver without the query: the line is judged by its state.
                if (errno != ENOTTY && errno != EINVAL)
                    return false;
                queued = 0;
            }
            if (queued <= 0)
                return LineSound(0);
            const uint32_t now = clock.TickCount();
            if (DeadlineReached(now, deadline) || StopRequested())
                return false;
            if (!LineSound(static_cast<int>(std::min<uint32_t>(deadline - now, DRAIN_POLL_SLICE_MS))))
                return false;
        }
    }

    bool LineSound() override { return m_Fd >= 0 && LineSound(0); }

    void Close() override
    {
        if (m_Fd < 0)
            return;
        int dtr = TIOCM_DTR;
        int rts = TIOCM_RTS;
        m_Sys.Ioctl(m_Fd, TIOCMBIC, &dtr);
        m_Sys.Ioctl(m_Fd, TIOCMBIC, &rts);
        // The exclusive flag lives on the tty, not on our descriptor; a pty
        // whose other side stays open would keep it.
        m_Sys.Ioctl(m_Fd, TIOCNXCL, nullptr);
        m_Sys.Close(m_Fd); // also drops the flock
        m_Fd = -1;
    }

private:
    static constexpr int32_t HANGUP_REST_MS = 10;
    // A write waiting for room looks at the stop request at least this often
    // (a signal may come to another thread than the one that waits).
    static constexpr uint32_t WRITE_POLL_SLICE_MS = 50;
    // A drain looks at the output queue this often.
    static constexpr uint32_t DRAIN_POLL_SLICE_MS = 2;

    bool StopRequested() const { return m_Stop && m_Stop(); }

    // Waits up to timeoutMs for the line to hang up or fail (no event is
    // asked for: poll reports those by itself, and bytes that arrive do not
    // end the wait); false when it did. A signal ends the wait early.
    bool LineSound(int timeoutMs)
    {
        pollfd p{m_Fd, 0, 0};
        const int pr = m_Sys.Poll(&p, 1, timeoutMs);
        if (pr < 0)
            return errno == EINTR;
        return pr == 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
    }

    PosixSys& m_Sys;
    int m_Fd;
    uint32_t m_Baud;
    std::function<bool()> m_Stop;
};

} // namespace

uint32_t ApplyDcbToTermios(const DcbRecord& dcb, termios* t)
{
    cfmakeraw(t);
    // Breaks are dropped as the Windows driver drops them; without INPCK a
    // byte with a parity or framing error is delivered as received instead of
    // being turned into 0 or dropped, so a line error never stops a read.
    t->c_iflag |= IGNBRK;
    t->c_iflag &= ~(INPCK | IGNPAR | PARMRK | IXON | IXOFF | IXANY);
    t->c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
#ifdef CMSPAR
    t->c_cflag &= ~CMSPAR;
#endif
    // HUPCL: the kernel drops DTR and RTS at the last close even when this
    // process dies before Close runs.
    t->c_cflag |= CLOCAL | CREAD | HUPCL;

    switch (dcb.ByteSize) {
    case 5: t->c_cflag |= CS5; break;
    case 6: t->c_cflag |= CS6; break;
    case 7: t->c_cflag |= CS7; break;
    default: t->c_cflag |= CS8; break; // termios has nothing outside 5 to 8
    }

    switch (dcb.Parity) {
    case 1: t->c_cflag |= PARENB | PARODD; break;
    case 2: t->c_cflag |= PARENB; break;
#ifdef CMSPAR
    case 3: t->c_cflag |= PARENB | CMSPAR | PARODD; break;
    case 4: t->c_cflag |= PARENB | CMSPAR; break;
#endif
    default: break;
    }

    if (dcb.StopBits != 0)
        t->c_cflag |= CSTOPB; // 1.5 exists only as CSTOPB with 5 data bits

    t->c_cc[VMIN] = 0;
    t->c_cc[VTIME] = 0;

    for (const SpeedEntry& s : SPEEDS) {
        if (s.baud == dcb.BaudRate) {
            cfsetispeed(t, s.speed);
            cfsetospeed(t, s.speed);
            return 0;
        }
    }
    // Set the neighbour first so a driver that refuses the exact rate is
    // still left close to it.
    cfsetispeed(t, B9600);
    cfsetospeed(t, B9600);
    return dcb.BaudRate;
}

PosixSerialFactory::PosixSerialFactory(DevicePathResolver resolver, PosixSys& sys)
    : m_Resolver(std::move(resolver)), m_Sys(sys)
{
}

std::unique_ptr<SerialDevice> PosixSerialFactory::Open(int port, const DcbRecord& dcb, OpenError* error)
{
    return OpenNamed(m_Resolver ? m_Resolver(port) : std::string(), port, dcb, error);
}

std::unique_ptr<SerialDevice> PosixSerialFactory::OpenNamed(const std::string& device, int port, const DcbRecord& dcb,
                                                            OpenError* error)
{
    return OpenNamedWithStop(device, port, dcb, error, {});
}

std::unique_ptr<SerialDevice> PosixSerialFactory::OpenNamedWithStop(const std::string& device, int,
                                                                    const DcbRecord& dcb, OpenError* error,
                                                                    const std::function<bool()>& stop)
{
    if (IsNetworkPortName(device))
        return OpenNetworkPort(device, dcb, error, stop);
    OpenError local;
    OpenError& err = error ? *error : local;
    err = OpenError{};
    err.device = device;
    auto fail = [&err](int code) -> std::unique_ptr<SerialDevice> {
        err.kind = KindOfErrno(code);
        err.systemCode = code;
        return nullptr;
    };
    if (err.device.empty())
        return fail(ENOENT);

    // O_NONBLOCK: the open must not wait for carrier, reads must never wait,
    // and writes poll for room themselves.
    const int fd = m_Sys.Open(err.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(errno);

    auto failClose = [&](int code) {
        m_Sys.Close(fd);
        return fail(code);
    };
    // TIOCEXCL keeps other programs out (except root); the lock also keeps
    // out a second open from a program like this one, root or not.
    if (m_Sys.Flock(fd, LOCK_EX | LOCK_NB) != 0)
        return failClose(errno == EWOULDBLOCK ? EBUSY : errno);
    termios t{};
    if (m_Sys.TcGetAttr(fd, &t) != 0)
        return failClose(errno); // not a terminal
    m_Sys.Ioctl(fd, TIOCEXCL, nullptr);

    // As on Windows, a driver that refuses the settings leaves the port open.
    const uint32_t odd = ApplyDcbToTermios(dcb, &t);
    m_Sys.TcSetAttr(fd, TCSANOW, &t);
    if (odd != 0)
        ApplyArbitrarySpeed(odd, [&](unsigned long request, void* arg) { return m_Sys.Ioctl(fd, request, arg); });

    int dtr = TIOCM_DTR;
    int rts = TIOCM_RTS;
    m_Sys.Ioctl(fd, TIOCMBIS, &dtr);
    m_Sys.Ioctl(fd, TIOCMBIS, &rts);
    return std::make_unique<PosixSerialDevice>(m_Sys, fd, dcb.BaudRate);
}

std::unique_ptr<SerialDeviceFactory> MakeDeviceFactory(const std::string& device)
{
    return std::make_unique<PosixSerialFactory>([device](int) { return device; });
}

SerialDeviceFactory& PlatformSerialFactory()
{
    static PosixSerialFactory factory([](int port) { return PlatformPortCatalog().DevicePath(port); });
    return factory;
}

} // namespace qd
