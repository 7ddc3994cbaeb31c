// Port discovery on Linux against a sysfs tree made by the test.
#include "serial/crs232.h"
#include "serial/open_failure_hint.h"
#include "serial/port_catalog_linux.h"
#include "serial/port_list.h"
#include "support/pty_holder.h"
#include "serial/serial_posix.h"
#include "serial/serial_ports.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qd {
namespace {

namespace fs = std::filesystem;

// One tty class entry: a ttyS needs its driver link and a non-zero type.
struct FakeTty {
    std::string name;
    // False leaves out the device/driver link, the state of a port that no driver has bound.
    bool driver = true;
    // Text for the entry's type file. No value writes no file, which is not the same as "0" or an
    // empty text: the discovery cases expect a ttyS without the file to be offered and one with
    // "0", "" or "garbage" to be skipped.
    std::optional<std::string> type = "4";
    bool dangling = false; // the class entry is a link to nothing
};

// A temporary directory tree whose class/tty and dev folders are handed to the catalog in place of
// the real ones. Each instance has its own folder, so tests share no files. Add makes class
// entries only; a test that needs a node under dev creates it itself. Do not copy an instance: the
// first destructor to run would remove the tree the other still uses.
class FakeSysfs {
public:
    FakeSysfs()
    {
        // mkdtemp writes the unique name over the six X's, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/qd-sysfs-XXXXXX";
        root = mkdtemp(pattern);
        fs::create_directories(root / "class/tty");
        fs::create_directories(root / "dev");
        fs::create_directories(root / "drivers/serial8250");
    }
    ~FakeSysfs()
    {
        // The overload with an error code does not throw on a file system error, which in a
        // destructor would end the whole test program.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    void Add(const FakeTty& t)
    {
        const fs::path entry = root / "class/tty" / t.name;
        if (t.dangling) {
            // The target is not created, so the entry dangles. The early return is needed because
            // the device folder and the type file would otherwise have to be made through that
            // dead link.
            fs::create_directory_symlink(root / "devices/gone" / t.name, entry);
            return;
        }
        // Creates the entry as well as its device folder. Device is a real folder here with no USB
        // attributes above it, so such an entry has no USB identity; AddUsbAdapter makes it a link
        // instead.
        fs::create_directories(entry / "device");
        if (t.driver)
            fs::create_directory_symlink(root / "drivers/serial8250", entry / "device/driver");
        // This tests whether a value is present, not what it holds: an empty string still makes a
        // file with nothing but a newline.
        if (t.type)
            std::ofstream(entry / "type") << *t.type << "\n";
    }

    std::string Tty() const { return (root / "class/tty").string(); }
    std::string Dev() const { return (root / "dev").string(); }

    fs::path root;
};

using Listing = std::vector<std::pair<std::string, std::string>>; // device path, data

// Reads the open list from index 0 upwards until EnumValue returns something other than 0. A
// closed list ends at once and gives an empty result. PORT_LIST_MORE_DATA ends it too, so an entry
// too long for these buffers would show as a shorter list and not as an error.
Listing ReadList(PortCatalog& catalog)
{
    Listing out;
    char name[501];
    char data[51];
    for (uint32_t i = 0;; ++i) {
        // Cleared on each round, so that a call which returned 0 without writing would show as
        // empty text and not as a repeat of the entry before.
        name[0] = data[0] = '\0';
        if (catalog.EnumValue(i, name, sizeof name, data, sizeof data) != 0)
            break;
        out.emplace_back(name, data);
    }
    return out;
}

// The expected rows name the tty without its folder, because each FakeSysfs has a different root;
// the test puts the dev folder in front.
struct DiscoveryCase {
    const char* what;
    std::vector<FakeTty> ttys;
    std::vector<std::pair<std::string, std::string>> expected; // tty name, "COMn"
};

// No node is made under dev for these cases, so a port in the fixed ranges is offered on the
// strength of its class entry alone.
TEST(LinuxPortCatalogTest, OffersPresentDevicesAtTheirFixedNumbers)
{
    // A number is the start of the range plus the index: ttyUSB7 is 5 + 7 = COM12 and ttyACM5 is
    // 13 + 5 = COM18. The second case adds its entries out of order to show that the list follows
    // the numbers and not the order of creation.
    const DiscoveryCase cases[] = {
        {"UARTs: only those a driver found hardware for",
         {{"ttyS0", true, "4"}, {"ttyS1", true, "0"}, {"ttyS2", false, "4"}, {"ttyS3", true, std::nullopt}},
         {{"ttyS0", "COM1"}, {"ttyS3", "COM4"}}},
        {"USB adapters and modems in their ranges, in number order",
         {{"ttyACM5"}, {"ttyUSB7"}, {"ttyACM0"}, {"ttyUSB0"}, {"ttyUSB1"}},
         {{"ttyUSB0", "COM5"}, {"ttyUSB1", "COM6"}, {"ttyUSB7", "COM12"}, {"ttyACM0", "COM13"}, {"ttyACM5", "COM18"}}},
        {"outside the ranges and other ttys: not offered",
         {{"ttyS4"}, {"ttyUSB8"}, {"ttyACM6"}, {"tty0"}, {"console"}, {"ttyprintk"}, {"ptmx"}},
         {}},
        {"spellings the kernel does not use", {{"ttyUSB01"}, {"ttyUSBx"}, {"ttyS"}, {"ttyACM-1"}}, {}},
        {"unreadable entries are skipped",
         {{"ttyUSB2", true, "4", true}, {"ttyS0", true, "garbage"}, {"ttyS1", true, ""}, {"ttyACM1"}},
         {{"ttyACM1", "COM14"}}},
    };
    for (const DiscoveryCase& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSysfs sys;
        for (const FakeTty& t : c.ttys)
            sys.Add(t);
        LinuxPortCatalog catalog(sys.Tty(), sys.Dev());
        // Opening succeeds even in the cases that offer nothing: a class folder that can be read
        // is a list, if an empty one.
        ASSERT_TRUE(catalog.OpenList());
        Listing expected;
        for (const auto& [tty, data] : c.expected)
            expected.emplace_back(sys.Dev() + "/" + tty, data);
        EXPECT_EQ(ReadList(catalog), expected);
        catalog.CloseList();
        // After CloseList the very first index is refused, so entries of the closed list cannot be
        // read by mistake.
        EXPECT_TRUE(ReadList(catalog).empty());
    }
}

TEST(LinuxPortCatalogTest, NumbersNameTheSameDeviceWhetherPresentOrNot)
{
    // Holds both ends of the three fixed ranges: ttyS at 1 to 4, ttyUSB at 5 to 12, ttyACM at 13
    // to 18. Numbers 19 and 22 bound the slots for extra devices, which have no fixed name, while
    // 0 and 23 lie just outside everything.
    const std::pair<int, const char*> table[] = {
        {1, "ttyS0"},    {4, "ttyS3"},    {5, "ttyUSB0"}, {12, "ttyUSB7"}, {13, "ttyACM0"},
        {18, "ttyACM5"}, {0, ""},         {19, ""},       {22, ""},        {23, ""},
    };
    // Neither folder needs to exist, since names, labels and paths of the fixed ports are worked
    // out from the number alone.
    LinuxPortCatalog catalog("/nonexistent/class/tty", "/devices");
    for (const auto& [port, name] : table) {
        SCOPED_TRACE(port);
        EXPECT_EQ(FixedTtyName(port), name);
        // A command-line slot that holds no device does not pretend to be a COM port.
        EXPECT_EQ(catalog.Label(port), port >= 19 && port <= 22 ? std::string("(none)") : std::string(name));
        EXPECT_EQ(catalog.DevicePath(port), *name ? std::string("/devices/") + name : std::string());
        // The way back is checked for real names only: the empty name stands for 0, 19, 22 and 23
        // alike and so cannot lead to one number.
        if (*name) {
            EXPECT_EQ(PortOfTtyName(name), port);
        }
    }
}

// A missing class folder, with no extra device added, makes OpenList return false. That differs
// from a readable folder with nothing to offer, which opens and lists no ports.
TEST(LinuxPortCatalogTest, ListThatCannotBeReadIsNotOpened)
{
    LinuxPortCatalog catalog("/nonexistent/class/tty", "/dev");
    EXPECT_FALSE(catalog.OpenList());
    EXPECT_TRUE(ReadList(catalog).empty());
}

// Gives each test five pseudo-terminals, which are real character devices and need no hardware.
// Five is one more than the catalog has extra slots, so the overflow can be tried. The sysfs tree
// starts without class entries, so what a test lists comes from what it adds.
class ExtraDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (Pty& p : ptys) {
            // openpty is not told how long this buffer is, so it must be large enough for the path
            // of the slave.
            char name[128] = {};
            ASSERT_EQ(openpty(&p.master, &p.slave, name, nullptr, nullptr), 0);
            p.path = name;
        }
    }
    void TearDown() override
    {
        // If openpty failed in SetUp, the remaining descriptors are still -1, and close merely
        // returns an error for those.
        for (Pty& p : ptys)
            close(p.master), close(p.slave);
    }

    struct Pty {
        int master = -1;
        int slave = -1;
        std::string path;
    };
    // Both ends stay open for the length of the test: the slave's node disappears once its master
    // is closed.
    Pty ptys[5];
    FakeSysfs sys;
    // Must stay below sys: members are initialised in the order of their declaration, and the
    // catalog takes its two paths from the tree.
    LinuxPortCatalog catalog{sys.Tty(), sys.Dev()};
};

TEST_F(ExtraDeviceTest, ExtrasTakeTheLastFourNumbersInTheOrderGiven)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(catalog.AddExtraDevice(ptys[i].path), LinuxPortCatalog::FIRST_EXTRA_PORT + i);
    // Zero is the answer when no number can be given, both with the four slots taken and for an
    // empty path.
    EXPECT_EQ(catalog.AddExtraDevice(ptys[4].path), 0) << "no fifth extra number";
    // A path already known is found before the lack of a free slot counts: ptys[1] was the second
    // one added, hence 19 + 1 = 20.
    EXPECT_EQ(catalog.AddExtraDevice(ptys[1].path), 20) << "the same device keeps its number";
    EXPECT_EQ(catalog.AddExtraDevice(""), 0);

    // The label is the part after the last slash, so /dev/pts/7 would be labelled 7, while
    // DevicePath gives back the whole path.
    const std::string base = ptys[2].path.substr(ptys[2].path.rfind('/') + 1);
    EXPECT_EQ(catalog.Label(21), base);
    EXPECT_EQ(catalog.DevicePath(21), ptys[2].path);

    ASSERT_TRUE(catalog.OpenList());
    const Listing list = ReadList(catalog);
    ASSERT_EQ(list.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(list[static_cast<size_t>(i)].first, ptys[i].path);
        EXPECT_EQ(list[static_cast<size_t>(i)].second, "COM" + std::to_string(19 + i));
    }
}

TEST_F(ExtraDeviceTest, OnlyCharacterDevicesThatExistAreOffered)
{
    const std::string plain = (sys.root / "plain").string();
    std::ofstream(plain) << "x";
    const std::string link = (sys.root / "link-to-pty").string();
    fs::create_symlink(ptys[0].path, link);

    // The result counts the named pieces: the plain file, the missing path and the link make 3,
    // and the empty piece between the two colons is passed over. The first two take 19 and 20
    // although they are not offered later, which is why the link ends up at 21.
    EXPECT_EQ(catalog.AddExtraDevices(plain + ":" + (sys.root / "missing").string() + "::" + link), 3);
    ASSERT_TRUE(catalog.OpenList()) << "an offered extra device makes a list even without sysfs entries";
    const Listing list = ReadList(catalog);
    ASSERT_EQ(list.size(), 1u);
    // The entry keeps the path as it was given and not the pty it leads to; the label below
    // follows the link's name in the same way.
    EXPECT_EQ(list[0], std::make_pair(link, std::string("COM21")));
    EXPECT_EQ(catalog.Label(21), "link-to-pty");
}

// A network port given to the dialog is offered in its slot without a
// device node, labelled by its host and port, and opened by its name.
TEST_F(ExtraDeviceTest, NetworkPortsAreOfferedByTheirNames)
{
    const std::string net = "rfc2217://127.0.0.1:4001";
    EXPECT_EQ(catalog.AddExtraDevice(ptys[0].path), 19);
    EXPECT_EQ(catalog.AddExtraDevice(net), 20);
    // The same name given again keeps its number, as a device path does.
    EXPECT_EQ(catalog.AddExtraDevice(net), 20);
    EXPECT_EQ(catalog.Label(20), "127.0.0.1:4001");
    EXPECT_EQ(catalog.DevicePath(20), net);
    EXPECT_TRUE(catalog.Identity(20).Empty());
    ASSERT_TRUE(catalog.OpenList());
    const Listing list = ReadList(catalog);
    // The network port is listed although no file of that name exists, so the check for a
    // character device does not apply to it.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1], std::make_pair(net, std::string("COM20")));
    // For a failure of the Network kind the hint is the detail text unchanged, with nothing added
    // about device nodes or access rights.
    OpenError e;
    e.kind = OpenError::Kind::Network;
    e.device = net;
    e.detail = "127.0.0.1:4001 refused the connection.";
    EXPECT_EQ(catalog.OpenFailureHint(20, e), e.detail);
}

// A catalog on which the access rights refuse one device, as they refuse a
// user outside its group (the tests may run as root, whom nothing refuses).
class RefusingCatalog : public LinuxPortCatalog {
public:
    using LinuxPortCatalog::LinuxPortCatalog;
    // Compared as plain text with the path the catalog asks about, so it has to be spelled exactly
    // as it was given to AddExtraDevice. While it is empty, other paths go to the real check.
    std::string refused;

protected:
    int AccessError(const std::string& device) const override
    {
        return device == refused ? EACCES : LinuxPortCatalog::AccessError(device);
    }
};

TEST_F(ExtraDeviceTest, ADeviceTheUserMayNotOpenIsGreyAndItsDescriptionSaysWhy)
{
    RefusingCatalog refusing(sys.Tty(), sys.Dev());
    refusing.refused = ptys[0].path;
    // A refused device still gets its slot. The refusal counts later, when the list is made and
    // when the port is described.
    ASSERT_EQ(refusing.AddExtraDevice(ptys[0].path), 19);
    ASSERT_EQ(refusing.AddExtraDevice(ptys[1].path), 20);
    ASSERT_TRUE(refusing.OpenList());
    const Listing list = ReadList(refusing);
    ASSERT_EQ(list.size(), 1u) << "the refused device is not offered";
    EXPECT_EQ(list[0].first, ptys[1].path);

    const std::string refusedText = DescribePort(refusing, 19);
    // Searching backwards from position 0 can match at the start only, so a result of 0 means the
    // text begins this way. What follows the first sentence is left open.
    EXPECT_EQ(refusedText.rfind(ptys[0].path + "\n\nPermission denied on " + ptys[0].path + ".", 0), 0u) << refusedText;
    EXPECT_EQ(DescribePort(refusing, 20), ptys[1].path) << "nothing against an open port";
}

TEST_F(ExtraDeviceTest, ADescriptionNamesTheOtherProgramsThatHaveThePortOpen)
{
    // The fixture's own ptys would not serve here: the test before this one expects no note about
    // a pty which this process itself holds open.
    qdtest::PtyHolder terminal;
    ASSERT_FALSE(terminal.device.empty());
    ASSERT_EQ(catalog.AddExtraDevice(terminal.device), 19);
    qdtest::AfterTheLastLook();
    const std::string text = DescribePort(catalog, 19);
    EXPECT_NE(text.find("\n\n"), std::string::npos) << text;
    // The match begins at the process number, so the program's name in front of it may be
    // anything.
    EXPECT_NE(text.find("(process " + std::to_string(terminal.Pid()) + ") also has " + terminal.device +
                        " open and may be taking the unit's replies"),
              std::string::npos)
        << text;
}

TEST_F(ExtraDeviceTest, CharacterDevicesThatAreNoSerialLineAreNotOffered)
{
    // /dev/tty opens only with a controlling terminal, which a test run in a
    // session of its own lacks; where it opens, it is this terminal.
    const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK);
    // From here on tty serves as a flag: it keeps its value after close and tells below whether
    // /dev/tty should be in the list.
    if (tty >= 0)
        close(tty);
    // All three get numbers: /dev/null 19, the pty 20 and /dev/tty 21. The list then leaves out
    // what is no terminal, so the pty comes first but still shows COM20.
    EXPECT_EQ(catalog.AddExtraDevices(std::string("/dev/null:") + ptys[0].path + ":/dev/tty"), 3);
    ASSERT_TRUE(catalog.OpenList());
    const Listing list = ReadList(catalog);
    // Two entries where /dev/tty could be opened, otherwise the pty alone.
    ASSERT_EQ(list.size(), tty >= 0 ? 2u : 1u);
    EXPECT_EQ(list[0], std::make_pair(ptys[0].path, std::string("COM20")));
}

TEST_F(ExtraDeviceTest, ByIdLinksAreLabelledWithoutTheirBusAndInterface)
{
    const fs::path byId = sys.root / "dev/serial/by-id";
    fs::create_directories(byId);
    // Name of the link, its label.
    const std::pair<const char*, const char*> cases[] = {
        {"usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "FTDI_FT232R_USB_UART_A50285BI"},
        {"usb-Arduino__www.arduino.cc__0042_95032303837351F0C1A1-if00", "Arduino__www.arduino.cc__0042_95032303837351F0C1A1"},
        {"pci-0000:00:16.3-if0a", "0000:00:16.3"},
        {"usb-if00", "if00"}, // nothing but the shared parts: kept as it is after the bus
    };
    // The four cases use up 19 to 22, so a fifth would need a catalog of its own, as the check
    // after the loop does. Every link leads to the same pty and still gets a new number, because
    // an extra device is known by the path given and not by its target.
    int port = LinuxPortCatalog::FIRST_EXTRA_PORT;
    for (const auto& [name, label] : cases) {
        fs::create_symlink(ptys[0].path, byId / name);
        ASSERT_EQ(catalog.AddExtraDevice((byId / name).string()), port);
        // The bus is cut up to the first hyphen, and the interface with an optional port from the
        // end. The interface may hold a hexadecimal digit, as in if0a, and hyphens or colons
        // inside the middle part stay.
        EXPECT_EQ(catalog.Label(port), label) << name;
        ++port;
    }
    // The same name elsewhere is no by-id link: it keeps its whole name.
    LinuxPortCatalog other{sys.Tty(), sys.Dev()};
    // Same form of name as the first case, but directly under the root and not in serial/by-id, so
    // nothing is cut from it.
    const fs::path plain = sys.root / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    fs::create_symlink(ptys[0].path, plain);
    ASSERT_EQ(other.AddExtraDevice(plain.string()), LinuxPortCatalog::FIRST_EXTRA_PORT);
    EXPECT_EQ(other.Label(LinuxPortCatalog::FIRST_EXTRA_PORT), plain.filename().string());
}

TEST_F(ExtraDeviceTest, DeviceInAFixedRangeKeepsItsFixedNumber)
{
    // An empty regular file is enough as a node here, since a name in a fixed range settles the
    // number.
    std::ofstream(sys.root / "dev/ttyUSB3") << "";
    fs::create_directories(sys.root / "dev/serial/by-id");
    // A relative target counts from the folder of the link: two steps up from dev/serial/by-id is
    // dev, so this leads to dev/ttyUSB3.
    fs::create_symlink("../../ttyUSB3", sys.root / "dev/serial/by-id/usb-adapter-port0");

    // ttyUSB3 is 5 + 3 = 8. The by-id link below is followed to its node and gives the same 8, and
    // ttyACM2 is 13 + 2 = 15.
    EXPECT_EQ(catalog.AddExtraDevice(sys.Dev() + "/ttyUSB3"), 8);
    EXPECT_EQ(catalog.AddExtraDevice(sys.Dev() + "/serial/by-id/usb-adapter-port0"), 8);
    EXPECT_EQ(catalog.AddExtraDevice(sys.Dev() + "/ttyACM2"), 15) << "absent but named in a range";
    EXPECT_EQ(catalog.DevicePath(19), "") << "no extra number was used";
}

TEST_F(ExtraDeviceTest, ValueThatDoesNotFitTheBuffersEndsTheList)
{
    catalog.AddExtraDevice(ptys[0].path);
    ASSERT_TRUE(catalog.OpenList());
    const std::string path = ptys[0].path;
    // Room for the path and its closing NUL, and not one character more. In the same way data
    // holds the five characters of COM19 and the NUL, so the first call just fits.
    std::vector<char> name(path.size() + 1);
    char data[6];
    EXPECT_EQ(catalog.EnumValue(0, name.data(), static_cast<uint32_t>(name.size()), data, sizeof data), 0);
    EXPECT_EQ(std::string(name.data()), path);
    EXPECT_EQ(std::string(data), "COM19");
    // One character less leaves no room for the NUL. The call then reports more data instead of
    // handing back a cut-off path, and the same goes for the data buffer of 5 below.
    EXPECT_EQ(catalog.EnumValue(0, name.data(), static_cast<uint32_t>(path.size()), data, sizeof data),
              PORT_LIST_MORE_DATA);
    EXPECT_EQ(catalog.EnumValue(0, name.data(), static_cast<uint32_t>(name.size()), data, 5), PORT_LIST_MORE_DATA);
    // Index 1 is just past the single entry. This is the normal end of the list and has its own
    // code, distinct from a buffer that is too small.
    EXPECT_EQ(catalog.EnumValue(1, name.data(), static_cast<uint32_t>(name.size()), data, sizeof data),
              PORT_LIST_NO_MORE_ITEMS);
}

// The number the dialog shows for a device opens that very device.
TEST_F(ExtraDeviceTest, NumberFromTheListOpensTheListedDevice)
{
    const int port = catalog.AddExtraDevice(ptys[3].path);
    // The factory asks for the path when it needs it, through a lambda that holds the fixture's
    // pointer. The catalog must therefore outlive the factory, and the factory must outlive the
    // CRS232 that is given its address; the order of declaration ensures both.
    PosixSerialFactory factory([this](int n) { return catalog.DevicePath(n); });
    CRS232 serial(&factory);
    ASSERT_TRUE(serial.Open(port, 57600, 'N', 8, 1));
    // The top bit is set, so a line that passed only seven bits would deliver 0x40 and fail the
    // comparison.
    const uint8_t byte = 0xC0;
    ASSERT_TRUE(serial.WriteByte(byte));
    // What is written to the slave comes out at its master, so reading ptys[3].master proves that
    // the number led to this pty and no other.
    pollfd p{ptys[3].master, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1); // a safety bound only
    uint8_t got = 0;
    ASSERT_EQ(read(ptys[3].master, &got, 1), 1);
    EXPECT_EQ(got, 0xC0);
}

// A USB adapter as sysfs shows it: the tty's device sits below the USB
// interface, below the USB device with the identity attributes.
void AddUsbAdapter(FakeSysfs& sys, const std::string& tty, const std::string& vendor, const std::string& product,
                   const std::string& serial, const std::string& productName)
{
    // For ttyUSB0 this builds devices/usb1/1-ttyUSB0/1-1:1.0/ttyUSB0. The attributes lie two
    // levels above the folder the device link leads to, so a reader has to climb from there to
    // find them.
    const fs::path usb = sys.root / "devices/usb1" / ("1-" + tty);
    const fs::path port = usb / "1-1:1.0" / tty;
    fs::create_directories(port);
    std::ofstream(usb / "idVendor") << vendor << "\n";
    std::ofstream(usb / "idProduct") << product << "\n";
    std::ofstream(usb / "serial") << serial << "\n";
    std::ofstream(usb / "product") << productName << "\n";
    // The class entry is a real folder that holds nothing but the device link. Neither a driver
    // link nor a type file is made, as those are what a ttyS is judged by.
    fs::create_directories(sys.root / "class/tty" / tty);
    fs::create_directory_symlink(port, sys.root / "class/tty" / tty / "device");
    std::ofstream(sys.root / "dev" / tty) << "";
}

TEST(LinuxPortCatalogTest, KnowsEachAdaptersIdentityFromSysfsAndById)
{
    FakeSysfs sys;
    AddUsbAdapter(sys, "ttyUSB0", "0403", "6001", "A50285BI", "FT232R USB UART");
    AddUsbAdapter(sys, "ttyACM0", "2341", "0042", "", "Mega 2560 R3");
    sys.Add({"ttyS0"});
    const fs::path byId = sys.root / "dev/serial/by-id";
    fs::create_directories(byId);
    const fs::path link = byId / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    fs::create_symlink("../../ttyUSB0", link);
    LinuxPortCatalog catalog(sys.Tty(), sys.Dev());

    const AdapterIdentity ftdi = catalog.Identity(5);
    EXPECT_EQ(ftdi.m_ByIdPath, link.string());
    EXPECT_EQ(ftdi.m_VendorId, "0403");
    EXPECT_EQ(ftdi.m_ProductId, "6001");
    EXPECT_EQ(ftdi.m_Serial, "A50285BI");
    EXPECT_EQ(ftdi.m_Name, "FT232R USB UART");
    // Three lines: the by-id link, the node, then the USB numbers with name and serial number.
    EXPECT_EQ(DescribePort(catalog, 5), link.string() + "\n" + sys.Dev() + "/ttyUSB0\nUSB 0403:6001, FT232R USB UART, serial A50285BI");

    const AdapterIdentity mega = catalog.Identity(13);
    EXPECT_TRUE(mega.m_ByIdPath.empty());
    EXPECT_EQ(mega.m_VendorId, "2341");
    EXPECT_EQ(mega.m_Name, "Mega 2560 R3");
    EXPECT_TRUE(catalog.Identity(1).Empty()) << "a UART on the board has no USB identity";
    EXPECT_TRUE(catalog.Identity(23).Empty());

    // What is remembered: the by-id link where there is one, else the node.
    EXPECT_EQ(catalog.StableDevice(5), link.string());
    // This adapter has no link under by-id, so its node is the best name there is.
    EXPECT_EQ(catalog.StableDevice(13), sys.Dev() + "/ttyACM0");
    EXPECT_EQ(catalog.PortOfDevice(link.string()), 5);
    // The adapter comes back as ttyUSB3: its link follows it, and so does its number.
    fs::remove(link);
    // The old ttyUSB0 node is left in place, so the 8 below (5 + 3) can come only from where the
    // link leads now. The same catalog object answers, so the link is followed anew and not
    // remembered from the call before.
    std::ofstream(sys.root / "dev/ttyUSB3") << "";
    fs::create_symlink("../../ttyUSB3", link);
    EXPECT_EQ(catalog.PortOfDevice(link.string()), 8);
    // Unplugged: the link dangles and names no port.
    fs::remove(sys.root / "dev/ttyUSB3");
    EXPECT_EQ(catalog.PortOfDevice(link.string()), 0);
}

TEST(LinuxPortCatalogTest, CommandLineSlotsWithoutADeviceAreNoComPorts)
{
    FakeSysfs sys;
    LinuxPortCatalog catalog(sys.Tty(), sys.Dev());
    char pattern[] = "/tmp/qd-pty-link-XXXXXX";
    const fs::path folder = mkdtemp(pattern);
    int master = -1;
    int slave = -1;
    char name[256];
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    // The link's own name becomes the label, which gives the test a fixed text to compare whatever
    // number the pty got.
    fs::create_symlink(name, folder / "ttyQD0");
    const fs::path dangling = folder / "usb-Gone_Adapter-if00-port0";
    fs::create_symlink(folder / "nothing", dangling);

    EXPECT_EQ(catalog.AddExtraDevice((folder / "ttyQD0").string()), 19);
    // A dangling link still takes slot 20, so that it can be described and reported as gone. Slots
    // 21 and 22 were given nothing and show (none).
    EXPECT_EQ(catalog.AddExtraDevice(dangling.string()), 20);
    EXPECT_EQ(catalog.Label(19), "ttyQD0");
    EXPECT_EQ(catalog.Label(21), "(none)");
    EXPECT_EQ(catalog.Label(22), "(none)");
    ASSERT_TRUE(catalog.OpenList());
    const Listing listed = ReadList(catalog);
    ASSERT_EQ(listed.size(), 1u) << "a dangling link is absent, not a port";
    EXPECT_EQ(listed[0].second, "COM19");
    // Slot 19 is one the command line fills, while 5 belongs to ttyUSB0 for good.
    EXPECT_TRUE(catalog.SlotChangesDevice(19));
    EXPECT_FALSE(catalog.SlotChangesDevice(5));
    EXPECT_EQ(catalog.PortOfDevice(name), 19) << "the pty through its link";

    // The dialog's hint for a port that is gone lists those that are there.
    OpenError gone;
    gone.kind = OpenError::Kind::NotFound;
    gone.systemCode = ENOENT;
    gone.device = dangling.string();
    const std::string hint = catalog.OpenFailureHint(20, gone);
    EXPECT_NE(hint.find(dangling.string() + " does not exist. The serial ports on this computer:\n"), std::string::npos)
        << hint;
    // The present port appears as its label, three spaces and its path.
    EXPECT_NE(hint.find("ttyQD0   " + (folder / "ttyQD0").string()), std::string::npos) << hint;
    // The link does not lie in a by-id folder, so the message has its full name, followed by five
    // spaces before the blank line.
    EXPECT_EQ(UnableToOpenPortText(catalog, 20, gone).rfind("Unable to open serial port usb-Gone_Adapter-if00-port0     \n\n", 0),
              0u);
    ::close(slave);
    ::close(master);
    // This folder lies outside the FakeSysfs tree, whose destructor does not reach it.
    fs::remove_all(folder);
}

TEST(LinuxPortListTest, EverySerialTtyByItsNodeWithItsTransportAndAdapter)
{
    FakeSysfs sys;
    AddUsbAdapter(sys, "ttyUSB0", "0403", "6001", "A50285BI", "FT232R USB UART");
    AddUsbAdapter(sys, "ttyUSB9", "067b", "2303", "", "USB-Serial Controller");
    sys.Add({"ttyS0"});
    sys.Add({"ttyS1", true, "0"});         // the 8250 driver's placeholder: no UART there
    sys.Add({"ttyS2", false});             // no driver bound
    sys.Add({"ttyAMA0"});                  // a board's own UART, outside the dialog's ranges
    sys.Add({"ttyS3", true, "4", true});   // dangling class entry
    fs::create_directories(sys.root / "class/tty/tty5");    // a virtual console: no device behind it
    fs::create_directories(sys.root / "class/tty/rfcomm0"); // RFCOMM links have none either
    const fs::path byId = sys.root / "dev/serial/by-id";
    fs::create_directories(byId);
    const fs::path link = byId / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    fs::create_symlink("../../ttyUSB0", link);

    struct Want {
        const char* tty;
        PortTransport transport;
        const char* description;
        const char* transportName;
    };
    // Of the nine entries made above five remain, in the order of their names. A port without a
    // product name is described by its tty name. The two without a device folder part ways:
    // rfcomm0 is known by its name as Bluetooth, tty5 is dropped.
    const Want want[] = {
        {"rfcomm0", PortTransport::Bluetooth, "rfcomm0", "bluetooth"},
        {"ttyAMA0", PortTransport::BuiltIn, "ttyAMA0", "built-in"},
        {"ttyS0", PortTransport::BuiltIn, "ttyS0", "built-in"},
        {"ttyUSB0", PortTransport::Usb, "FT232R USB UART", "usb"},
        {"ttyUSB9", PortTransport::Usb, "USB-Serial Controller", "usb"},
    };
    const std::vector<PortEntry> ports = ListTtyPorts(sys.Tty(), sys.Dev());
    ASSERT_EQ(ports.size(), std::size(want));
    for (size_t i = 0; i < ports.size(); ++i) {
        SCOPED_TRACE(want[i].tty);
        EXPECT_EQ(ports[i].m_Name, sys.Dev() + "/" + want[i].tty) << "the node's own name, never a COM number";
        EXPECT_EQ(ports[i].m_Transport, want[i].transport);
        EXPECT_STREQ(TransportName(ports[i].m_Transport), want[i].transportName);
        EXPECT_EQ(ports[i].m_Description, want[i].description);
    }
    // The one identity type, as the catalog gives it for the same node.
    const AdapterIdentity& ftdi = ports[3].m_Identity;
    EXPECT_EQ(ftdi.m_ByIdPath, link.string());
    EXPECT_EQ(ftdi.m_ById, "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    EXPECT_EQ(ftdi.m_VendorId, "0403");
    EXPECT_EQ(ftdi.m_ProductId, "6001");
    EXPECT_EQ(ftdi.m_Serial, "A50285BI");
    LinuxPortCatalog catalog(sys.Tty(), sys.Dev());
    // The catalog's identity is passed through WithByIdName before the comparison, since the
    // list's own identity also carries the link's bare file name in m_ById.
    EXPECT_EQ(WithByIdName(catalog.Identity(5)), ftdi);
    EXPECT_EQ(ports[4].m_Identity.m_VendorId, "067b") << "ttyUSB9 lies beyond the dialog's slots, not beyond the list";
    EXPECT_TRUE(ports[0].m_Identity.Empty());
    EXPECT_TRUE(ports[2].m_Identity.Empty());
    // A missing class folder gives an empty list, not an error.
    EXPECT_TRUE(ListTtyPorts(sys.root.string() + "/missing", sys.Dev()).empty());
}

// The Linux catalog with devices offered by name alone beside it (as the
// station's catalog offers those beyond the four slots).
class ByNameCatalog : public LinuxPortCatalog {
public:
    using LinuxPortCatalog::LinuxPortCatalog;
    // The one method that differs from the base class; numbers, labels and paths still come from
    // there. Tests fill m_ByName after construction.
    std::vector<std::string> DevicesByName() const override { return m_ByName; }
    std::vector<std::string> m_ByName;
};

// The listing the station's tiles and qd-update --list-ports share: every
// tty of the system by its node, the dialog's number where it has one, the
// catalog's devices by name beside them; a device given as a link to a
// port the system lists is that port, listed once under the name given.
TEST(LinuxPortListTest, TheSystemsTtysBesideTheCatalogsDevicesEachOnce)
{
    FakeSysfs sys;
    AddUsbAdapter(sys, "ttyUSB0", "0403", "6001", "A50285BI", "FT232R USB UART");
    AddUsbAdapter(sys, "ttyUSB9", "067b", "2303", "", "USB-Serial Controller");
    sys.Add({"ttyAMA0"});
    const fs::path byId = sys.root / "dev/serial/by-id";
    fs::create_directories(byId);
    const fs::path link = byId / "usb-Prolific_USB-Serial_Controller-if00-port0";
    fs::create_symlink("../../ttyUSB9", link);
    const fs::path pty = sys.root / "ttyQD7";
    // A regular file is enough for a device offered by name: it still has to appear in the list.
    std::ofstream(pty) << "";
    ByNameCatalog catalog(sys.Tty(), sys.Dev());
    catalog.m_ByName = {link.string(), pty.string()};
    // The lambda keeps a reference to sys and the catalog is passed by name, so both are declared
    // before ports and outlive it.
    SystemSerialPorts ports([&] { return ListTtyPorts(sys.Tty(), sys.Dev()); }, catalog, PlatformSerialFactory(), true);
    const std::vector<SerialPortInfo> all = ports.List();
    // Rows follow the text order of the device paths. ttyUSB9 has no row of its own because the
    // by-id link in the first row stands for it. Number 0 marks a port the dialog has no number
    // for; ttyUSB0 has 5.
    const struct {
        std::string device;
        int number;
        PortTransport transport;
        std::string vendor;
    } want[] = {
        {sys.Dev() + "/serial/by-id/usb-Prolific_USB-Serial_Controller-if00-port0", 0, PortTransport::Usb, "067b"},
        {sys.Dev() + "/ttyAMA0", 0, PortTransport::BuiltIn, ""},
        {sys.Dev() + "/ttyUSB0", 5, PortTransport::Usb, "0403"},
        {pty.string(), 0, PortTransport::BuiltIn, ""},
    };
    ASSERT_EQ(all.size(), std::size(want));
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(want[i].device);
        EXPECT_EQ(all[i].m_Device, want[i].device);
        EXPECT_EQ(all[i].m_Number, want[i].number);
        EXPECT_EQ(all[i].m_Transport, want[i].transport);
        EXPECT_EQ(all[i].m_Identity.m_VendorId, want[i].vendor);
    }
    EXPECT_EQ(all[0].m_Description, "USB-Serial Controller") << "what the system says of the node behind the link";
    EXPECT_EQ(all[3].m_Label, "ttyQD7");
}

} // namespace
} // namespace qd
