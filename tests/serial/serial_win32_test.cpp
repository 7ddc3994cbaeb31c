// CRS232 over the Win32 communications functions: the calls and their order
// through a recording seam, and the real thing on a COM port whose far end
// the test holds (under Wine, two COM ports mapped onto a linked pair of
// pseudo-terminals; see scripts/test-windows.sh).
#include "serial/crs232.h"
#include "serial/serial_win32.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace qd {
namespace {

// Safety bound for data to cross the line; no assertion depends on it.
constexpr int CROSSING_LIMIT_MS = 5000;

TEST(Win32SerialTest, DeviceNames)
{
    EXPECT_EQ(ComDeviceName(1), "\\\\.\\COM1");
    EXPECT_EQ(ComDeviceName(22), "\\\\.\\COM22");
}

// Even parity, seven data bits and two stop bits are used because NOPARITY and ONESTOPBIT are
// zero: a field that was never copied would go unnoticed with them.
TEST(Win32SerialTest, DcbIsTheRecordFieldForField)
{
    const DcbRecord r = MakeDcb(57600, 'E', 7, 2);
    const DCB d = DcbFromRecord(r);
    EXPECT_EQ(d.DCBlength, sizeof(DCB));
    EXPECT_EQ(d.BaudRate, 57600u);
    EXPECT_EQ(d.ByteSize, 7);
    EXPECT_EQ(d.Parity, EVENPARITY);
    EXPECT_EQ(d.StopBits, TWOSTOPBITS);
    EXPECT_EQ(d.fBinary, 1u);
    EXPECT_EQ(d.fParity, 1u);
    EXPECT_EQ(d.fOutxCtsFlow, 0u);
    EXPECT_EQ(d.fOutxDsrFlow, 0u);
    EXPECT_EQ(d.fDtrControl, static_cast<::DWORD>(DTR_CONTROL_ENABLE));
    EXPECT_EQ(d.fDsrSensitivity, 0u);
    EXPECT_EQ(d.fTXContinueOnXoff, 1u);
    EXPECT_EQ(d.fOutX, 0u);
    EXPECT_EQ(d.fInX, 0u);
    EXPECT_EQ(d.fErrorChar, 0u);
    EXPECT_EQ(d.fNull, 0u);
    EXPECT_EQ(d.fRtsControl, static_cast<::DWORD>(RTS_CONTROL_ENABLE));
    EXPECT_EQ(d.fAbortOnError, 0u);
    EXPECT_EQ(d.XonLim, 100);
    EXPECT_EQ(d.XoffLim, 100);
    EXPECT_EQ(d.XonChar, 0x11);
    EXPECT_EQ(d.XoffChar, 0x13);
    // These characters are plain char in the DCB. Where char is signed, 0xFF reads back as -1, so
    // it is cast before the comparison.
    EXPECT_EQ(static_cast<unsigned char>(d.ErrorChar), 0xFF);
    EXPECT_EQ(d.EofChar, 0x0D);
    EXPECT_EQ(static_cast<unsigned char>(d.EvtChar), 0xFF);
}

// Records every call; the device is either a real port (forwarding) or none
// at all (a made-up handle, for the order of the calls).
class RecordingComm : public Win32Comm {
public:
    explicit RecordingComm(bool forward) : m_Forward(forward) {}

    HANDLE OpenDevice(const char* name, ::DWORD access, ::DWORD shareMode, ::DWORD creation, ::DWORD flags) override
    {
        Log(std::string("open ") + name + (access == (GENERIC_READ | GENERIC_WRITE) ? " read-write" : " other-access") +
            " share " + std::to_string(shareMode) + (creation == OPEN_EXISTING ? " existing" : " other-creation") +
            " flags " + std::to_string(flags));
        if (!m_Forward) {
            if (openError != 0) {
                ::SetLastError(openError);
                return INVALID_HANDLE_VALUE;
            }
            return FAKE;
        }
        handle = Win32Comm::OpenDevice(name, access, shareMode, creation, flags);
        return handle;
    }
    BOOL SetupComm(HANDLE h, ::DWORD in, ::DWORD out) override
    {
        Log("setup " + std::to_string(in) + " " + std::to_string(out));
        return m_Forward ? Win32Comm::SetupComm(h, in, out) : TRUE;
    }
    BOOL SetCommTimeouts(HANDLE h, COMMTIMEOUTS* t) override
    {
        timeouts = *t;
        timeoutsSet.push_back(*t);
        Log("timeouts");
        return m_Forward ? Win32Comm::SetCommTimeouts(h, t) : TRUE;
    }
    BOOL SetCommState(HANDLE h, DCB* d) override
    {
        dcb = *d;
        Log("state");
        return m_Forward ? Win32Comm::SetCommState(h, d) : TRUE;
    }
    BOOL PurgeComm(HANDLE h, ::DWORD flags) override
    {
        Log("purge " + std::to_string(flags));
        return m_Forward ? Win32Comm::PurgeComm(h, flags) : TRUE;
    }
    BOOL EscapeCommFunction(HANDLE h, ::DWORD f) override
    {
        Log(f == CLRDTR ? "clear DTR" : f == CLRRTS ? "clear RTS" : "escape " + std::to_string(f));
        return m_Forward ? Win32Comm::EscapeCommFunction(h, f) : TRUE;
    }
    // Without forwarding, a write takes `writeTaken` bytes at most (a line
    // that stopped taking bytes ends the write short at its time-out).
    BOOL WriteFile(HANDLE h, const void* data, ::DWORD n, ::DWORD* written) override
    {
        if (m_Forward)
            return Win32Comm::WriteFile(h, data, n, written);
        *written = n < writeTaken ? n : writeTaken;
        return TRUE;
    }
    // Without forwarding, the driver's queues hold `outQueued` bytes to send
    // and none received; a removed device (`gone`) fails the query.
    BOOL ClearCommError(HANDLE h, ::DWORD* errors, COMSTAT* status) override
    {
        if (m_Forward)
            return Win32Comm::ClearCommError(h, errors, status);
        if (gone)
            return FALSE;
        *errors = 0;
        *status = COMSTAT{};
        status->cbOutQue = outQueued;
        return TRUE;
    }
    BOOL CloseHandle(HANDLE h) override
    {
        Log("close");
        return m_Forward ? Win32Comm::CloseHandle(h) : TRUE;
    }

    void Log(const std::string& s) { calls.push_back(s); }

    static inline const HANDLE FAKE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x4242));
    std::vector<std::string> calls;
    COMMTIMEOUTS timeouts{};
    std::vector<COMMTIMEOUTS> timeoutsSet;
    DCB dcb{};
    ::DWORD openError = 0;
    ::DWORD writeTaken = MAXDWORD;
    ::DWORD outQueued = 0;
    bool gone = false;
    HANDLE handle = INVALID_HANDLE_VALUE;

private:
    bool m_Forward;
};

TEST(Win32SerialTest, OpenSetsQueuesTimeoutsAndStateAndCloseDropsDtrThenRts)
{
    RecordingComm comm(false);
    Win32SerialFactory factory(comm);
    CRS232 serial(&factory);
    ASSERT_TRUE(serial.Open(7, 57600, 'N', 8, 1));
    EXPECT_EQ(serial.GetPortNumber(), 7);
    // Share mode 0 asks for the port exclusively, and flags 0 make the handle synchronous. No
    // escape call appears here: DTR and RTS are raised by the control fields of the DCB in the
    // "state" step.
    EXPECT_EQ(comm.calls, (std::vector<std::string>{"open \\\\.\\COM7 read-write share 0 existing flags 0",
                                                    "setup 32768 32768", "timeouts", "state"}));
    // MAXDWORD as the interval with both totals at zero is the Win32 setting for reads that return
    // at once with whatever is buffered, even nothing.
    EXPECT_EQ(comm.timeouts.ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(comm.timeouts.ReadTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(comm.timeouts.ReadTotalTimeoutConstant, 0u);
    // A write has a time limit: 1 ms a byte at 57600 baud (rounded up), plus 500 ms.
    EXPECT_EQ(comm.timeouts.WriteTotalTimeoutMultiplier, 1u);
    // A byte is ten bits on the line, about 0.17 ms at 57600 baud, hence the 1 ms multiplier. A
    // page of 256 bytes gets 256 * 1 + 500 = 756 ms before the write is cut off.
    EXPECT_EQ(comm.timeouts.WriteTotalTimeoutConstant, 500u);
    EXPECT_EQ(comm.dcb.BaudRate, 57600u);
    EXPECT_EQ(comm.dcb.ByteSize, 8);
    EXPECT_EQ(comm.dcb.Parity, NOPARITY);
    EXPECT_EQ(comm.dcb.StopBits, ONESTOPBIT);

    comm.calls.clear();
    EXPECT_TRUE(serial.PurgeInput());
    serial.Close();
    // The second Close must add nothing to the log: the handle is already gone, and closing it
    // twice could hit an unrelated object that reuses the value.
    serial.Close();
    // Only the receive buffer is purged; output is left alone. Both lines must be dropped before
    // "close", since the handle is no use afterwards.
    EXPECT_EQ(comm.calls, (std::vector<std::string>{"purge " + std::to_string(PURGE_RXCLEAR), "clear DTR",
                                                    "clear RTS", "close"}));
}

// A synchronous handle waits for a byte as a read of one byte under a
// time-out of what is left to the deadline, and then reads at once again.
TEST(Win32SerialTest, WaitReadsUnderATimeOutAndRestoresImmediateReads)
{
    RecordingComm comm(false);
    Win32SerialFactory factory(comm);
    CRS232 serial(&factory);
    ASSERT_TRUE(serial.Open(7, 57600, 'N', 8, 1));
    comm.calls.clear();
    comm.timeoutsSet.clear();
    // 16 ms remain to the wrap and 12 ms follow it, so 0x0C - 0xFFFFFFF0 is 28 in 32-bit
    // arithmetic. Comparing the two values directly would take the deadline for long past.
    VirtualClock clock(0xFFFFFFF0u);
    serial.WaitForBytes(clock, 0x0C); // 28 ms ahead, across the wrap
    ASSERT_EQ(comm.timeoutsSet.size(), 2u);
    EXPECT_EQ(comm.timeoutsSet[0].ReadIntervalTimeout, MAXDWORD);
    // With interval and multiplier both at MAXDWORD, a read returns at once if bytes are buffered
    // and otherwise waits for the first byte, at most for the constant. The constant is therefore
    // the time left.
    EXPECT_EQ(comm.timeoutsSet[0].ReadTotalTimeoutMultiplier, MAXDWORD);
    EXPECT_EQ(comm.timeoutsSet[0].ReadTotalTimeoutConstant, 28u);
    // The second call puts immediate reads back. Without it the next read on a quiet line would
    // block for up to 28 ms.
    EXPECT_EQ(comm.timeoutsSet[1].ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(comm.timeoutsSet[1].ReadTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(comm.timeoutsSet[1].ReadTotalTimeoutConstant, 0u);
    // SetCommTimeouts replaces the whole structure, so a wait that filled in only the read fields
    // would take the limit off later writes.
    for (const COMMTIMEOUTS& t : comm.timeoutsSet) {
        EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 1u) << "the wait keeps the write time limit";
        EXPECT_EQ(t.WriteTotalTimeoutConstant, 500u);
    }
    // The fake handle's read fails: the wait rests instead of returning at once.
    EXPECT_GT(clock.TickCount() - 0xFFFFFFF0u, 0u);

    comm.timeoutsSet.clear();
    // The unsigned difference here is 0xFFFFFFFF. It has to count as 1 ms ago, not as a wait of
    // some 49 days.
    serial.WaitForBytes(clock, clock.TickCount() - 1); // passed: nothing is asked
    EXPECT_TRUE(comm.timeoutsSet.empty());
}

// A write that ends at its time-out with bytes left over has failed.
TEST(Win32SerialTest, WriteCutShortByItsTimeOutFails)
{
    RecordingComm comm(false);
    Win32SerialFactory factory(comm);
    CRS232 serial(&factory);
    ASSERT_TRUE(serial.Open(7, 57600, 'N', 8, 1));
    const std::vector<BYTE> page(256, 0x55);
    EXPECT_TRUE(serial.WriteBytes(page.data(), 256));
    // WriteFile still reports success with 100 of 256 bytes taken, so the failure must come from
    // comparing the counts. The single-byte write below has to make the same check.
    comm.writeTaken = 100;
    EXPECT_FALSE(serial.WriteBytes(page.data(), 256));
    comm.writeTaken = 0;
    EXPECT_FALSE(serial.WriteByte(0xFF));
}

// The end command's confirmation: FlushFileBuffers could wait for ever, so
// the drain looks at the driver's output queue until it is empty, within the
// write time limit of the last write; a removed device fails it at once, and
// fails the look at the line.
TEST(Win32SerialTest, DrainWatchesTheOutputQueueWithinItsLimit)
{
    RecordingComm comm(false);
    Win32SerialFactory factory(comm);
    CRS232 serial(&factory);
    ASSERT_TRUE(serial.Open(7, 57600, 'N', 8, 1));
    ASSERT_TRUE(serial.WriteByte(0xFF));
    EXPECT_TRUE(serial.Drain());
    EXPECT_TRUE(serial.LineSound());

    comm.outQueued = 2; // never sent
    Clock& clock = SystemClock();
    const uint32_t start = clock.TickCount();
    EXPECT_FALSE(serial.Drain());
    const uint32_t took = clock.TickCount() - start;
    EXPECT_GE(took, WriteTimeLimitMs(1, 57600));
    EXPECT_LT(took, WriteTimeLimitMs(1, 57600) + 2000);

    comm.outQueued = 0;
    comm.gone = true;
    EXPECT_FALSE(serial.Drain());
    EXPECT_FALSE(serial.LineSound());
}

TEST(Win32SerialTest, OpenErrorsAreNamed)
{
    // Windows reports a COM port that another handle holds as access denied, so that code means
    // Busy just like a sharing violation. ERROR_GEN_FAILURE stands for the codes that have no kind
    // of their own.
    const std::pair<::DWORD, OpenError::Kind> table[] = {
        {ERROR_FILE_NOT_FOUND, OpenError::Kind::NotFound},
        {ERROR_PATH_NOT_FOUND, OpenError::Kind::NotFound},
        {ERROR_ACCESS_DENIED, OpenError::Kind::Busy},
        {ERROR_SHARING_VIOLATION, OpenError::Kind::Busy},
        {ERROR_GEN_FAILURE, OpenError::Kind::Other},
    };
    for (const auto& [code, kind] : table) {
        SCOPED_TRACE(code);
        // A new recorder for each row keeps the count of calls below to this row's single open.
        RecordingComm comm(false);
        comm.openError = code;
        Win32SerialFactory factory(comm);
        CRS232 serial(&factory);
        EXPECT_FALSE(serial.Open(3, 57600, 'N', 8, 1));
        EXPECT_EQ(serial.GetPortNumber(), -1);
        EXPECT_EQ(serial.LastOpenError().kind, kind);
        EXPECT_EQ(serial.LastOpenError().systemCode, static_cast<int>(code));
        EXPECT_EQ(serial.LastOpenError().device, "\\\\.\\COM3");
        EXPECT_EQ(comm.calls.size(), 1u) << "nothing else is done with a port that did not open";
    }
}

// The far end of the line, opened with plain calls and read with a time
// limit so that a lost byte fails the test instead of hanging it.
class FarEnd {
public:
    // A failed open leaves the handle invalid. A constructor cannot use a fatal gtest assertion,
    // so each test asks IsOpen before it goes on.
    explicit FarEnd(int port)
    {
        m_Handle = ::CreateFileA(ComDeviceName(port).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 0, nullptr);
        if (m_Handle == INVALID_HANDLE_VALUE)
            return;
        DCB d = DcbFromRecord(MakeDcb(57600, 'N', 8, 1));
        ::SetCommState(m_Handle, &d);
        // The interval and multiplier stay zero, so a read ends when its buffer is full or after
        // 100 ms, whichever comes first. The write fields are zero too, which means no time limit
        // on Send.
        COMMTIMEOUTS t{};
        t.ReadTotalTimeoutConstant = 100;
        ::SetCommTimeouts(m_Handle, &t);
    }
    ~FarEnd()
    {
        if (m_Handle != INVALID_HANDLE_VALUE)
            ::CloseHandle(m_Handle);
    }
    bool IsOpen() const { return m_Handle != INVALID_HANDLE_VALUE; }

    // True only if the driver took every byte; a short write counts as a failure.
    bool Send(const std::vector<uint8_t>& bytes)
    {
        ::DWORD written = 0;
        return ::WriteFile(m_Handle, bytes.data(), static_cast<::DWORD>(bytes.size()), &written, nullptr) &&
               written == bytes.size();
    }

    // Each round is counted as its 100 ms read time-out, so a silent line is given up after 50
    // rounds. The result is shorter than count if bytes were lost and can be longer if more came,
    // so callers compare the whole vector.
    std::vector<uint8_t> Receive(size_t count)
    {
        std::vector<uint8_t> got;
        for (int waited = 0; got.size() < count && waited < CROSSING_LIMIT_MS; waited += 100) {
            uint8_t buffer[512];
            ::DWORD n = 0;
            if (!::ReadFile(m_Handle, buffer, sizeof buffer, &n, nullptr))
                break;
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }

private:
    HANDLE m_Handle = INVALID_HANDLE_VALUE;
};

// The return type is qualified because the Windows headers declare a global DWORD as well. The
// bound counts rounds, and Sleep(1) can last longer than 1 ms. The count is read afresh at the
// end, so callers must still check it.
qd::DWORD WaitForWaiting(CRS232& serial, qd::DWORD count)
{
    for (int i = 0; i < CROSSING_LIMIT_MS && serial.BytesWaiting() < count; ++i)
        ::Sleep(1);
    return serial.BytesWaiting();
}

// Wine's ntdll exports this function and the one in Windows does not. GetModuleHandleA takes no
// reference, so there is nothing to release.
bool RunningUnderWine()
{
    const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

// An unset variable and a text without a leading number both give 0, which SetUp takes as "no
// port".
int PortFromEnvironment(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::atoi(v) : 0;
}

class Win32PortTest : public ::testing::Test {
protected:
    // A skip raised in SetUp also keeps the test body from running, so the tests can rely on both
    // numbers being set.
    void SetUp() override
    {
        port = PortFromEnvironment("QD_TEST_COM_PORT");
        peerPort = PortFromEnvironment("QD_TEST_COM_PEER");
        if (port == 0 || peerPort == 0)
            GTEST_SKIP() << "QD_TEST_COM_PORT and QD_TEST_COM_PEER name no linked pair of COM ports";
    }

    int port = 0;
    int peerPort = 0;
    // The order of these members matters: each is built on the one before it. They are destroyed
    // in reverse, so serial can still close its port through a living factory and recorder.
    RecordingComm comm{true};
    Win32SerialFactory factory{comm};
    CRS232 serial{&factory};
};

TEST_F(Win32PortTest, DataPassesBothWays)
{
    ASSERT_TRUE(serial.Open(port, 57600, 'N', 8, 1));
    FarEnd peer(peerPort);
    ASSERT_TRUE(peer.IsOpen());

    // All 256 values are sent so that one swallowed or changed on the way would show, such as
    // zero, the XON and XOFF characters 0x11 and 0x13, or a carriage return.
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    ASSERT_TRUE(serial.WriteBytes(all.data(), static_cast<int>(all.size())));
    EXPECT_EQ(peer.Receive(all.size()), all);

    uint8_t buffer[10] = {};
    EXPECT_EQ(serial.ReadBytes(buffer, 10), 0u) << "nothing waits: the read returns at once";
    ASSERT_TRUE(peer.Send({0xD0, 0x00, 0x21}));
    ASSERT_EQ(WaitForWaiting(serial, 3), 3u);
    ASSERT_EQ(serial.ReadBytes(buffer, 10), 3u);
    EXPECT_EQ(buffer[0], 0xD0);
    EXPECT_EQ(buffer[1], 0x00);
    EXPECT_EQ(buffer[2], 0x21);

    ASSERT_TRUE(peer.Send(all));
    // ReadBytes does not wait, so the test has to see all 256 bytes arrive first; otherwise it
    // could get only part of them.
    ASSERT_EQ(WaitForWaiting(serial, 256), 256u);
    std::vector<uint8_t> got(256);
    ASSERT_EQ(serial.ReadBytes(got.data(), 256), 256u);
    EXPECT_EQ(got, all);
}

// The wait ends when a byte comes and lasts its whole time on a quiet line;
// the byte it took is read first, so the order stays as received.
TEST_F(Win32PortTest, WaitForBytesEndsOnTheFirstByteAndKeepsTheOrder)
{
    ASSERT_TRUE(serial.Open(port, 57600, 'N', 8, 1));
    FarEnd peer(peerPort);
    ASSERT_TRUE(peer.IsOpen());
    Clock& clock = SystemClock();

    uint32_t start = clock.TickCount();
    serial.WaitForBytes(clock, start + 30);
    EXPECT_GE(clock.TickCount() - start, 30u) << "a quiet line waits its whole time";
    EXPECT_EQ(serial.BytesWaiting(), 0u);

    ASSERT_TRUE(peer.Send({0xD0, 0x00, 0x21}));
    start = clock.TickCount();
    // A single wait may come back without a byte, so the loop goes by BytesWaiting. Each turn
    // passes the same deadline, which keeps the total time bounded.
    while (serial.BytesWaiting() == 0 && clock.TickCount() - start < static_cast<uint32_t>(CROSSING_LIMIT_MS))
        serial.WaitForBytes(clock, start + CROSSING_LIMIT_MS);
    EXPECT_LT(clock.TickCount() - start, static_cast<uint32_t>(CROSSING_LIMIT_MS)) << "the bytes end the wait";
    // The wait takes its byte out of the driver's queue by reading it. BytesWaiting must add that
    // byte to the rest: one held and two queued make three.
    ASSERT_EQ(WaitForWaiting(serial, 3), 3u);
    uint8_t buffer[10] = {};
    // Reading one byte first takes just the held one. The next read must then carry on with the
    // driver's queue and neither repeat nor skip a byte.
    ASSERT_EQ(serial.ReadBytes(buffer, 1), 1u);
    EXPECT_EQ(buffer[0], 0xD0);
    ASSERT_EQ(serial.ReadBytes(buffer, 10), 2u);
    EXPECT_EQ(buffer[0], 0x00);
    EXPECT_EQ(buffer[1], 0x21);

    // A byte the wait took is dropped by a purge like any other.
    ASSERT_TRUE(peer.Send({0x55}));
    start = clock.TickCount();
    while (serial.BytesWaiting() == 0 && clock.TickCount() - start < static_cast<uint32_t>(CROSSING_LIMIT_MS))
        serial.WaitForBytes(clock, start + CROSSING_LIMIT_MS);
    // The byte may be held by the class rather than the driver by now, so purging the driver's
    // queue alone would not be enough.
    ASSERT_TRUE(serial.PurgeInput());
    EXPECT_EQ(serial.BytesWaiting(), 0u);
    EXPECT_EQ(serial.ReadBytes(buffer, 1), 0u);
}

TEST_F(Win32PortTest, DriverHoldsTheLineSettings)
{
    ASSERT_TRUE(serial.Open(port, 57600, 'N', 8, 1));
    DCB d{};
    d.DCBlength = sizeof d;
    // Asks the driver itself through the recorded handle, which is valid only while the port is
    // open. The second Open below stores a new one.
    ASSERT_TRUE(::GetCommState(comm.handle, &d));
    EXPECT_EQ(d.BaudRate, 57600u);
    EXPECT_EQ(d.ByteSize, 8);
    EXPECT_EQ(d.Parity, NOPARITY);
    EXPECT_EQ(d.StopBits, ONESTOPBIT);
    EXPECT_EQ(d.fOutxCtsFlow, 0u);
    EXPECT_EQ(d.fOutX, 0u);
    EXPECT_EQ(d.fInX, 0u);

    // 1000 baud is not a supported rate, so the port falls back to 9600. Opening the same port
    // again also relies on Open closing the old handle first, since the port is held exclusively.
    ASSERT_TRUE(serial.Open(port, 1000, 'E', 7, 2));
    ASSERT_TRUE(::GetCommState(comm.handle, &d));
    EXPECT_EQ(d.BaudRate, 9600u);
}

TEST_F(Win32PortTest, PurgeDropsWhatWaitedAndKeepsWhatFollows)
{
    ASSERT_TRUE(serial.Open(port, 57600, 'N', 8, 1));
    FarEnd peer(peerPort);
    ASSERT_TRUE(peer.IsOpen());
    ASSERT_TRUE(peer.Send({1, 2, 3, 4}));
    // All four bytes must be in before the purge. One that arrived later would survive it and be
    // read in place of 0xD0.
    ASSERT_EQ(WaitForWaiting(serial, 4), 4u);
    ASSERT_TRUE(serial.PurgeInput());
    EXPECT_EQ(serial.BytesWaiting(), 0u);
    ASSERT_TRUE(peer.Send({0xD0}));
    ASSERT_EQ(WaitForWaiting(serial, 1), 1u);
    uint8_t byte = 0;
    ASSERT_EQ(serial.ReadBytes(&byte, 1), 1u);
    EXPECT_EQ(byte, 0xD0);
}

TEST_F(Win32PortTest, CloseDropsTheLinesAndFreesThePort)
{
    ASSERT_TRUE(serial.Open(port, 57600, 'N', 8, 1));
    comm.calls.clear();
    serial.Close();
    EXPECT_EQ(comm.calls, (std::vector<std::string>{"clear DTR", "clear RTS", "close"}));
    EXPECT_EQ(serial.GetPortNumber(), -1);
    // Built without the recording factory, so this object opens the port on its own and succeeds
    // only if the first one really let go of it.
    CRS232 next;
    EXPECT_TRUE(next.Open(port, 57600, 'N', 8, 1));
    EXPECT_EQ(next.GetPortNumber(), port);
}

TEST_F(Win32PortTest, SecondOpenerIsRefused)
{
    if (RunningUnderWine())
        GTEST_SKIP() << "Wine does not enforce share mode 0 on character devices; the open's share mode is "
                        "checked through the seam instead";
    ASSERT_TRUE(serial.Open(port, 57600, 'N', 8, 1));
    CRS232 second;
    EXPECT_FALSE(second.Open(port, 57600, 'N', 8, 1));
    EXPECT_EQ(second.LastOpenError().kind, OpenError::Kind::Busy);
    EXPECT_EQ(second.GetPortNumber(), -1);
    // Once the holder closes, the same second object can open the port: a refused open must leave
    // it fit for another try.
    serial.Close();
    EXPECT_TRUE(second.Open(port, 57600, 'N', 8, 1));
}

TEST_F(Win32PortTest, PortWithoutDeviceIsNotFound)
{
    CRS232 missing;
    // Relies on the machine having no COM21; with a device under that number the open would
    // succeed and the test would fail.
    EXPECT_FALSE(missing.Open(21, 57600, 'N', 8, 1));
    EXPECT_EQ(missing.GetPortNumber(), -1);
    EXPECT_EQ(missing.LastOpenError().kind, OpenError::Kind::NotFound);
}

} // namespace
} // namespace qd
