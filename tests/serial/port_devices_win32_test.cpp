// The adapter names of COM ports from SetupAPI: the reading of the device
// list against a table of devices, and the real list (which under Wine holds
// no serial adapters) read without harm.
#include "serial/port_catalog.h"
#include "serial/port_devices_win32.h"
#include "serial/port_list.h"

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
    // Empty unless a row gives them; a device with neither id has no serial number to find.
    std::wstring instanceId = L"";
    std::wstring parentInstanceId = L"";
};

// Plays the system's device list from a table. Device chooses a row and the reading methods then
// answer for that row, so they may be called only after Device has returned true. Open and Close
// are counted, which lets a test check that the reader pairs them.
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
        // Stored even when the index is past the end, in which case the result false tells the
        // caller to stop and read nothing more.
        m_At = index;
        return index < m_Devices.size();
    }
    std::wstring Property(unsigned long property) override
    {
        if (property == SPDRP_FRIENDLYNAME)
            return m_Devices[m_At].friendlyName;
        if (property == SPDRP_HARDWAREID)
            return m_Devices[m_At].hardwareIds;
        // Other properties read as empty text, the answer for something a device does not have.
        return std::wstring();
    }
    std::wstring PortName() override { return m_Devices[m_At].portName; }
    std::wstring InstanceId() override { return m_Devices[m_At].instanceId; }
    std::wstring ParentInstanceId() override { return m_Devices[m_At].parentInstanceId; }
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
    // The s suffix makes a wstring of the full length. Without it the text would end at the first
    // inner NUL and the second hardware id would be lost. In the third row the device has no port
    // name at all.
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
    // LPT1 and the row without a port name are dropped. The lower-case com12 counts as COM12, and
    // COM3 stays although nothing is known of it.
    ASSERT_EQ(records.size(), 3u);

    // The hardware id is the first string of the multi-string. Vendor and product are found in it
    // whether "&" or "+" parts them, and the accented letter arrives as the two UTF-8 bytes C3 A9.
    // Port 7 has no record and gives the same empty identity as COM3.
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

// A re-plugged adapter is known by its serial number, which its instance id
// holds (or, for an interface of a composite device, its parent's).
TEST(CliAdapterIdentityWin32, TheSerialNumberComesFromTheInstanceId)
{
    // The serial number is the last part of an instance id. COM27 has it in its own. COM5 ends in
    // 0000 and COM9 in a part with "&", which Windows made up, so both take it from their parent.
    // COM4 has such parts in both ids and is left without one.
    TableSource source({
        {L"COM27", L"USB Serial Port (COM27)", L"USB\\VID_0403&PID_6001&REV_0600", L"USB\\VID_0403&PID_6001\\A50285BI"},
        {L"COM5", L"USB Serial Port (COM5)", L"FTDIBUS\\VID_0403+PID_6001+A10K3XYZA\\0000",
         L"FTDIBUS\\VID_0403+PID_6001+A10K3XYZA\\0000", L"USB\\VID_0403&PID_6001\\A10K3XYZ"},
        {L"COM9", L"Arduino Leonardo (COM9)", L"USB\\VID_2341&PID_8036&MI_00",
         L"USB\\VID_2341&PID_8036&MI_00\\6&1A2B3C4D&0&0000", L"USB\\VID_2341&PID_8036\\HIDPC1234"},
        {L"COM4", L"USB-SERIAL CH340 (COM4)", L"USB\\VID_1A86&PID_7523", L"USB\\VID_1A86&PID_7523\\5&2A3B4C5D&0&2",
         L"USB\\ROOT_HUB30\\4&1234&0&0"},
    });
    const std::vector<PortDeviceRecord> records = ReadPortDevices(source);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].m_InstanceId, "USB\\VID_0403&PID_6001\\A50285BI");
    EXPECT_EQ(IdentityOfPort(records, 27).m_Serial, "A50285BI");
    EXPECT_EQ(IdentityOfPort(records, 5).m_Serial, "A10K3XYZ");
    EXPECT_EQ(IdentityOfPort(records, 9).m_Serial, "HIDPC1234");
    EXPECT_EQ(IdentityOfPort(records, 4).m_Serial, "");
    EXPECT_EQ(IdentityOfPort(records, 27).Describe(),
              "USB Serial Port (COM27) [USB\\VID_0403&PID_6001&REV_0600] serial A50285BI");
}

TEST(CliAdapterIdentityWin32, AListThatCannotBeHadGivesNoNames)
{
    TableSource source({{L"COM5", L"USB Serial Port (COM5)", L"USB\\VID_0403&PID_6001"}});
    // The table has a usable row, so an empty result shows that nothing is read after a failed
    // Open.
    source.openable = false;
    EXPECT_TRUE(ReadPortDevices(source).empty());
}

TEST(CliAdapterIdentityWin32, TheSystemsOwnListIsReadWithoutHarm)
{
    // Wine's device list has no serial adapters; on Windows every record names
    // a COM port.
    for (const PortDeviceRecord& r : ReadPortDevices(SetupApiPortDevices())) {
        EXPECT_EQ(r.m_PortName.substr(0, 3), "COM") << r.m_PortName;
    }
    // Relies on the machine having no adapter at COM250; the lookup then gives an identity that is
    // not known.
    const AdapterIdentity none = LookUpSystemAdapter(250);
    EXPECT_FALSE(none.Known());
}

// The ports by name on Windows: each COM port the SERIALCOMM key lists, once,
// in the order of its number, with what SetupAPI says of it.
TEST(ComPortListWin32, TheComPortsByNameWithTheirDescriptionAndTransport)
{
    using namespace std::string_literals;
    // COM200 is left out on purpose: the key names it below, but no record describes it.
    TableSource source({
        {L"COM5", L"USB Serial Port (COM5)", L"FTDIBUS\\VID_0403+PID_6001+A10K3XYZA\\0000"s, L"FTDIBUS\\VID_0403+PID_6001+A10K3XYZA\\0000",
         L"USB\\VID_0403&PID_6001\\A10K3XYZ"},
        {L"COM23", L"Standard Serial over Bluetooth link (COM23)", L"BTHENUM\\{00001101-0000-1000-8000-00805f9b34fb}"},
        {L"COM1", L"Communications Port (COM1)", L"ACPI\\PNP0501"},
    });
    const std::vector<PortDeviceRecord> records = ReadPortDevices(source);
    // As the key gives them: its data, any case, a value twice, one that is no COM name.
    const std::vector<PortEntry> ports =
        ListComPorts({"COM23", "com5", "COM1", "COM5", "\\Device\\Serial0", "COM200"}, records);
    // Six values become four ports. com5 and COM5 are one port, the device path is no COM name,
    // and sorting is by number: as text, COM200 would come before COM23. COM200 falls back to its
    // own name and to built-in. The FTDIBUS id counts as USB although it does not begin with USB.
    const struct {
        const char* name;
        const char* description;
        PortTransport transport;
    } want[] = {
        {"COM1", "Communications Port (COM1)", PortTransport::BuiltIn},
        {"COM5", "USB Serial Port (COM5)", PortTransport::Usb},
        {"COM23", "Standard Serial over Bluetooth link (COM23)", PortTransport::Bluetooth},
        {"COM200", "COM200", PortTransport::BuiltIn},
    };
    ASSERT_EQ(ports.size(), std::size(want));
    for (size_t i = 0; i < ports.size(); ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(ports[i].m_Name, want[i].name);
        EXPECT_EQ(ports[i].m_Description, want[i].description);
        EXPECT_EQ(ports[i].m_Transport, want[i].transport);
        // The list must agree with the lookup by number, also for COM200, where both give an empty
        // identity.
        EXPECT_EQ(ports[i].m_Identity, IdentityOfPort(records, ComPortNumber(want[i].name)));
    }
    // The device's own instance id ends in 0000, so this comes from the parent's.
    EXPECT_EQ(ports[1].m_Identity.m_Serial, "A10K3XYZ");
    EXPECT_EQ(ports[1].m_Identity.m_VendorId, "0403");
    // Records alone make no ports: the names from the key decide what is listed.
    EXPECT_TRUE(ListComPorts({}, records).empty());
}
