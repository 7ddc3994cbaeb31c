// What a stored setting text reads as, and the in-memory store.
#include "platform/settings_store.h"

#include <gtest/gtest.h>

#include <climits>

namespace qd {
namespace {

// A text, whether it is a valid integer, and the number it gives. For a rejected text the value is
// not looked at.
struct IntTextCase {
    const char* text;
    bool valid;
    int value;
};

// The limits come in pairs: INT_MAX and INT_MIN are read, and the number one beyond each is
// rejected. The long row of nines does not fit into 64 bits either, so a wider type in between
// would not be enough to catch it.
const IntTextCase INT_TEXTS[] = {
    {"7", true, 7},
    {" 7 ", true, 7},
    {"-1", true, -1},
    {"+5", true, 5},
    {"0", true, 0},
    {"2147483647", true, INT_MAX},
    {"-2147483648", true, INT_MIN},
    {"2147483648", false, 0},
    {"-2147483649", false, 0},
    {"99999999999999999999999", false, 0},
    {"", false, 0},
    {"   ", false, 0},
    {"-", false, 0},
    {"abc", false, 0},
    {"12abc", false, 0},
    {"0x10", false, 0},
    {"1 2", false, 0},
    {"3.5", false, 0},
};

TEST(SettingsValuesTest, IntegerTextsAndTheirValues)
{
    for (const IntTextCase& c : INT_TEXTS) {
        SCOPED_TRACE(c.text);
        // 12345 is not in the table, so a parser that wrote to the value before it rejected the
        // text would be found out.
        int value = 12345;
        EXPECT_EQ(ParseIntSetting(c.text, &value), c.valid);
        EXPECT_EQ(value, c.valid ? c.value : 12345) << "a rejected text leaves the value alone";
    }
}

TEST(MemorySettingsTest, ReadsBackWhatWasWrittenAndDefaultsOtherwise)
{
    MemorySettings s;
    EXPECT_EQ(s.GetInt("Settings", "ComPort", -1), -1);
    EXPECT_TRUE(s.WriteInt("Settings", "ComPort", 3));
    EXPECT_EQ(s.GetInt("Settings", "ComPort", -1), 3);
    EXPECT_EQ(s.GetInt("Other", "ComPort", -1), -1) << "sections are apart";

    // The text takes the place of the 3 stored under the same name. An entry has one value,
    // whichever of the two calls wrote it.
    EXPECT_TRUE(s.WriteString("Settings", "ComPort", "COM3"));
    EXPECT_EQ(s.GetInt("Settings", "ComPort", -1), -1) << "not an integer";
    EXPECT_EQ(s.GetString("Settings", "ComPort", "x"), "COM3");
    EXPECT_EQ(s.GetString("Settings", "Missing", "x"), "x");
}

} // namespace
} // namespace qd
