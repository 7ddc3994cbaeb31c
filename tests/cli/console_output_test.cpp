// The terminal forms of the dialog's texts, the port sentences and hints, and
// the progress display.
#include "support/read_all.h"
#include "station/adapter_identity.h"
#include "station/console_text.h"
#include "station/port_choice.h"
#include "cli/progress_view.h"
#include "cli/terminal.h"
#include "station/system_error.h"
#include "core/clock.h"
#include "core/texts.h"
#include "serial/port_catalog.h"
#include "serial/serial_ports.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

using namespace qd;
using namespace qd::cli;
namespace text = qd::text;

namespace {

// Ports by number; device paths may be added as extra numbers from 19 on.
class TableCatalog : public qd::PortCatalog {
public:
    std::map<int, std::string> devices; // number -> device
    bool OpenList() override { return true; }
    long EnumValue(uint32_t index, char* name, uint32_t nameSize, char* data, uint32_t dataSize) override
    {
        auto it = devices.begin();
        // The index is clamped to the size, because advancing past end() is undefined. With two
        // devices, index 2 or 7 lands on end() and reports the end of the list.
        std::advance(it, std::min<size_t>(index, devices.size()));
        if (it == devices.end())
            return qd::PORT_LIST_NO_MORE_ITEMS;
        // The extra byte is for the terminating NUL. A name that does not fit is reported before
        // either buffer is written, and the next index still works, which is what lets a reader
        // skip just that entry.
        if (it->second.size() + 1 > nameSize)
            return qd::PORT_LIST_MORE_DATA;
        std::snprintf(name, nameSize, "%s", it->second.c_str());
        std::snprintf(data, dataSize, "COM%d", it->first);
        return 0;
    }
    void CloseList() override {}
    std::string Label(int port) const override
    {
        auto it = devices.find(port);
        return it == devices.end() ? "" : it->second.substr(it->second.rfind('/') + 1);
    }
    std::string DevicePath(int port) const override
    {
        auto it = devices.find(port);
        return it == devices.end() ? "" : it->second;
    }
    std::vector<std::string> DevicesByName() const override { return byName; }
    std::vector<std::string> byName; // devices offered without a number
    // Asking again for a known device returns the number it already has. A new one takes the
    // lowest free number from 19 to 22, and 0 tells the caller that all four are taken.
    int AddExtraDevice(const std::string& device) override
    {
        for (auto& [n, d] : devices)
            if (d == device)
                return n;
        for (int n = 19; n <= 22; ++n)
            if (!devices.count(n)) {
                devices[n] = device;
                return n;
            }
        return 0;
    }
};

using qdtest::ReadAll;

} // namespace

TEST(CliConsoleText, FailureReportLosesOnlyTheBoxPadding)
{
    const std::string t = TrimBoxPadding(text::FailureBoxText(text::NO_RESPONSE));
    EXPECT_EQ(t.substr(0, t.find('\n')), "No response from the Corvane Qd Interface.");
    EXPECT_NE(t.find("\n\nFirmware update terminated.\n\n"), std::string::npos);
    EXPECT_NE(t.find("the firmware in the Corvane Qd Interface may be corrupt.\n"), std::string::npos);
    EXPECT_NE(t.find(std::string("\n     ") + text::SUPPORT_PHONE + "\n"), std::string::npos) << "leading blanks stay";
    EXPECT_EQ(t.find(" \n"), std::string::npos);
    EXPECT_NE(t.back(), '\n');
    EXPECT_EQ(t.substr(t.rfind('\n') + 1), std::string("     ") + text::SUPPORT_WEB);
}

TEST(CliConsoleText, TrimsEachLineAndTheEmptyLinesAtTheEnd)
{
    // Only blanks at the end of a line and newlines at the end of the text go. Indentation, empty
    // lines in the middle and empty lines at the start are part of the layout and stay.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"     ", ""},
        {"a     ", "a"},
        {"  a  \n  b  \n\n", "  a\n  b"},
        {"a\n\n\nb", "a\n\n\nb"},
        {"\n\na", "\n\na"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TrimBoxPadding(c.in), c.out) << '"' << c.in << '"';
}

TEST(CliPortChoice, PortArgumentsByNumberOrPath)
{
    const struct {
        const char* text;
        bool isNumber;
        int number;
    } cases[] = {
        {"COM5", true, 5},         {"com22", true, 22},       {"\\\\.\\COM10", true, 10}, {"COM256", true, 256},
        {"COM0", false, 0},        {"COM05", false, 0},       {"COM", false, 0},          {"COM5a", false, 0},
        {"COM1234", false, 0},     {"/dev/ttyUSB0", false, 0}, {"ttyS0", false, 0},       {"", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const PortArgument a = ParsePortArgument(c.text);
        EXPECT_EQ(a.m_IsNumber, c.isNumber);
        EXPECT_EQ(a.m_Number, c.number);
        // A near miss such as COM05 keeps its text unchanged as the path and leaves the number at
        // 0, so a caller must look at m_IsNumber before using either field.
        EXPECT_EQ(a.m_Path, c.isNumber ? "" : c.text);
    }
}

TEST(CliPortChoice, DevicePathsGetTheCatalogsNumbers)
{
    TableCatalog catalog;
    catalog.devices = {{1, "/dev/ttyS0"}, {5, "/dev/ttyUSB0"}};

    PortTarget t = ResolvePort("COM5", catalog);
    EXPECT_EQ(t.m_Number, 5);
    EXPECT_EQ(t.m_Name, "COM5");
    EXPECT_EQ(t.m_Device, "/dev/ttyUSB0");

    t = ResolvePort("/dev/ttyS0", catalog);
    EXPECT_EQ(t.m_Number, 1);
    EXPECT_EQ(t.m_Name, "/dev/ttyS0");

    // The label --list-ports prints names the port too.
    t = ResolvePort("ttyUSB0", catalog);
    EXPECT_EQ(t.m_Number, 5);
    EXPECT_EQ(t.m_Name, "ttyUSB0");
    EXPECT_EQ(t.m_Device, "/dev/ttyUSB0");
    EXPECT_TRUE(t.m_Error.empty());

    t = ResolvePort("/tmp/sim/ttyQD", catalog);
    EXPECT_EQ(t.m_Number, 19);
    EXPECT_EQ(t.m_Device, "/tmp/sim/ttyQD");
    EXPECT_EQ(ResolvePort("/tmp/sim/ttyQD", catalog).m_Number, 19) << "the same device keeps its number";

    // These three take 20, 21 and 22. With 19 held by /tmp/sim/ttyQD the catalog is full, and its
    // next answer is 0.
    for (int i = 0; i < 3; ++i)
        ResolvePort("/tmp/extra" + std::to_string(i), catalog);
    // The dialog's slots are taken: where devices go by their paths, the
    // device is opened by its path with no number; elsewhere it cannot be.
    t = ResolvePort("/tmp/one-too-many", catalog);
    EXPECT_EQ(t.m_Number, 0);
    EXPECT_EQ(t.m_Name, "/tmp/one-too-many");
#ifdef _WIN32
    EXPECT_EQ(t.m_Error, "\"/tmp/one-too-many\" is not a port this computer can open by name; give it as COMn (see --list-ports)");
    EXPECT_EQ(t.m_Device, "");
#else
    // Number 0 is no failure by itself here: an empty m_Error with a filled m_Device means the
    // port can still be opened by its path.
    EXPECT_EQ(t.m_Error, "");
    EXPECT_EQ(t.m_Device, "/tmp/one-too-many");
    EXPECT_EQ(UnableToOpenSentence(t), "Unable to open serial port /tmp/one-too-many");
#endif
}

TEST(CliPortChoice, TheDialogsSentenceNamesThePortAsGiven)
{
    // The fields are number, name as given, device and error. Name and device differ here, so the
    // test would notice if the sentence used /dev/ttyS2.
    PortTarget byNumber{3, "COM3", "/dev/ttyS2", ""};
    EXPECT_EQ(UnableToOpenSentence(byNumber), "Unable to open serial port COM3");
    PortTarget byPath{19, "/tmp/sim/ttyQD", "/tmp/sim/ttyQD", ""};
    EXPECT_EQ(UnableToOpenSentence(byPath), "Unable to open serial port /tmp/sim/ttyQD");
}

TEST(CliPortChoice, HintsSayWhatToDo)
{
    const PortTarget t{5, "COM5", "/dev/ttyUSB0", ""};
    const std::vector<NamedPort> ports = {{"ttyS0", "/dev/ttyS0", ""}, {"ttyQD", "/tmp/sim/ttyQD", ""}};
    const struct {
        qd::OpenError::Kind kind;
        std::vector<NamedPort> ports;
        const char* expected;
    } cases[] = {
        {qd::OpenError::Kind::Busy, {}, "in use by another program"},
        {qd::OpenError::Kind::NotFound, ports, "The serial ports on this computer:\n"},
        {qd::OpenError::Kind::NotFound, ports, "ttyQD  /tmp/sim/ttyQD"},
        {qd::OpenError::Kind::NotFound, {}, "No serial ports were found"},
        {qd::OpenError::Kind::Other, {}, "cannot be used as a serial port: "},
    };
    for (const auto& c : cases) {
        qd::OpenError e;
        e.kind = c.kind;
        e.systemCode = 5;
        e.device = "/dev/ttyUSB0";
        const std::string hint = OpenFailureHint(e, t, c.ports);
        EXPECT_NE(hint.find(c.expected), std::string::npos) << hint;
        EXPECT_NE(hint.find("/dev/ttyUSB0"), std::string::npos) << hint;
        if (c.kind == qd::OpenError::Kind::Other) {
            // The expected text comes from the same helper instead of a literal, because the
            // system's wording for code 5 differs between platforms.
            EXPECT_NE(hint.find(DescribeSystemError(5)), std::string::npos) << hint;
        }
    }
}

// What a factory was asked to open, and how.
class NameRecordingFactory : public qd::SerialDeviceFactory {
public:
    // Records the number in words, so that an open by number can't be mistaken for one by name.
    // Both methods fail with NotFound, which lets the tests check the route without a real device;
    // error is written without a check and must not be null.
    std::unique_ptr<qd::SerialDevice> Open(int port, const qd::DcbRecord&, qd::OpenError* error) override
    {
        opened.push_back("number " + std::to_string(port));
        error->kind = qd::OpenError::Kind::NotFound;
        return nullptr;
    }
    std::unique_ptr<qd::SerialDevice> OpenNamed(const std::string& device, int, const qd::DcbRecord&,
                                                qd::OpenError* error) override
    {
        opened.push_back(device);
        error->kind = qd::OpenError::Kind::NotFound;
        return nullptr;
    }
    std::vector<std::string> opened;
};

// --list-ports names each port by the device it is, never by a COMn that
// stands in for it, and a port is opened by that name.
TEST(CliPortChoice, PortsAreListedAndOpenedByTheirNames)
{
    TableCatalog catalog;
    // Listing by number would give ttyS0, ttyACM0, ttyQD. The expected order below is by device
    // path, which puts ttyACM0 first although its number is 13.
    catalog.devices = {{13, "/dev/ttyACM0"}, {1, "/dev/ttyS0"}, {19, "/tmp/sim/ttyQD"}};
    NameRecordingFactory factory;
    // With true the device path is the port's name; with false, used further down, the COMn text
    // from the list's data is.
    qd::CatalogSerialPorts named(catalog, factory, true);
    const std::vector<qd::SerialPortInfo> ports = named.List();
    ASSERT_EQ(ports.size(), 3u);
    std::vector<NamedPort> shown;
    for (const qd::SerialPortInfo& p : ports)
        shown.push_back({p.m_Label, p.m_Device, ""});
    EXPECT_EQ(FormatNamedPortList(shown), "LABEL    DEVICE\n"
                                          "ttyACM0  /dev/ttyACM0\n"
                                          "ttyS0    /dev/ttyS0\n"
                                          "ttyQD    /tmp/sim/ttyQD");
    EXPECT_EQ(ports[2].m_Number, 19) << "the dialog's number stays beside the name";

    qd::OpenError error;
    EXPECT_EQ(named.Open("/dev/ttyACM0", qd::DcbRecord{}, &error), nullptr);
    EXPECT_EQ(factory.opened, std::vector<std::string>{"/dev/ttyACM0"});

    // Windows: the list's data is the name ("COM5"); ports beyond the
    // dialog's 22 are listed too, in the order a person counts them.
    catalog.devices = {{5, "\\Device\\Serial0"}, {30, "\\Device\\VCP0"}, {10, "\\Device\\VCP1"}};
    qd::CatalogSerialPorts com(catalog, factory, false);
    const std::vector<qd::SerialPortInfo> comPorts = com.List();
    ASSERT_EQ(comPorts.size(), 3u);
    EXPECT_EQ(comPorts[0].m_Device, "COM5");
    EXPECT_EQ(comPorts[0].m_Number, 5);
    // Sorting the names as text would put COM10 and COM30 before COM5; the expected order compares
    // the numbers.
    EXPECT_EQ(comPorts[1].m_Device, "COM10");
    EXPECT_EQ(comPorts[2].m_Device, "COM30");
    // The port is COM30, yet m_Number is 0, because that field holds the dialog's number and those
    // stop at 22.
    EXPECT_EQ(comPorts[2].m_Number, 0);

    std::vector<NamedPort> withAdapter = {{"ttyUSB0", "/dev/ttyUSB0", "FT232R USB UART 0403:6001"}, {"ttyS0", "/dev/ttyS0", ""}};
    // One adapter is enough to bring in the third column. A row without one ends at its device,
    // with no blanks after it.
    EXPECT_EQ(FormatNamedPortList(withAdapter), "LABEL    DEVICE        ADAPTER\n"
                                                "ttyUSB0  /dev/ttyUSB0  FT232R USB UART 0403:6001\n"
                                                "ttyS0    /dev/ttyS0");
    EXPECT_EQ(FormatNamedPortList({}), "There are no serial ports installed on this computer.");
}

// Underneath, the ports are the system's by name: every one it lists, with
// the dialog's number where it has one, and the catalog's own devices beside them.
TEST(CliPortChoice, TheSystemsPortsByNameWithTheCatalogsDevicesBeside)
{
    TableCatalog catalog;
    catalog.devices = {{1, "/dev/ttyS0"}, {5, "/dev/ttyUSB0"}, {19, "/tmp/sim/ttyQD"}, {20, "tcp://bench:4001"}};
    // Beyond the slots, devices by their names alone: one of them a port the
    // system lists too, listed once.
    catalog.byName = {"/tmp/sim/ttyQD7", "rfc2217://box:4000", "/dev/ttyUSB9"};
    NameRecordingFactory factory;
    int listed = 0;
    auto list = [&listed] {
        ++listed;
        qd::AdapterIdentity ftdi;
        ftdi.m_VendorId = "0403";
        ftdi.m_Name = "FT232R USB UART";
        qd::AdapterIdentity pl2303;
        pl2303.m_VendorId = "067b";
        // Device, description, transport and adapter identity, in that order. The descriptions are
        // not the labels: ttyUSB0 is expected as the label while FT232R USB UART stays the
        // description.
        return std::vector<qd::PortEntry>{
            {"/dev/ttyS0", "ttyS0", qd::PortTransport::BuiltIn, {}},
            {"/dev/ttyUSB0", "FT232R USB UART", qd::PortTransport::Usb, ftdi},
            {"/dev/ttyUSB9", "USB-Serial Controller", qd::PortTransport::Usb, pl2303},
        };
    };
    qd::SystemSerialPorts ports(list, catalog, factory, true);
    const std::vector<qd::SerialPortInfo> all = ports.List();
    EXPECT_EQ(listed, 1);
    // Three system ports, four catalog devices and three byName devices make ten entries. ttyS0,
    // ttyUSB0 and ttyUSB9 each occur twice, which leaves seven rows, sorted by device text: /dev,
    // /tmp, rfc2217, tcp. A merged row takes its number from the catalog and its description and
    // identity from the system. The :// devices are expected as Network.
    const struct {
        const char* device;
        const char* label;
        int number;
        const char* description;
        qd::PortTransport transport;
        const char* vendor;
    } want[] = {
        {"/dev/ttyS0", "ttyS0", 1, "ttyS0", qd::PortTransport::BuiltIn, ""},
        {"/dev/ttyUSB0", "ttyUSB0", 5, "FT232R USB UART", qd::PortTransport::Usb, "0403"},
        {"/dev/ttyUSB9", "ttyUSB9", 0, "USB-Serial Controller", qd::PortTransport::Usb, "067b"},
        {"/tmp/sim/ttyQD", "ttyQD", 19, "", qd::PortTransport::BuiltIn, ""},
        {"/tmp/sim/ttyQD7", "ttyQD7", 0, "", qd::PortTransport::BuiltIn, ""},
        {"rfc2217://box:4000", "box:4000", 0, "", qd::PortTransport::Network, ""},
        {"tcp://bench:4001", "bench:4001", 20, "", qd::PortTransport::Network, ""},
    };
    // Fatal on purpose: the loop indexes want by the size of all, so a longer list would read past
    // the end of the table.
    ASSERT_EQ(all.size(), std::size(want));
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(want[i].device);
        EXPECT_EQ(all[i].m_Device, want[i].device);
        EXPECT_EQ(all[i].m_Label, want[i].label);
        EXPECT_EQ(all[i].m_Number, want[i].number);
        EXPECT_EQ(all[i].m_Description, want[i].description);
        EXPECT_EQ(all[i].m_Transport, want[i].transport);
        EXPECT_EQ(all[i].m_Identity.m_VendorId, want[i].vendor);
    }
    qd::OpenError error;
    EXPECT_EQ(ports.Open("/dev/ttyUSB9", qd::DcbRecord{}, &error), nullptr);
    EXPECT_EQ(factory.opened, std::vector<std::string>{"/dev/ttyUSB9"}) << "a port beyond the dialog's numbers opens by its name";
}

// The hint for a port that is not there lists the ports as --list-ports
// does, by their names: those the dialog has no number for too.
TEST(CliPortChoice, TheHintForAMissingPortListsThePortsByTheirNames)
{
    TableCatalog catalog;
    catalog.devices = {{1, "/dev/ttyS0"}, {19, "/tmp/sim/ttyQD"}};
    NameRecordingFactory factory;
    auto list = [] {
        qd::AdapterIdentity pl2303;
        pl2303.m_Name = "USB-Serial Controller";
        pl2303.m_VendorId = "067b";
        pl2303.m_ProductId = "2303";
        return std::vector<qd::PortEntry>{{"/dev/ttyS0", "ttyS0", qd::PortTransport::BuiltIn, {}},
                                          {"/dev/ttyUSB9", "USB-Serial Controller", qd::PortTransport::Usb, pl2303}};
    };
    qd::SystemSerialPorts ports(list, catalog, factory, true);
    qd::OpenError e;
    e.kind = qd::OpenError::Kind::NotFound;
    e.device = "/dev/ttyUSB0";
    const PortTarget t{5, "COM5", "/dev/ttyUSB0", ""};
    const std::string hint = OpenFailureHint(e, t, ListNamedPorts(ports, catalog));
    // The device column is as wide as /tmp/sim/ttyQD, fourteen characters, plus two blanks,
    // although that row has no adapter. The adapter cell joins name, vendor and product, ending in
    // 067b:2303.
    EXPECT_NE(hint.find("The serial ports on this computer:\n"
                        "LABEL    DEVICE          ADAPTER\n"
                        "ttyS0    /dev/ttyS0\n"
                        "ttyUSB9  /dev/ttyUSB9    USB-Serial Controller 067b:2303\n"
                        "ttyQD    /tmp/sim/ttyQD"),
              std::string::npos)
        << hint;
    EXPECT_EQ(hint.find("COM19"), std::string::npos) << "no number stands in for a port's name: " << hint;

    catalog.devices.clear();
    qd::SystemSerialPorts none([] { return std::vector<qd::PortEntry>{}; }, catalog, factory, true);
    EXPECT_EQ(FormatNamedPortList(ListNamedPorts(none, catalog)), "There are no serial ports installed on this computer.");
}

// A value whose name does not fit is passed over and the ports after it are
// still listed (the dialog's walk ends there; tests/dialog pins that).
TEST(CliPortChoice, ValueTooLongToReadIsSkippedAndTheListGoesOn)
{
    TableCatalog catalog;
    // The middle name has 605 characters and needs 606 with its NUL, so EnumValue answers
    // PORT_LIST_MORE_DATA for it. Placing it between two good entries tells skipping apart from
    // stopping, which would leave only port 1.
    catalog.devices = {{1, "/dev/ttyS0"}, {3, "/dev/" + std::string(600, 'x')}, {5, "/dev/ttyUSB0"}};
    const std::vector<qd::PortListValue> values = qd::ReadPortList(catalog);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].m_Number, 1);
    EXPECT_EQ(values[1].m_Number, 5);
    EXPECT_EQ(values[1].m_Name, "/dev/ttyUSB0");
}

TEST(CliProgressDisplay, DurationsAsClockTimes)
{
    EXPECT_EQ(FormatDuration(0), "0:00");
    EXPECT_EQ(FormatDuration(7.4), "0:07");
    // Rounding comes before the split into minutes and seconds; the other way round this would
    // read 0:60.
    EXPECT_EQ(FormatDuration(59.6), "1:00");
    EXPECT_EQ(FormatDuration(725), "12:05");
    // 3723 is 3600 + 2 * 60 + 3. Minutes are padded to two digits only when hours are shown, as
    // 0:07 above against 1:02:03 here.
    EXPECT_EQ(FormatDuration(3723), "1:02:03");
    EXPECT_EQ(FormatDuration(-3), "0:00");
}

TEST(CliProgressDisplay, BarFitsTheTerminalAndShowsTheProductLine)
{
    for (int columns : {20, 40, 80, 200}) {
        SCOPED_TRACE(columns);
        const std::string line = FormatBarLine(37, 36, 120, 6.7, columns);
        // One column stays free, since many terminals wrap once the last one is filled, and a
        // carriage return would then go back to the wrong row.
        EXPECT_LE(static_cast<int>(line.size()), columns - 1);
        if (columns >= 80) {
            EXPECT_EQ(line.rfind("Sending hex file page  37  of  120  [", 0), 0u) << line;
            // 120 pages less 36 accepted leaves 84, and 84 / 6.7 is about 12.5 seconds, shown
            // rounded as 0:13. Page 37 is in flight and still counts as left.
            EXPECT_NE(line.find("6.7 pages/s  0:13 left"), std::string::npos) << line;
        }
    }
    // Page 3 is being sent but 2 of 4 are accepted, so the bar follows the accepted count and is
    // half full.
    const std::string half = FormatBarLine(3, 2, 4, 0, 80);
    const size_t open = half.find('['), close = half.find(']');
    const std::string bar = half.substr(open + 1, close - open - 1);
    EXPECT_EQ(static_cast<size_t>(std::count(bar.begin(), bar.end(), '#')), bar.size() / 2) << half;
    EXPECT_EQ(bar.find_first_not_of('#'), bar.size() / 2) << "filled from the left";
    EXPECT_EQ(half.find("pages/s"), std::string::npos) << "no rate before a page was accepted";
}

TEST(CliProgressDisplay, PlainLinesShowFirstEveryTenthLastAndResends)
{
    qd::VirtualClock clock;
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    ProgressView view(f, false, 0, clock);
    // The page index starts at 0 and the text at 1, so k = 0, 9 and 11 print pages 1, 10 and 12.
    // Page 5 prints only for its second attempt, marked as sent again.
    for (int k = 0; k < 12; ++k) {
        view.OnPage(k, 12, 1);
        if (k == 4)
            view.OnPage(4, 12, 2); // the unit asked for page 5 again
        view.OnPageAccepted(k, 12);
    }
    EXPECT_EQ(ReadAll(f), "Sending hex file page  1  of  12\n"
                          "Sending hex file page  5  of  12  (sent again)\n"
                          "Sending hex file page  10  of  12\n"
                          "Sending hex file page  12  of  12\n");
    std::fclose(f);
}

TEST(CliProgressDisplay, BarRedrawsOneLineAndEndsItBeforeAMessage)
{
    qd::VirtualClock clock;
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    ProgressView view(f, true, 100, clock);
    view.OnPage(0, 2, 1);
    // One page per 100 ms on the virtual clock gives exactly 10.0 pages/s at the end, with no real
    // waiting.
    clock.Advance(100);
    view.OnPageAccepted(0, 2);
    view.OnPage(1, 2, 1);
    clock.Advance(100);
    view.OnPageAccepted(1, 2);
    view.Message("done");
    const std::string out = ReadAll(f);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
    // Three carriage returns for four page calls means that not each call redraws, so this number
    // changes with the redraw rule.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\r'), 3) << out;
    const size_t last = out.rfind("\rSending hex file page  2  of  2  [");
    ASSERT_NE(last, std::string::npos) << out;
    const std::string bar = out.substr(out.find('[', last) + 1, out.find(']', last) - out.find('[', last) - 1);
    EXPECT_EQ(bar, std::string(bar.size(), '#')) << "full after the last page";
    EXPECT_NE(out.find("]  10.0 pages/s  0:00 left", last), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - 6), "\ndone\n");
    std::fclose(f);
}

TEST(CliConsoleText, FileTextReachesTheTerminalWithItsControlsEscaped)
{
    // Some literals are split because a hex escape takes in every hex digit after it: \x9b
    // followed by 2J would swallow the 2, and \x9f the e. Valid UTF-8 text passes unchanged, while
    // bytes that form no valid sequence are escaped one by one. Backslashes are left alone, so the
    // shown form can't be turned back into the input without doubt.
    const struct {
        const char* in;
        const char* shown;
    } cases[] = {
        {"1.0 (build 7)", "1.0 (build 7)"},
        {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},           // sets the window title
        {"5.1\x1b[2J\x1b[H", "5.1\\x1b[2J\\x1b[H"},           // clears the screen
        {"tab\there\r", "tab\\x09here\\x0d"},
        {"del\x7f", "del\\x7f"},
        {"Gr\xc3\xbc\xc3\x9f" "e \xe2\x9c\x93", "Gr\xc3\xbc\xc3\x9f" "e \xe2\x9c\x93"}, // UTF-8 passes
        {"\xc2\x9b" "2J", "\\xc2\\x9b2J"},                     // C1 CSI in UTF-8
        {"\x9b" "2J", "\\x9b2J"},                              // 8-bit CSI
        {"\xe0\x80\x80", "\\xe0\\x80\\x80"},                   // overlong
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                   // surrogate
        {"cut \xe2\x9c", "cut \\xe2\\x9c"},                    // sequence cut short
        {"C:\\fw\\Qd.hex", "C:\\fw\\Qd.hex"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(ShownText(c.in), c.shown);
    }
    // The length is given because a plain literal would end at the NUL and the byte under test
    // would be lost.
    EXPECT_EQ(ShownText(std::string("a\0b", 3)), "a\\x00b");
}

TEST(CliPortChoice, TheListShowsAdaptersWhereTheSystemKnowsThem)
{
    // The second adapter text carries an escape sequence, which must come out as plain characters
    // in the list as well.
    std::vector<NamedPort> ports = {{"ttyS0", "/dev/ttyS0", ""},
                                    {"ttyUSB0", "/dev/ttyUSB0", "FT232R USB UART 0403:6001 serial A1\x1b[2J"}};
    EXPECT_EQ(FormatNamedPortList(ports), "LABEL    DEVICE        ADAPTER\n"
                                          "ttyS0    /dev/ttyS0\n"
                                          "ttyUSB0  /dev/ttyUSB0  FT232R USB UART 0403:6001 serial A1\\x1b[2J");

    AdapterIdentity id;
    EXPECT_FALSE(id.Known());
    EXPECT_EQ(id.Describe(), "");
    id.m_Name = "FT232R USB UART";
    id.m_VendorId = "0403";
    id.m_ProductId = "6001";
    id.m_Serial = "A10K3XYZ";
    id.m_ById = "usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0";
    EXPECT_EQ(id.Describe(), "FT232R USB UART 0403:6001 serial A10K3XYZ (usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0)");
    EXPECT_EQ(id.Short(), "FT232R USB UART");
    const auto fields = id.Fields();
    ASSERT_EQ(fields.size(), 5u);
    EXPECT_STREQ(fields[0].first, "name");
    EXPECT_STREQ(fields[4].first, "serial");
}
