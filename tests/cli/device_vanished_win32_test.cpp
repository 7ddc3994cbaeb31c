// A port's device is gone on Windows once the system's list of serial ports
// (the SERIALCOMM key) no longer names its COM port; a port the list never
// named is not said to be gone.
#include "cli/terminal.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

constexpr const char* SERIALCOMM_KEY = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
constexpr const char* TEST_VALUE = "QdVanishTest";

bool ListCom(const char* com)
{
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, SERIALCOMM_KEY, 0, nullptr, REG_OPTION_VOLATILE, KEY_SET_VALUE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return false;
    const LONG r = RegSetValueExA(key, TEST_VALUE, 0, REG_SZ, reinterpret_cast<const BYTE*>(com),
                                  static_cast<DWORD>(std::string(com).size() + 1));
    RegCloseKey(key);
    return r == ERROR_SUCCESS;
}

void UnlistCom()
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SERIALCOMM_KEY, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return;
    RegDeleteValueA(key, TEST_VALUE);
    RegCloseKey(key);
}

} // namespace

TEST(DeviceVanishedWin32, AListedPortIsGoneOnceTheListNoLongerNamesIt)
{
    if (!ListCom("COM241"))
        GTEST_SKIP() << "the port list cannot be written here (no administrator rights)";
    const struct {
        const char* step;
        const char* listed; // the test value's COM port; null: none
        const char* device;
        bool gone;
    } steps[] = {
        {"listed", "COM241", "\\\\.\\COM241", false},
        {"listed, asked in another form", "COM241", "com241", false},
        {"never listed", "COM241", "COM242", false},
        {"unplugged", nullptr, "\\\\.\\COM241", true},
        {"unplugged, another form", nullptr, "COM241", true},
        {"a port the list never named is not gone", nullptr, "COM242", false},
        {"back", "COM241", "\\\\.\\COM241", false},
        {"back in another case", "com241", "COM241", false},
        {"not a COM port", nullptr, "\\\\.\\pipe\\x", false},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        if (s.listed)
            ASSERT_TRUE(ListCom(s.listed));
        else
            UnlistCom();
        EXPECT_EQ(qd::cli::DeviceVanished(s.device), s.gone);
    }
    UnlistCom();
}
