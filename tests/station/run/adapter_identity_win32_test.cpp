// The adapter names of COM ports from SetupAPI: the reading of the device
// list against a table of devices, and the real list (which under Wine holds
// no serial adapters) read without harm.
#include "station/adapter_identity_win32.h"

#include <windows.h>

#include <setupapi.h>

#include <gtest/gtest.h>

#include <map>

using namespace qd;

namespace {

struct FakeDevice {
    std::wstring portName;
    std::wstring friendlyName;
    std::wstring hardwareIds; // a multi-string, inner NULs included
};

// Plays the device list from a table. Device picks the row that Property and PortName then read,
// so those two may be called only after Device has returned true.
class TableSource : public PortDeviceSource {
public:
    explicit TableSource(std::vector<FakeDevice> devices) : m_Devices(std::move(devices)) {}
    bool Open() override
    {
        ++opened;
        return openable;
    }
    bool Device(unsigned index) override
    {
        // Stored even when the index is past the end; the false returned then is what tells the
        // reader to stop.
        m_At = index;
        return index < m_Devices.size();
    }
    std::wstring Property(unsigned long property) override
    {
        if (property == SPDRP_FRIENDLYNAME)
            return m_Devices[m_At].friendlyName;
        if (property == SPDRP_HARDWAREID)
            return m_Devices[m_At].hardwareIds;
        return std::wstring();
    }
    std::wstring PortName() override { return m_Devices[m_At].portName; }
    void Close() override { ++closed; }

    bool openable = true;
    int opened = 0;
    int closed = 0;

private:
    std::vector<FakeDevice> m_Devices;
    unsigned m_At = 0;
};

} // namespace

TEST(CliAdapterIdentityWin32, NamesEachComPortByItsDeviceAndSkipsTheRest)
{
    using namespace std::string_literals;
    // Five rows give three records: the printer port and the device without a port name drop out,
    // while the lower-case com12 and the COM3 without any texts stay. The s suffix keeps what
    // follows the inner NUL, where a plain literal would end.
    TableSource source({
        {L"COM5", L"USB Serial Port (COM5)", L"FTDIBUS\\VID_0403+PID_6001+A10K3XYZA\\0000\0FTDIBUS\\COMPORT&VID_0403"s},
        {L"LPT1", L"Printer Port (LPT1)", L"ACPI\\PNP0400"},
        {L"", L"A device without a port name", L"USB\\VID_1234&PID_5678"},
        {L"com12", L"Silicon Labs CP210x USB to UART Bridge (COM12) \u00e9", L"USB\\VID_10C4&PID_EA60&REV_0100\0USB\\VID_10C4&PID_EA60\0"s},
        {L"COM3", L"", L""},
    });
    const std::vector<PortDeviceRecord> records = ReadPortDevices(source);
    EXPECT_EQ(source.opened, 1);
    EXPECT_EQ(source.closed, 1);
    ASSERT_EQ(records.size(), 3u);

    // The hardware id is the first string of the multi-string, up to its NUL, and the vendor and
    // product ids are the digits after VID_ and PID_. Names come out as UTF-8, so U+00E9 becomes
    // the bytes c3 a9. Port 3 is listed without texts and port 7 is not listed; both give empty
    // fields.
    const struct {
        int port;
        const char* name;
        const char* hardwareId;
        const char* vendor;
        const char* product;
    } cases[] = {
        {5, "USB Serial Port (COM5)", "FTDIBUS\\VID_0403+PID_6001+A10K3XYZA\\0000", "0403", "6001"},
        {12, "Silicon Labs CP210x USB to UART Bridge (COM12) \xc3\xa9", "USB\\VID_10C4&PID_EA60&REV_0100", "10C4", "EA60"},
        {3, "", "", "", ""},
        {7, "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        const AdapterIdentity id = IdentityOfPort(records, c.port);
        EXPECT_EQ(id.m_Name, c.name);
        EXPECT_EQ(id.m_HardwareId, c.hardwareId);
        EXPECT_EQ(id.m_VendorId, c.vendor);
        EXPECT_EQ(id.m_ProductId, c.product);
    }
    EXPECT_EQ(IdentityOfPort(records, 5).Describe(),
              "USB Serial Port (COM5) [FTDIBUS\\VID_0403+PID_6001+A10K3XYZA\\0000]");
    EXPECT_FALSE(IdentityOfPort(records, 7).Known());
}

TEST(CliAdapterIdentityWin32, AListThatCannotBeHadGivesNoNames)
{
    // The row is one that would give a record, so an empty result can only come from the failed
    // Open.
    TableSource source({{L"COM5", L"USB Serial Port (COM5)", L"USB\\VID_0403&PID_6001"}});
    source.openable = false;
    EXPECT_TRUE(ReadPortDevices(source).empty());
}

TEST(CliAdapterIdentityWin32, TheSystemsOwnListIsReadWithoutHarm)
{
    // Wine's device list has no serial adapters; on Windows every record names
    // a COM port.
    for (const PortDeviceRecord& r : ReadPortDevices(SetupApiPortDevices())) {
        // With an empty list the loop body does not run and this part passes.
        EXPECT_EQ(r.m_PortName.substr(0, 3), "COM") << r.m_PortName;
    }
    // Relies on the machine that runs the test having no adapter at COM250.
    const AdapterIdentity none = LookUpAdapter("\\\\.\\COM250", 250);
    EXPECT_FALSE(none.Known());
}
