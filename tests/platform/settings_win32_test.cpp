// Settings in the registry, under a company key of the test's own.
#include "platform/settings_store.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace qd {
namespace {

// Each test has a company key of its own, named after the process id, so that neither a run at the
// same time nor a user's real settings are touched. The tests write through the store and look
// into the registry directly, or the other way round with Plant.
class RegistrySettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        company = "QdUnitTest" + std::to_string(::GetCurrentProcessId());
        store = MakePlatformSettings(company, "Ru_Rodadurav_Uzodev");
    }
    // Removes the company key with all that lies below it, so the program names used by a test
    // need not be known here.
    void TearDown() override { ::RegDeleteTreeA(HKEY_CURRENT_USER, ("Software\\" + company).c_str()); }

    // Writes a value of any type where the store keeps "Settings".
    void Plant(const char* entry, DWORD type, const void* data, DWORD size)
    {
        HKEY key = nullptr;
        // Opens the key if it is there and makes it otherwise, so a value can be planted before
        // the store has written anything.
        ASSERT_EQ(::RegCreateKeyExA(HKEY_CURRENT_USER, ("Software\\" + company + "\\Ru_Rodadurav_Uzodev\\Settings").c_str(),
                                    0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ::RegSetValueExA(key, entry, 0, type, static_cast<const BYTE*>(data), size);
        ::RegCloseKey(key);
    }

    std::string company;
    std::unique_ptr<SettingsStore> store;
};

TEST_F(RegistrySettingsTest, MissingReadsAsDefaultAndWrittenValueIsADword)
{
    EXPECT_EQ(store->GetInt("Settings", "ComPort", -1), -1);
    ASSERT_TRUE(store->WriteInt("Settings", "ComPort", 3));
    EXPECT_EQ(store->GetInt("Settings", "ComPort", -1), 3);
    ASSERT_TRUE(store->WriteInt("Settings", "ComPort", -1));
    // The default is 0 here and not -1, as a missing value would otherwise look like the stored
    // one.
    EXPECT_EQ(store->GetInt("Settings", "ComPort", 0), -1);

    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    // RRF_RT_ANY lets a value of any type through, so a wrong type shows in the check below and
    // not as a failed read.
    ASSERT_EQ(::RegGetValueA(HKEY_CURRENT_USER, ("Software\\" + company + "\\Ru_Rodadurav_Uzodev\\Settings").c_str(),
                             "ComPort", RRF_RT_ANY, &type, &value, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    // A DWORD has no sign: -1 is stored as the same 32 bits, 0xFFFFFFFF, and turned back into -1
    // on reading.
    EXPECT_EQ(value, 0xFFFFFFFFu);
}

TEST_F(RegistrySettingsTest, ValueOfTheWrongTypeReadsAsDefault)
{
    // The size counts the closing zero: "7" takes two bytes.
    Plant("Text", REG_SZ, "7", 2);
    const unsigned long long wide = 7;
    Plant("Wide", REG_QWORD, &wide, sizeof wide);
    // The type says DWORD but there are two bytes in place of four. A reader that went by the type
    // alone would take the other two from somewhere else.
    const BYTE shortDword[2] = {7, 0};
    Plant("Short", REG_DWORD, shortDword, sizeof shortDword);
    // All three entries hold a 7 in some form, and still the default comes back: nothing is
    // converted from another type or size.
    for (const char* entry : {"Text", "Wide", "Short"})
        EXPECT_EQ(store->GetInt("Settings", entry, -1), -1) << entry;
    EXPECT_EQ(store->GetString("Settings", "Text", ""), "7");
    EXPECT_EQ(store->GetString("Settings", "Wide", "none"), "none");
}

TEST_F(RegistrySettingsTest, TwoStoresShareTheKey)
{
    // A second store on the same company and program name uses the same key, so each has to see
    // what the other wrote without being made anew.
    auto other = MakePlatformSettings(company, "Ru_Rodadurav_Uzodev");
    ASSERT_TRUE(store->WriteInt("Settings", "ComPort", 9));
    EXPECT_EQ(other->GetInt("Settings", "ComPort", -1), 9);
    ASSERT_TRUE(other->WriteString("Settings", "Name", "COM9"));
    EXPECT_EQ(store->GetString("Settings", "Name", ""), "COM9");

    // The program name is a part of the key's path, so this store looks below another key and does
    // not find the 9.
    auto renamed = MakePlatformSettings(company, "Other_Name");
    EXPECT_EQ(renamed->GetInt("Settings", "ComPort", -1), -1) << "another program name starts afresh";
}

} // namespace
} // namespace qd
