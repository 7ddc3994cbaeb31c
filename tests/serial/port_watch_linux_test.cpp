// Adapters plugged in and out of a sysfs tree made by the test, seen through
// the Linux port catalog: what a rescan finds added and removed.
#include "serial/port_catalog_linux.h"
#include "serial/port_watch.h"
#include "support/scratch_folder_posix.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// A USB serial adapter as sysfs shows it: the tty below the USB interface,
// below the USB device with the identity; its node and by-id link in dev.
void PlugIn(const fs::path& root, const std::string& tty, const std::string& serial)
{
    const fs::path usb = root / "devices/usb1" / ("1-" + tty);
    const fs::path port = usb / "1-1:1.0" / tty;
    fs::create_directories(port);
    std::ofstream(usb / "idVendor") << "0403\n";
    std::ofstream(usb / "idProduct") << "6001\n";
    std::ofstream(usb / "serial") << serial << "\n";
    std::ofstream(usb / "product") << "FT232R USB UART\n";
    fs::create_directories(root / "class/tty" / tty);
    fs::create_directory_symlink(port, root / "class/tty" / tty / "device");
    std::ofstream(root / "dev" / tty) << "";
    fs::create_directories(root / "dev/serial/by-id");
    fs::create_symlink("../../" + tty, root / "dev/serial/by-id" / ("usb-FTDI_FT232R_USB_UART_" + serial + "-if00-port0"));
}

void Unplug(const fs::path& root, const std::string& tty, const std::string& serial)
{
    fs::remove_all(root / "class/tty" / tty);
    fs::remove_all(root / "devices/usb1" / ("1-" + tty));
    fs::remove(root / "dev" / tty);
    fs::remove(root / "dev/serial/by-id" / ("usb-FTDI_FT232R_USB_UART_" + serial + "-if00-port0"));
}

// Each port's key and device, the scratch folder's path left out of the keys.
std::vector<std::string> Keys(const std::vector<qd::WatchedPort>& ports, const fs::path& root)
{
    std::vector<std::string> k;
    for (const qd::WatchedPort& p : ports) {
        std::string key = p.Key();
        if (const size_t at = key.find(root.string()); at != std::string::npos)
            key.erase(at, root.string().size());
        k.push_back(key + " " + fs::path(p.m_Device).filename().string());
    }
    return k;
}

} // namespace

TEST(PortWatchLinux, ARescanSeesAdaptersComeGoAndComeBackElsewhere)
{
    qdtest::ScratchFolder dir("qd-watch");
    ASSERT_TRUE(dir.Made());
    const fs::path root = dir.Path();
    fs::create_directories(root / "class/tty");
    fs::create_directories(root / "dev");
    qd::LinuxPortCatalog catalog((root / "class/tty").string(), (root / "dev").string());

    const auto empty = qd::SnapshotPorts(catalog);
    EXPECT_TRUE(empty.empty());

    PlugIn(root, "ttyUSB0", "A1");
    PlugIn(root, "ttyUSB1", "B2");
    const auto two = qd::SnapshotPorts(catalog);
    qd::PortChanges c = qd::ComparePorts(empty, two);
    EXPECT_EQ(Keys(c.m_Added, root), (std::vector<std::string>{"by-id:/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0 ttyUSB0",
                                                              "by-id:/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_B2-if00-port0 ttyUSB1"}));
    EXPECT_TRUE(c.m_Removed.empty());

    // A1 is pulled; B2 stays where it is.
    Unplug(root, "ttyUSB0", "A1");
    const auto one = qd::SnapshotPorts(catalog);
    c = qd::ComparePorts(two, one);
    EXPECT_TRUE(c.m_Added.empty());
    EXPECT_EQ(Keys(c.m_Removed, root), (std::vector<std::string>{"by-id:/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0 ttyUSB0"}));

    // A1 comes back on another node: the same adapter, known by its identity.
    PlugIn(root, "ttyUSB2", "A1");
    const auto back = qd::SnapshotPorts(catalog);
    c = qd::ComparePorts(one, back);
    EXPECT_EQ(Keys(c.m_Added, root), (std::vector<std::string>{"by-id:/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0 ttyUSB2"}));
    EXPECT_TRUE(c.m_Removed.empty());
    EXPECT_TRUE(qd::ComparePorts(back, qd::SnapshotPorts(catalog)).Empty()) << "nothing changed, nothing reported";

    const auto match = qd::ParsePortMatch("0403:6001", nullptr);
    ASSERT_TRUE(match);
    for (const qd::WatchedPort& p : back)
        EXPECT_TRUE(qd::PortMatches(*match, p)) << p.m_Device;
}
