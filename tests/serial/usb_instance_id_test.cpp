// The USB serial number in Windows device instance ids, as SetupAPI gives
// them for COM ports and their parents; pure text, tested on every platform.
#include "serial/port_catalog.h"

#include <gtest/gtest.h>

namespace qd {
namespace {

TEST(UsbInstanceId, TheSerialNumberIsTakenWhereTheIdHoldsOne)
{
    const struct {
        const char* id;
        const char* serial;
    } cases[] = {
        // An FTDI adapter on Microsoft's USB driver, and a CP210x.
        {"USB\\VID_0403&PID_6001\\A50285BI", "A50285BI"},
        {"USB\\VID_10C4&PID_EA60\\0001", "0001"},
        {"usb\\vid_0403&pid_6001\\a50285bi", "a50285bi"},
        // FTDI's own bus: the serial with the port letter appended.
        {"FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", "A50285BI"},
        {"FTDIBUS\\VID_0403+PID_6010+FT4XYZ12B\\0000", "FT4XYZ12"},
        // Windows made the instance part up: the device has no serial number,
        // or this is one interface of a composite device (its parent holds it).
        {"USB\\VID_1A86&PID_7523\\5&2A3B4C5D&0&2", ""},
        {"USB\\VID_2341&PID_8036&MI_00\\6&1A2B3C4D&0&0000", ""},
        // Other buses, and what is no instance id at all.
        {"ACPI\\PNP0501\\1", ""},
        {"BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0002\\7&1F2E3D4C&0&000000000000_00000000", ""},
        {"FTDIBUS\\VID_0403+PID_6001\\0000", ""},
        {"FTDIBUS\\VID_0403+PID_6001+A\\0000", ""},
        {"USB\\VID_0403&PID_6001", ""},
        {"USB\\VID_0403&PID_6001\\", ""},
        {"USB\\ROOT_HUB30\\4&1234&0&0", ""},
        {"USB\\VID_0403&PID_6001\\A5 02", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UsbSerialFromInstanceId(c.id), c.serial) << c.id;
}

} // namespace
} // namespace qd
