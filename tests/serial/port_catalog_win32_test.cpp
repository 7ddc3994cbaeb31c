// The installed-port list from the registry.
#include "serial/port_catalog.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace qd {
namespace {

// Checks how port numbers and names map to each other on Windows, then reads the installed ports
// from the list. Both tests use the one catalog PlatformPortCatalog returns, so the second closes
// the list it opened.
TEST(Win32PortCatalogTest, PortNamesAndDevices)
{
    PortCatalog& catalog = PlatformPortCatalog();
    EXPECT_EQ(catalog.Label(3), "COM3");
    EXPECT_EQ(catalog.DevicePath(3), "\\\\.\\COM3");
    EXPECT_EQ(catalog.DevicePath(22), "\\\\.\\COM22");

    // Case and the device prefix do not matter, but the number must lie in 1 to 22 with nothing
    // after it.
    const std::pair<const char*, int> table[] = {
        {"COM5", 5}, {"com22", 22}, {"\\\\.\\COM7", 7}, {"COM23", 0}, {"COM0", 0},
        {"COM", 0},  {"COM5x", 0},  {"/dev/ttyUSB0", 0}, {"", 0},
    };
    for (const auto& [device, port] : table)
        EXPECT_EQ(catalog.AddExtraDevice(device), port) << device;
}

TEST(Win32PortCatalogTest, ListsTheMappedPort)
{
    // Holds the bare number, as COM is put in front below.
    const char* port = std::getenv("QD_TEST_COM_PORT");
    if (!port)
        GTEST_SKIP() << "QD_TEST_COM_PORT names no port listed under SERIALCOMM";
    const std::string wanted = std::string("COM") + port;

    PortCatalog& catalog = PlatformPortCatalog();
    ASSERT_TRUE(catalog.OpenList());
    std::vector<std::string> data;
    char name[501];
    char value[51];
    // The bound keeps a list that never ends from hanging the test.
    for (uint32_t i = 0; i < 1000; ++i) {
        name[0] = value[0] = '\0';
        const long r = catalog.EnumValue(i, name, sizeof name, value, sizeof value);
        if (r != 0) {
            EXPECT_EQ(r, PORT_LIST_NO_MORE_ITEMS);
            break;
        }
        data.push_back(value);
    }
    catalog.CloseList();
    EXPECT_NE(std::find(data.begin(), data.end(), wanted), data.end()) << wanted << " is not listed";

    // Closed: nothing more is read.
    EXPECT_NE(catalog.EnumValue(0, name, sizeof name, value, sizeof value), 0);
}

} // namespace
} // namespace qd
