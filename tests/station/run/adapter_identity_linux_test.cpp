// qd-update names a Linux port's adapter from the port catalog's sysfs and
// by-id reading, as it names a Windows port's from SetupAPI.
#include "station/adapter_identity.h"
#include "serial/port_catalog_linux.h"
#include "support/scratch_folder_posix.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// A sysfs tree with USB adapters below a private folder: the tty's device
// sits below the USB interface, below the USB device with the identity.
class AdapterSysfs : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Scratch.Made());
        fs::create_directories(m_Root / "class/tty");
        fs::create_directories(m_Root / "dev/serial/by-id");
    }
    void AddUsbAdapter(const std::string& tty, const std::string& vendor, const std::string& product,
                       const std::string& serial, const std::string& productName)
    {
        const fs::path usb = m_Root / "devices/usb1" / ("1-" + tty);
        const fs::path port = usb / "1-1:1.0" / tty;
        fs::create_directories(port);
        std::ofstream(usb / "idVendor") << vendor << "\n";
        std::ofstream(usb / "idProduct") << product << "\n";
        if (!serial.empty())
            std::ofstream(usb / "serial") << serial << "\n";
        std::ofstream(usb / "product") << productName << "\n";
        fs::create_directories(m_Root / "class/tty" / tty);
        fs::create_directory_symlink(port, m_Root / "class/tty" / tty / "device");
        std::ofstream(m_Root / "dev" / tty) << "";
    }
    std::string Dev(const std::string& name) const { return (m_Root / "dev" / name).string(); }

    qdtest::ScratchFolder m_Scratch{"qd-adapter"};
    const fs::path& m_Root = m_Scratch.Path();
};

TEST_F(AdapterSysfs, PortsAreNamedByProductIdsSerialAndById)
{
    AddUsbAdapter("ttyUSB0", "0403", "6001", "A50285BI", "FT232R USB UART");
    AddUsbAdapter("ttyACM0", "2341", "0042", "", "Mega 2560 R3");
    fs::create_symlink("../../ttyUSB0", m_Root / "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    const qd::LinuxPortCatalog catalog((m_Root / "class/tty").string(), (m_Root / "dev").string());

    // Port 5 is the first USB serial adapter, 13 the first ACM device.
    const qd::AdapterIdentity ftdi = qd::LookUpAdapter(catalog, Dev("ttyUSB0"), 5);
    EXPECT_EQ(ftdi.Describe(),
              "FT232R USB UART 0403:6001 serial A50285BI (usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0)");
    EXPECT_EQ(ftdi.Short(), "FT232R USB UART");
    const std::vector<std::pair<const char*, std::string>> fields = ftdi.Fields();
    ASSERT_EQ(fields.size(), 5u);
    const std::pair<std::string, std::string> expected[] = {
        {"name", "FT232R USB UART"}, {"by_id", "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"},
        {"vendor_id", "0403"},       {"product_id", "6001"},
        {"serial", "A50285BI"},
    };
    for (size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(fields[i].first, expected[i].first);
        EXPECT_EQ(fields[i].second, expected[i].second);
    }

    // No by-id link and no serial number: what is known, nothing made up.
    const qd::AdapterIdentity mega = qd::LookUpAdapter(catalog, Dev("ttyACM0"), 13);
    EXPECT_EQ(mega.Describe(), "Mega 2560 R3 2341:0042");
    EXPECT_TRUE(mega.m_ById.empty());

    // A port without a USB adapter (or without a device) is not known.
    EXPECT_FALSE(qd::LookUpAdapter(catalog, Dev("ttyS0"), 1).Known());
    EXPECT_FALSE(qd::LookUpAdapter(catalog, "", 23).Known());
}

} // namespace
