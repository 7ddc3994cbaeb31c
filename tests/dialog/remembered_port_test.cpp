// The remembered port stays with its adapter where numbers move (Linux), and
// passes through untouched where they do not (Windows).
#include "engine/remembered_port.h"
#include "serial/port_catalog.h"

#include <gtest/gtest.h>

#include <map>

namespace qd {
namespace {

// Devices by number; slots from 19 on change with the command line.
class MovingCatalog : public PortCatalog {
public:
    bool remembers = true;
    std::map<int, std::string> devices;
    bool OpenList() override { return true; }
    long EnumValue(uint32_t, char*, uint32_t, char*, uint32_t) override { return PORT_LIST_NO_MORE_ITEMS; }
    void CloseList() override {}
    std::string Label(int port) const override { return "COM" + std::to_string(port); }
    std::string DevicePath(int port) const override { return devices.count(port) ? devices.at(port) : ""; }
    bool RemembersDevices() const override { return remembers; }
    std::string StableDevice(int port) const override { return DevicePath(port); }
    int PortOfDevice(const std::string& device) const override
    {
        for (const auto& [n, d] : devices)
            if (d == device)
                return n;
        return 0;
    }
    bool SlotChangesDevice(int port) const override { return port >= 19; }
};

TEST(RememberedPortTest, TheNextStartFindsTheSameAdapterOrNone)
{
    MovingCatalog ports;
    ports.devices = {{5, "/dev/serial/by-id/usb-A"}, {6, "/dev/serial/by-id/usb-B"}, {19, "/tmp/ttyQD0"}};
    auto inner = std::make_unique<MemorySettings>();
    MemorySettings* file = inner.get();
    RememberedPortSettings settings(std::move(inner), ports);

    ASSERT_TRUE(settings.WriteInt("Settings", "ComPort", 6));
    EXPECT_EQ(file->GetInt("Settings", "ComPort", -1), 6) << "ComPort stays as it is for what reads it";
    EXPECT_EQ(file->GetString("Settings", "ComDevice", ""), "/dev/serial/by-id/usb-B");
    EXPECT_EQ(settings.GetInt("Settings", "ComPort", -1), 6);

    // Renumbered: adapter B is now the first one.
    ports.devices = {{5, "/dev/serial/by-id/usb-B"}, {6, "/dev/serial/by-id/usb-A"}};
    EXPECT_EQ(settings.GetInt("Settings", "ComPort", -1), 5);
    // Unplugged: no remembered port, rather than another adapter.
    ports.devices = {{6, "/dev/serial/by-id/usb-A"}};
    EXPECT_EQ(settings.GetInt("Settings", "ComPort", -1), -1);

    // A slot of a device named on the command line, from a file that kept no device.
    file->values.erase("Settings/ComDevice");
    file->WriteInt("Settings", "ComPort", 19);
    EXPECT_EQ(settings.GetInt("Settings", "ComPort", -1), -1);
    file->WriteInt("Settings", "ComPort", 6);
    EXPECT_EQ(settings.GetInt("Settings", "ComPort", -1), 6) << "a fixed slot still names its node";
    EXPECT_EQ(settings.GetInt("Other", "ComPort", 3), 3);
}

TEST(RememberedPortTest, WhereNumbersAreThePortsNothingChanges)
{
    MovingCatalog ports;
    ports.remembers = false;
    auto inner = std::make_unique<MemorySettings>();
    MemorySettings* file = inner.get();
    RememberedPortSettings settings(std::move(inner), ports);
    ASSERT_TRUE(settings.WriteInt("Settings", "ComPort", 21));
    EXPECT_EQ(file->values, (std::map<std::string, std::string>{{"Settings/ComPort", "21"}}));
    EXPECT_EQ(settings.GetInt("Settings", "ComPort", -1), 21);
}

} // namespace
} // namespace qd
