/*
 * Sets up a serial line and passes reads and writes to the device that a factory opened. Both ways
 * of opening meet in OpenWith, which closes the old device, builds the settings record and asks
 * the factory for a new one. m_bOpen is set only once a device exists, and the other calls test it
 * before touching m_hPort, so a closed port answers with zero or failure. The write stop outlives
 * the device and is handed to each new one.
 */
#include "serial/crs232.h"

#include <cstring>

namespace qd {

namespace {
constexpr int kBaudRates[] = {300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200};
}

DcbRecord MakeDcb(int baud, char parity, int dataBits, int stopBits)
{
    DcbRecord d{};
    d.DCBlength = 28;
    d.BaudRate = 9600;
    // A speed missing from the table leaves 9600 in place without an error: 12345 gives 9600,
    // 19200 stays 19200.
    for (int b : kBaudRates)
        if (b == baud)
            d.BaudRate = static_cast<uint32_t>(baud);
    switch (parity) {
    case 'O': d.Parity = 1; break;
    case 'E': d.Parity = 2; break;
    case 'M': d.Parity = 3; break;
    case 'S': d.Parity = 4; break;
    default: d.Parity = 0; break;
    }
    // In a DCB, 0 means one stop bit and 2 means two, so any argument but 2 selects one.
    d.StopBits = stopBits == 2 ? 2 : 0;
    d.ByteSize = static_cast<uint8_t>(dataBits);
    d.fBinary = 1;
    d.fParity = 1;
    d.fOutxCtsFlow = 0;
    d.fOutxDsrFlow = 0;
    d.fDtrControl = DTR_CONTROL_ENABLE_VALUE;
    d.fDsrSensitivity = 0;
    d.fTXContinueOnXoff = 1;
    d.fOutX = 0;
    d.fInX = 0;
    d.fErrorChar = 0;
    d.fNull = 0;
    d.fRtsControl = RTS_CONTROL_ENABLE_VALUE;
    d.fAbortOnError = 0;
    d.XonLim = 100;
    d.XoffLim = 100;
    d.XonChar = 0x11;
    d.XoffChar = 0x13;
    d.ErrorChar = static_cast<char>(0xFF);
    d.EofChar = 0x0D;
    d.EvtChar = static_cast<char>(0xFF);
    return d;
}

CRS232::CRS232(SerialDeviceFactory* factory) : m_Factory(factory) {}

CRS232::~CRS232() { Close(); }

BOOL CRS232::Open(int port, int baud, char parity, int dataBits, int stopBits)
{
    return OpenWith(nullptr, port, baud, parity, dataBits, stopBits);
}

BOOL CRS232::OpenNamed(const std::string& device, int port, int baud, char parity, int dataBits, int stopBits)
{
    return OpenWith(&device, port, baud, parity, dataBits, stopBits);
}

BOOL CRS232::OpenWith(const std::string* device, int port, int baud, char parity, int dataBits, int stopBits)
{
    Close();
    m_nPort = port;
    m_dcb = MakeDcb(baud, parity, dataBits, stopBits);
    m_LastError = OpenError{};
    SerialDeviceFactory& factory = m_Factory ? *m_Factory : PlatformSerialFactory();
    // Only the named route takes the stop request into the opening itself, where a network connect
    // may have to wait.
    m_hPort = device ? factory.OpenNamedWithStop(*device, port, m_dcb, &m_LastError, m_WriteStop)
                     : factory.Open(port, m_dcb, &m_LastError);
    if (!m_hPort)
        return 0;
    m_bOpen = 1;
    if (m_WriteStop)
        m_hPort->SetWriteStop(m_WriteStop);
    m_nInQueue = m_nOutQueue = QUEUE_SIZE;
    return 1;
}

// Does nothing on a closed port, which lets OpenWith and the destructor call it unconditionally.
void CRS232::Close()
{
    if (!m_bOpen)
        return;
    m_hPort->Close();
    m_hPort.reset();
    m_bOpen = 0;
}

BOOL CRS232::WriteByte(BYTE value) { return WriteBytes(&value, 1); }

BOOL CRS232::WriteBytes(const BYTE* data, int count)
{
    if (count < 0 || !m_bOpen)
        return 0;
    // Noted before the write, even one that fails, because Drain works out its time limit from
    // this size.
    m_LastWriteSize = static_cast<size_t>(count);
    return m_hPort->Write(data, static_cast<size_t>(count)) ? 1 : 0;
}

BOOL CRS232::WriteString(const char* text)
{
    return WriteBytes(reinterpret_cast<const BYTE*>(text), static_cast<int>(std::strlen(text)));
}

DWORD CRS232::BytesWaiting() { return m_bOpen ? m_hPort->BytesWaiting() : 0; }

UINT CRS232::ReadBytes(void* buffer, UINT count)
{
    if (count == 0 || !m_bOpen)
        return 0;
    const DWORD waiting = BytesWaiting();
    if (waiting == 0)
        return 0;
    // Asking for 10 bytes with 3 waiting reads 3, so the device is never asked for more than it
    // reported.
    if (waiting < count)
        count = waiting;
    return static_cast<UINT>(m_hPort->Read(buffer, count));
}

void CRS232::WaitForBytes(Clock& clock, uint32_t deadline)
{
    if (m_bOpen)
        m_hPort->WaitReadable(clock, deadline);
    else
        clock.SleepUntil(deadline);
}

BOOL CRS232::PurgeInput() { return m_bOpen && m_hPort->PurgeInput() ? 1 : 0; }

BOOL CRS232::Drain() { return m_bOpen && m_hPort->Drain(WriteTimeLimitMs(m_LastWriteSize, m_dcb.BaudRate)) ? 1 : 0; }

BOOL CRS232::LineSound() { return m_bOpen && m_hPort->LineSound() ? 1 : 0; }

void CRS232::SetWriteStop(std::function<bool()> stop)
{
    m_WriteStop = std::move(stop);
    if (m_bOpen)
        m_hPort->SetWriteStop(m_WriteStop);
}

bool CRS232::IsGone() const { return m_bOpen && m_hPort->Gone(); }

// m_nPort is stored before the open is tried, so after a failure it holds a number that must not
// be reported.
int CRS232::GetPortNumber() const { return m_bOpen ? m_nPort : -1; }

} // namespace qd
