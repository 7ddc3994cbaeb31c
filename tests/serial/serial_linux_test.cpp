// CRS232 over real pseudo-terminals: the test holds the master side and plays
// the unit; the class opens the slave as its serial device.
#include "serial/crs232.h"
#include "serial/serial_posix.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>
#include <string>
#include <vector>

namespace qd {
namespace {

constexpr int PORT_A = 7;
constexpr int PORT_B = 8;
// Safety bound for data to cross the pty; no assertion depends on it.
constexpr int CROSSING_LIMIT_MS = 5000;

void PauseOneMs()
{
    timespec t{0, 1000000};
    nanosleep(&t, nullptr);
}

struct Pty {
    int master = -1;
    int slave = -1; // kept open so the line never hangs up under the test
    std::string path;

    Pty()
    {
        char name[128] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) == 0)
            path = name;
    }
    ~Pty() { CloseMaster(), CloseSlave(); }
    void CloseMaster()
    {
        if (master >= 0)
            close(master);
        master = -1;
    }
    void CloseSlave()
    {
        if (slave >= 0)
            close(slave);
        slave = -1;
    }

    void Send(const std::vector<uint8_t>& bytes) const
    {
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    std::vector<uint8_t> Receive(size_t count) const
    {
        std::vector<uint8_t> got;
        int waited = 0;
        while (got.size() < count && waited < CROSSING_LIMIT_MS) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 1) <= 0) {
                ++waited;
                continue;
            }
            uint8_t buffer[512];
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }

    termios Settings() const
    {
        termios t{};
        tcgetattr(master, &t); // on Linux the master reports the slave's settings
        return t;
    }
};

// Waits until the port reports `count` bytes (or the safety bound passes).
DWORD WaitForWaiting(CRS232& serial, DWORD count)
{
    for (int i = 0; i < CROSSING_LIMIT_MS && serial.BytesWaiting() < count; ++i)
        PauseOneMs();
    return serial.BytesWaiting();
}

class PosixSerialTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(a.path.empty());
        ASSERT_FALSE(b.path.empty());
    }

    std::string PathOf(int port) const
    {
        if (port == PORT_A)
            return a.path;
        if (port == PORT_B)
            return b.path;
        auto it = otherPaths.find(port);
        return it == otherPaths.end() ? std::string() : it->second;
    }

    Pty a;
    Pty b;
    std::map<int, std::string> otherPaths;
    PosixSerialFactory factory{[this](int port) { return PathOf(port); }};
    CRS232 serial{&factory};
};

TEST_F(PosixSerialTest, ReadReturnsAtOnceWhenNothingWaits)
{
    ASSERT_TRUE(serial.Open(PORT_A, 57600, 'N', 8, 1));
    uint8_t buffer[10];
    EXPECT_EQ(serial.BytesWaiting(), 0u);
    EXPECT_EQ(serial.ReadBytes(buffer, sizeof buffer), 0u);
}

TEST_F(PosixSerialTest, ReadTakesNoMoreThanIsWaiting)
{
    ASSERT_TRUE(serial.Open(PORT_A, 57600, 'N', 8, 1));
    a.Send({0x21, 0x00, 0x40});
    ASSERT_EQ(WaitForWaiting(serial, 3), 3u);
    uint8_t buffer[10] = {};
    ASSERT_EQ(serial.ReadBytes(buffer, 10), 3u);
    EXPECT_EQ(buffer[0], 0x21);
    EXPECT_EQ(buffer[1], 0x00);
    EXPECT_EQ(buffer[2], 0x40);
    EXPECT_EQ(serial.ReadBytes(buffer, 10), 0u);
}

// Raw mode: no byte value is special in either direction (zero, XON/XOFF,
// CR/LF, the interrupt and erase characters, 0xFF).
TEST_F(PosixSerialTest, EveryByteValuePassesBothWays)
{
    ASSERT_TRUE(serial.Open(PORT_A, 57600, 'N', 8, 1));
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[static_cast<size_t>(i)] = static_cast<uint8_t>(i);

    ASSERT_TRUE(serial.WriteBytes(all.data(), static_cast<int>(all.size())));
    EXPECT_EQ(a.Receive(all.size()), all);

    a.Send(all);
    ASSERT_EQ(WaitForWaiting(serial, 256), 256u);
    std::vector<uint8_t> got(256);
    ASSERT_EQ(serial.ReadBytes(got.data(), 256), 256u);
    EXPECT_EQ(got, all);
}

TEST_F(PosixSerialTest, PurgeDropsWhatWaitedAndKeepsWhatFollows)
{
    ASSERT_TRUE(serial.Open(PORT_A, 57600, 'N', 8, 1));
    a.Send({1, 2, 3, 4});
    ASSERT_EQ(WaitForWaiting(serial, 4), 4u);
    ASSERT_TRUE(serial.PurgeInput());
    EXPECT_EQ(serial.BytesWaiting(), 0u);

    a.Send({0xD0});
    ASSERT_EQ(WaitForWaiting(serial, 1), 1u);
    uint8_t byte = 0;
    ASSERT_EQ(serial.ReadBytes(&byte, 1), 1u);
    EXPECT_EQ(byte, 0xD0);
}

TEST_F(PosixSerialTest, SecondOpenInThisProcessIsBusy)
{
    ASSERT_TRUE(serial.Open(PORT_A, 57600, 'N', 8, 1));
    CRS232 second(&factory);
    EXPECT_FALSE(second.Open(PORT_A, 57600, 'N', 8, 1));
    EXPECT_EQ(second.LastOpenError().kind, OpenError::Kind::Busy);
    EXPECT_EQ(second.GetPortNumber(), -1);

    serial.Close();
    EXPECT_TRUE(second.Open(PORT_A, 57600, 'N', 8, 1));
}

TEST_F(PosixSerialTest, OpenFromAnotherProgramIsBusy)
{
    ASSERT_TRUE(serial.Open(PORT_A, 57600, 'N', 8, 1));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        PosixSerialFactory own([this](int port) { return PathOf(port); });
        OpenError error;
        const bool opened = own.Open(PORT_A, MakeDcb(57600, 'N', 8, 1), &error) != nullptr;
        _exit(opened ? 1 : error.kind == OpenError::Kind::Busy ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the second program opened the port; 2: it failed for another reason";
}

struct OpenFailureCase {
    const char* what;
    std::string path;
    OpenError::Kind kind;
};

TEST_F(PosixSerialTest, OpenOfAnUnusableDeviceFailsAndLeavesThePortClosed)
{
    char folder[] = "/tmp/qd-serial-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string plainFile = std::string(folder) + "/plain";
    close(open(plainFile.c_str(), O_CREAT | O_WRONLY, 0600));

    const OpenFailureCase cases[] = {
        {"no such device", std::string(folder) + "/ttyUSB9", OpenError::Kind::NotFound},
        {"number names no device", "", OpenError::Kind::NotFound},
        {"not a terminal", plainFile, OpenError::Kind::Other},
        {"a folder", folder, OpenError::Kind::Other},
    };
    for (const OpenFailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        otherPaths[3] = c.path;
        ASSERT_TRUE(serial.Open(PORT_A, 57600, 'N', 8, 1));
        EXPECT_FALSE(serial.Open(3, 57600, 'N', 8, 1));
        EXPECT_EQ(serial.GetPortNumber(), -1);
        EXPECT_EQ(serial.LastOpenError().kind, c.kind);
        EXPECT_NE(serial.LastOpenError().systemCode, 0);
        // The failed open closed the old port: another opener gets it.
        CRS232 other(&factory);
        EXPECT_TRUE(other.Open(PORT_A, 57600, 'N', 8, 1));
    }
    unlink(plainFile.c_str());
    rmdir(folder);
}

TEST_F(PosixSerialTest, ReopenClosesTheOldDevice)
{
    ASSERT_TRUE(serial.Open(PORT_A, 57600, 'N', 8, 1));
    ASSERT_TRUE(serial.Open(PORT_B, 57600, 'N', 8, 1));
    EXPECT_EQ(serial.GetPortNumber(), PORT_B);
    CRS232 other(&factory);
    EXPECT_TRUE(other.Open(PORT_A, 57600, 'N', 8, 1));
    CRS232 third(&factory);
    EXPECT_FALSE(third.Open(PORT_B, 57600, 'N', 8, 1));
}

// A pulled USB adapter hangs the tty up; a pty whose master closes does the
// same to its slave.
TEST_F(PosixSerialTest, VanishedDeviceReadsNothingAndWritesFail)
{
    ASSERT_TRUE(serial.Open(PORT_A, 57600, 'N', 8, 1));
    a.CloseMaster();
    uint8_t buffer[4];
    EXPECT_EQ(serial.BytesWaiting(), 0u);
    EXPECT_EQ(serial.ReadBytes(buffer, sizeof buffer), 0u);
    std::vector<uint8_t> page(256, 0x55);
    EXPECT_FALSE(serial.WriteBytes(page.data(), static_cast<int>(page.size())));
    serial.Close();
    EXPECT_EQ(serial.GetPortNumber(), -1);
}

// The wait for a byte sleeps on the descriptor: it ends when a byte comes,
// lasts its whole time on a quiet line, and does not spin on a dead one.
TEST_F(PosixSerialTest, WaitForBytesSleepsUntilAByteOrTheDeadline)
{
    ASSERT_TRUE(serial.Open(PORT_A, 57600, 'N', 8, 1));
    Clock& clock = SystemClock();

    uint32_t start = clock.TickCount();
    serial.WaitForBytes(clock, start + 30);
    EXPECT_GE(clock.TickCount() - start, 30u) << "a quiet line waits its whole time";
    EXPECT_EQ(serial.BytesWaiting(), 0u);

    std::thread unit([this] {
        timespec t{0, 20000000};
        nanosleep(&t, nullptr);
        a.Send({0x21});
    });
    start = clock.TickCount();
    serial.WaitForBytes(clock, start + 10 * CROSSING_LIMIT_MS);
    const uint32_t waited = clock.TickCount() - start;
    unit.join();
    EXPECT_LT(waited, static_cast<uint32_t>(CROSSING_LIMIT_MS)) << "the byte ends the wait";
    EXPECT_EQ(WaitForWaiting(serial, 1), 1u);

    // Bytes already waiting: back at once (the deadline has passed as well).
    serial.WaitForBytes(clock, clock.TickCount() - 1);
    EXPECT_EQ(serial.BytesWaiting(), 1u);
}

TEST_F(PosixSerialTest, WaitOnAHungUpLineRestsInsteadOfSpinning)
{
    ASSERT_TRUE(serial.Open(PORT_A, 57600, 'N', 8, 1));
    a.CloseMaster();
    Clock& clock = SystemClock();
    const uint32_t start = clock.TickCount();
    int turns = 0;
    while (clock.TickCount() - start < 100) {
        serial.WaitForBytes(clock, start + 100);
        ++turns;
    }
    EXPECT_LE(turns, 100 / 10 + 2);
}

// A line whose far end stops reading fills up and then takes nothing (a hung
// USB-CDC adapter, a stopped peer). A write on it ends by itself once its time
// limit from the line speed has passed, and fails; a stop request (Ctrl-C)
// ends it at once.
TEST_F(PosixSerialTest, WriteOnALineThatTakesNothingEndsAtItsTimeLimit)
{
    ASSERT_TRUE(serial.Open(PORT_A, 57600, 'N', 8, 1));
    // Nobody reads the master: fill the line's buffer through the test's own
    // descriptor of the same terminal.
    ASSERT_EQ(fcntl(a.slave, F_SETFL, fcntl(a.slave, F_GETFL) | O_NONBLOCK), 0);
    // The kernel moves bytes on to the master's side behind the writer's
    // back, so the line is full only once a round after a pause takes nothing.
    const std::vector<uint8_t> junk(4096, 0x55);
    for (int round = 0; round < 100; ++round) {
        size_t took = 0;
        for (ssize_t n; (n = write(a.slave, junk.data(), junk.size())) > 0;)
            took += static_cast<size_t>(n);
        ASSERT_EQ(errno, EAGAIN);
        if (took == 0 && round > 0)
            break;
        timespec t{0, 50000000};
        nanosleep(&t, nullptr);
    }

    Clock& clock = SystemClock();
    const std::vector<uint8_t> page(256, 0xAA);
    const uint32_t limit = WriteTimeLimitMs(page.size(), 57600);
    EXPECT_EQ(limit, 45u + WRITE_MARGIN_MS);
    auto timedWrite = [&](uint32_t* took) {
        std::atomic<bool> done{false};
        bool ok = true;
        const uint32_t start = clock.TickCount();
        std::thread writer([&] {
            ok = serial.WriteBytes(page.data(), static_cast<int>(page.size())) != 0;
            *took = clock.TickCount() - start;
            done = true;
        });
        for (int i = 0; i < CROSSING_LIMIT_MS && !done; ++i)
            PauseOneMs();
        const bool ended = done;
        if (!ended)
            a.CloseMaster(); // a hang-up frees a write that would wait for ever
        writer.join();
        EXPECT_TRUE(ended) << "the write must end by itself";
        return ok;
    };

    uint32_t took = 0;
    EXPECT_FALSE(timedWrite(&took));
    EXPECT_GE(took + 1, limit) << "the line had its whole time limit";

    std::atomic<bool> stop{false};
    serial.SetWriteStop([&stop] { return stop.load(); });
    std::thread ctrlC([&stop] {
        timespec t{0, 50000000};
        nanosleep(&t, nullptr);
        stop = true;
    });
    EXPECT_FALSE(timedWrite(&took));
    ctrlC.join();
    EXPECT_LT(took, limit) << "the stop request ends the write before its limit";
}

TEST_F(PosixSerialTest, ClosedPortWaitsToTheDeadline)
{
    VirtualClock clock(1000);
    serial.WaitForBytes(clock, 1400);
    EXPECT_EQ(clock.TickCount(), 1400u);
}

// Passes every call through and records the ones that matter here.
class RecordingSys : public PosixSys {
public:
    struct Call {
        std::string name;
        unsigned long request = 0;
        int bits = 0;
    };

    int Ioctl(int fd, unsigned long request, void* arg) override
    {
        if (request == TIOCMBIS || request == TIOCMBIC)
            calls.push_back({"ioctl", request, *static_cast<int*>(arg)});
        return PosixSys::Ioctl(fd, request, arg);
    }
    int TcSetAttr(int fd, int action, const termios* t) override
    {
        settings.push_back(*t);
        return PosixSys::TcSetAttr(fd, action, t);
    }
    int Close(int fd) override
    {
        calls.push_back({"close"});
        return PosixSys::Close(fd);
    }
    long Write(int fd, const void* data, size_t n) override
    {
        // Short writes, an interrupted one and a full queue, in turn.
        switch (writeCalls++ % 4) {
        case 1:
            errno = EINTR;
            return -1;
        case 3:
            errno = EAGAIN;
            return -1;
        default:
            return PosixSys::Write(fd, data, n < 3 ? n : 3);
        }
    }

    int Poll(pollfd* fds, unsigned long count, int timeoutMs) override
    {
        polls.push_back({fds[0].events, timeoutMs});
        return PosixSys::Poll(fds, count, timeoutMs);
    }

    std::vector<Call> calls;
    std::vector<termios> settings;
    std::vector<std::pair<short, int>> polls; // events, time-out
    int writeCalls = 0;
};

class PosixSerialSeamTest : public PosixSerialTest {
protected:
    RecordingSys sys;
    PosixSerialFactory recorded{[this](int port) { return PathOf(port); }, sys};
    CRS232 watched{&recorded};
};

TEST_F(PosixSerialSeamTest, RaisesDtrAndRtsOnOpenAndDropsDtrThenRtsBeforeClosing)
{
    ASSERT_TRUE(watched.Open(PORT_A, 57600, 'N', 8, 1));
    ASSERT_EQ(sys.calls.size(), 2u);
    EXPECT_EQ(sys.calls[0].request, static_cast<unsigned long>(TIOCMBIS));
    EXPECT_EQ(sys.calls[0].bits, TIOCM_DTR);
    EXPECT_EQ(sys.calls[1].request, static_cast<unsigned long>(TIOCMBIS));
    EXPECT_EQ(sys.calls[1].bits, TIOCM_RTS);

    sys.calls.clear();
    watched.Close();
    ASSERT_EQ(sys.calls.size(), 3u);
    EXPECT_EQ(sys.calls[0].request, static_cast<unsigned long>(TIOCMBIC));
    EXPECT_EQ(sys.calls[0].bits, TIOCM_DTR);
    EXPECT_EQ(sys.calls[1].request, static_cast<unsigned long>(TIOCMBIC));
    EXPECT_EQ(sys.calls[1].bits, TIOCM_RTS);
    EXPECT_EQ(sys.calls[2].name, "close");

    sys.calls.clear();
    watched.Close();
    EXPECT_TRUE(sys.calls.empty()) << "a second Close must do nothing";
}

// The time-out handed to poll is what is left to the deadline on the
// caller's clock; a deadline that has passed asks nothing.
TEST_F(PosixSerialSeamTest, WaitPollsForInputUntilTheDeadlineOfTheGivenClock)
{
    ASSERT_TRUE(watched.Open(PORT_A, 57600, 'N', 8, 1));
    VirtualClock clock(0xFFFFFFF0u);
    watched.WaitForBytes(clock, 0x0C); // 28 ms ahead, across the wrap
    watched.WaitForBytes(clock, 0xFFFFFFF0u);
    watched.WaitForBytes(clock, 0xFFFFFF00u);
    ASSERT_EQ(sys.polls.size(), 1u);
    EXPECT_EQ(sys.polls[0].first, POLLIN);
    EXPECT_EQ(sys.polls[0].second, 28);
}

TEST_F(PosixSerialSeamTest, DestructorDropsTheLines)
{
    {
        CRS232 scoped(&recorded);
        ASSERT_TRUE(scoped.Open(PORT_A, 57600, 'N', 8, 1));
        sys.calls.clear();
    }
    ASSERT_EQ(sys.calls.size(), 3u);
    EXPECT_EQ(sys.calls[0].bits, TIOCM_DTR);
    EXPECT_EQ(sys.calls[1].bits, TIOCM_RTS);
    EXPECT_EQ(sys.calls[2].name, "close");
}

TEST_F(PosixSerialSeamTest, WriteDeliversEveryByteThroughShortAndInterruptedWrites)
{
    ASSERT_TRUE(watched.Open(PORT_A, 57600, 'N', 8, 1));
    std::vector<uint8_t> page(256);
    for (size_t i = 0; i < page.size(); ++i)
        page[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(watched.WriteBytes(page.data(), static_cast<int>(page.size())));
    EXPECT_GT(sys.writeCalls, 100);
    EXPECT_EQ(a.Receive(page.size()), page);
}

struct LineCase {
    int baud;
    char parity;
    int dataBits;
    int stopBits;
    speed_t speed;
    tcflag_t size;
    tcflag_t parityBits; // of PARENB | PARODD | CMSPAR
    bool twoStopBits;
};

// A pty keeps the speed and the raw-mode flags but forces CS8 and no parity,
// so the settings are read where they are handed to the driver.
class PosixLineSettingsTest : public PosixSerialSeamTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(PosixLineSettingsTest, MapsTheSettingsOntoTermios)
{
    const LineCase& c = GetParam();
    ASSERT_TRUE(watched.Open(PORT_A, c.baud, c.parity, c.dataBits, c.stopBits));
    ASSERT_EQ(sys.settings.size(), 1u);
    const termios t = sys.settings[0];
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    EXPECT_EQ(t.c_cflag & CSIZE, c.size);
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.parityBits);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStopBits);

    // Raw, no flow control, receiver on, modem lines ignored, no waiting.
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | INPCK | ICRNL | INLCR | IGNCR | ISTRIP | PARMRK), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);

    const termios held = a.Settings();
    EXPECT_EQ(cfgetospeed(&held), c.speed);
    EXPECT_EQ(held.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(held.c_iflag & (IXON | IXOFF | ICRNL), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, PosixLineSettingsTest,
    ::testing::Values(LineCase{57600, 'N', 8, 1, B57600, CS8, 0, false},     // the update run
                      LineCase{1000, 'N', 8, 1, B9600, CS8, 0, false},       // unknown rate
                      LineCase{115200, 'E', 7, 2, B115200, CS7, PARENB, true},
                      LineCase{300, 'O', 5, 1, B300, CS5, PARENB | PARODD, false},
                      LineCase{19200, 'M', 6, 0, B19200, CS6, PARENB | PARODD | CMSPAR, false},
                      LineCase{38400, 'S', 8, 3, B38400, CS8, PARENB | CMSPAR, false},
                      LineCase{4800, 'n', 9, 1, B4800, CS8, 0, false}, // lower case: none; 9 bits: 8
                      LineCase{2400, 'X', 4, 1, B2400, CS8, 0, false}));

TEST_F(PosixSerialTest, RateWithoutTermiosConstantIsSetExactly)
{
    ASSERT_TRUE(serial.Open(PORT_A, 14400, 'N', 8, 1));
    const int master = a.master;
    EXPECT_EQ(ReadLineSpeed([master](unsigned long request, void* arg) { return ioctl(master, request, arg); }),
              14400u);
}

} // namespace
} // namespace qd

namespace qd {
namespace {

// The end command's confirmation: a drain of what was written and a look at
// whether the line is still there. A pty whose master closes hangs up its
// slave as a pulled USB adapter hangs up its tty; both states last.
TEST_F(PosixSerialTest, DrainAndLineStateSeeAHangUp)
{
    ASSERT_TRUE(serial.Open(PORT_A, 57600, 'N', 8, 1));
    const uint8_t end[2] = {0xFF, 0xFF};
    ASSERT_TRUE(serial.WriteBytes(end, 2));
    EXPECT_TRUE(serial.Drain());
    EXPECT_TRUE(serial.LineSound());
    a.CloseMaster();
    EXPECT_FALSE(serial.LineSound());
    EXPECT_FALSE(serial.LineSound()) << "the hang-up lasts";
    EXPECT_FALSE(serial.Drain());
    serial.Close();
    EXPECT_FALSE(serial.Drain()) << "a closed port drains nothing";
    EXPECT_FALSE(serial.LineSound());
}

// A driver whose output queue never empties (flow control that never lets
// go, a hung adapter) holds the drain no longer than the write time limit of
// the last write; a stop request (Ctrl-C) ends it at once.
class StuckQueueSys : public PosixSys {
public:
    int Ioctl(int fd, unsigned long request, void* arg) override
    {
        if (request == TIOCOUTQ) {
            ++queueLooks;
            *static_cast<int*>(arg) = 2;
            return 0;
        }
        return PosixSys::Ioctl(fd, request, arg);
    }
    int queueLooks = 0;
};

TEST_F(PosixSerialTest, ADrainThatNeverEndsStopsAtItsLimit)
{
    StuckQueueSys sys;
    PosixSerialFactory stuckFactory{[this](int port) { return PathOf(port); }, sys};
    CRS232 port(&stuckFactory);
    ASSERT_TRUE(port.Open(PORT_A, 57600, 'N', 8, 1));
    const uint8_t end = 0xFF;
    ASSERT_TRUE(port.WriteByte(end));
    Clock& clock = SystemClock();
    const uint32_t limit = WriteTimeLimitMs(1, 57600);
    uint32_t start = clock.TickCount();
    EXPECT_FALSE(port.Drain());
    uint32_t took = clock.TickCount() - start;
    EXPECT_GE(took, limit);
    EXPECT_LT(took, limit + static_cast<uint32_t>(CROSSING_LIMIT_MS));
    EXPECT_GT(sys.queueLooks, 10) << "the queue is looked at again and again, not waited on blindly";

    std::atomic<bool> stop{false};
    port.SetWriteStop([&stop] { return stop.load(); });
    std::thread ctrlC([&stop] {
        timespec t{0, 50000000};
        nanosleep(&t, nullptr);
        stop = true;
    });
    start = clock.TickCount();
    EXPECT_FALSE(port.Drain());
    took = clock.TickCount() - start;
    ctrlC.join();
    EXPECT_LT(took, limit) << "the stop request ends the drain before its limit";
}

} // namespace
} // namespace qd
