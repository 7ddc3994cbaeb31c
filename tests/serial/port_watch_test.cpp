/*
 * Checks how port lists are snapshotted, compared and matched, using a list held in memory so that
 * no device is needed. SnapshotPorts walks the fake catalog and yields ports with their
 * identities; the other tests build such ports by hand and skip the catalog. ComparePorts is then
 * judged by the devices it reports as added and removed, and PortMatches by its answer for one USB
 * adapter and one plain port.
 */
#include "serial/port_watch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

using qd::AdapterIdentity;
using qd::WatchedPort;

namespace {

// The catalog's list as the registry key gives it: device name, "COMn".
class ListCatalog : public qd::PortCatalog {
public:
    // A vector rather than a map, so a test can list the same port twice and fix the order of the
    // entries.
    std::vector<std::pair<std::string, std::string>> m_List;
    std::map<int, AdapterIdentity> m_Identities;
    // When false the entries stay in m_List, so an empty snapshot can only come from the failed
    // open.
    bool m_Opens = true;

    bool OpenList() override { return m_Opens; }
    long EnumValue(uint32_t index, char* name, uint32_t nameSize, char* data, uint32_t dataSize) override
    {
        if (index >= m_List.size())
            return qd::PORT_LIST_NO_MORE_ITEMS;
        const auto& [n, d] = m_List[index];
        // Using >= keeps room for the terminating zero that strcpy adds: a 600-character name
        // needs 601 bytes. If either text is too long, neither buffer is written.
        if (n.size() >= nameSize || d.size() >= dataSize)
            return qd::PORT_LIST_MORE_DATA;
        std::strcpy(name, n.c_str());
        std::strcpy(data, d.c_str());
        return 0;
    }
    void CloseList() override {}
    std::string Label(int port) const override { return "COM" + std::to_string(port); }
    std::string DevicePath(int port) const override { return {}; }
    AdapterIdentity Identity(int port) const override
    {
        const auto i = m_Identities.find(port);
        // A port without an entry gets an empty identity, as a port with no adapter behind it has.
        return i == m_Identities.end() ? AdapterIdentity{} : i->second;
    }
};

AdapterIdentity Ftdi(const std::string& serial)
{
    AdapterIdentity i;
    i.m_VendorId = "0403";
    i.m_ProductId = "6001";
    i.m_Serial = serial;
    i.m_Name = "FT232R USB UART";
    // The serial goes into the link as well, so two adapters made here differ in both; a test that
    // needs only one of them to differ overwrites the other.
    i.m_ByIdPath = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_" + serial + "-if00-port0";
    return i;
}

WatchedPort Port(int n, const std::string& device, AdapterIdentity identity = {})
{
    return {n, device, std::move(identity)};
}

// Keeps the order of the ports, so comparing with an expected list checks the order too.
std::vector<std::string> Devices(const std::vector<WatchedPort>& ports)
{
    std::vector<std::string> d;
    for (const WatchedPort& p : ports)
        d.push_back(p.m_Device);
    return d;
}

} // namespace

TEST(PortWatch, ASnapshotHasEveryListedPortWithItsIdentity)
{
    ListCatalog catalog;
    // The oversized name comes second on purpose: COM1 after it is found only if the walk skips
    // that entry and goes on.
    catalog.m_List = {{"/dev/ttyUSB0", "COM5"}, {std::string(600, 'x'), "COM6"}, {"/dev/ttyS0", "COM1"},
                      {"/dev/ttyUSB0", "COM5"}, {"/dev/odd", "LPT1"}};
    catalog.m_Identities[5] = Ftdi("A1");
    const auto ports = qd::SnapshotPorts(catalog);
    ASSERT_EQ(ports.size(), 2u); // the long name, the repeat and the non-COM value are skipped
    // The result follows the list and not the port numbers, so COM5 comes before COM1.
    EXPECT_EQ(ports[0], Port(5, "/dev/ttyUSB0", Ftdi("A1")));
    EXPECT_EQ(ports[1], Port(1, "/dev/ttyS0"));

    catalog.m_Opens = false;
    EXPECT_TRUE(qd::SnapshotPorts(catalog).empty());
}

TEST(PortWatch, AdaptersAreKnownByTheirIdentityWhereverTheyAppear)
{
    AdapterIdentity byIdOnly;
    byIdOnly.m_ByIdPath = "/dev/serial/by-id/usb-Prolific-if00";
    const WatchedPort a = Port(5, "/dev/ttyUSB0", Ftdi("A1"));
    const WatchedPort b = Port(6, "/dev/ttyUSB1", Ftdi("B2"));
    // The same identity as a under another number and node, which is how an adapter looks after
    // moving.
    const WatchedPort aElsewhere = Port(7, "/dev/ttyUSB2", Ftdi("A1"));
    const WatchedPort p = Port(8, "/dev/ttyUSB3", byIdOnly);
    const WatchedPort plain = Port(1, "/dev/ttyS0");
    AdapterIdentity usbOnly = Ftdi("U7");
    usbOnly.m_ByIdPath.clear(); // Windows: no by-id link
    // With no link the key is built from vendor, product and serial, here 0403:6001:U7.
    const WatchedPort u = Port(9, "COM9", usbOnly);
    EXPECT_EQ(a.Key(), "by-id:/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0");
    EXPECT_EQ(p.Key(), "by-id:/dev/serial/by-id/usb-Prolific-if00");
    EXPECT_EQ(u.Key(), "usb:0403:6001:U7");
    EXPECT_EQ(plain.Key(), "device:/dev/ttyS0");
    // The two ports of one two-port adapter share its USB serial number; each
    // is an adapter of its own.
    AdapterIdentity second = Ftdi("A1");
    // Only if01 in place of if00 tells the two ports apart; a key made from the serial would merge
    // them.
    second.m_ByIdPath = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if01-port0";
    EXPECT_NE(Port(10, "/dev/ttyUSB4", second).Key(), a.Key());
    // Only a port with an adapter's identity is an adapter's.
    EXPECT_TRUE(qd::HasAdapterIdentity(a.m_Identity));
    EXPECT_TRUE(qd::HasAdapterIdentity(p.m_Identity));
    EXPECT_TRUE(qd::HasAdapterIdentity(usbOnly));
    AdapterIdentity named;
    named.m_Name = "Communications Port (COM1)";
    EXPECT_FALSE(qd::HasAdapterIdentity(named));
    EXPECT_FALSE(qd::HasAdapterIdentity(plain.m_Identity));

    struct Case {
        const char* what;
        std::vector<WatchedPort> before, now;
        std::vector<std::string> added, removed;
    };
    // The first case reverses the order, so position must not count as a change. Where another
    // adapter takes the node, ttyUSB0 is both added and removed, because the keys for A1 and C3
    // differ although number and device are equal.
    const Case CASES[] = {
        {"nothing changed", {a, b, plain}, {plain, b, a}, {}, {}},
        {"plugged in", {a}, {a, b}, {"/dev/ttyUSB1"}, {}},
        {"unplugged", {a, b}, {b}, {}, {"/dev/ttyUSB0"}},
        {"re-plugged on another node", {a, b}, {b, aElsewhere}, {"/dev/ttyUSB2"}, {"/dev/ttyUSB0"}},
        {"another adapter took the node", {a}, {Port(5, "/dev/ttyUSB0", Ftdi("C3"))}, {"/dev/ttyUSB0"}, {"/dev/ttyUSB0"}},
        {"from nothing", {}, {a, p}, {"/dev/ttyUSB0", "/dev/ttyUSB3"}, {}},
        {"to nothing", {a, p}, {}, {}, {"/dev/ttyUSB0", "/dev/ttyUSB3"}},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.what);
        const qd::PortChanges changes = qd::ComparePorts(c.before, c.now);
        EXPECT_EQ(Devices(changes.m_Added), c.added);
        EXPECT_EQ(Devices(changes.m_Removed), c.removed);
    }
}

TEST(PortWatch, MatchTakesVendorAndProductOrAPattern)
{
    const WatchedPort ftdi = Port(5, "/dev/ttyUSB0", Ftdi("A1"));
    const WatchedPort plain = Port(1, "/dev/ttyS0");
    struct Case {
        const char* match;
        bool ftdi, plain;
    };
    const Case CASES[] = {
        {"0403:6001", true, false},
        {"0403:6015", false, false},
        {"/dev/ttyUSB*", true, false},
        {"/dev/tty*", true, true},
        {"*FT232R*", true, false},           // the product string
        {"*usb-FTDI*A1-if0?-port0", true, false}, // the by-id link
        {"/dev/ttyS?", false, true},
        {"ttyS0", false, false},             // a pattern matches the whole text
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.match);
        std::string error;
        const auto m = qd::ParsePortMatch(c.match, &error);
        // Stops the test here on a failed parse, since the result is dereferenced next.
        ASSERT_TRUE(m) << error;
        EXPECT_EQ(qd::PortMatches(*m, ftdi), c.ftdi);
        EXPECT_EQ(qd::PortMatches(*m, plain), c.plain);
    }
    // Hex digits of either case on both sides.
    AdapterIdentity ft231x = Ftdi("D4");
    const auto upper = qd::ParsePortMatch("0403:601F", nullptr);
    ft231x.m_ProductId = "601f";
    ASSERT_TRUE(upper);
    EXPECT_TRUE(qd::PortMatches(*upper, Port(9, "/dev/ttyUSB9", ft231x)));

    std::string error;
    EXPECT_FALSE(qd::ParsePortMatch("", &error));
    EXPECT_FALSE(qd::ParsePortMatch("**", &error));
    EXPECT_EQ(error, "--match needs VID:PID (such as 0403:6001) or a pattern with a character besides '*' and '?'");
    // Wildcards alone take every port as '*' does.
    for (const char* everything : {"?*", "*?", "??????????", "*?*?"}) {
        // Emptied on each turn, so a message left by the previous pattern cannot satisfy the
        // check.
        error.clear();
        EXPECT_FALSE(qd::ParsePortMatch(everything, &error)) << everything;
        EXPECT_EQ(error, "--match needs VID:PID (such as 0403:6001) or a pattern with a character besides '*' and '?'") << everything;
    }
    EXPECT_TRUE(qd::ParsePortMatch("?ttyS*", &error)) << "one plain character is enough";
}
