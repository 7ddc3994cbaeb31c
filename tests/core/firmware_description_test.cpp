// The firmware description lines and the time stamp of the firmware file line.
#include "core/firmware_description.h"

#include <gtest/gtest.h>

namespace {

struct StampCase {
    int year, month, day, hour, minute, second;
    const char* expected;
};

class TimeStampTest : public ::testing::TestWithParam<StampCase> {};

TEST_P(TimeStampTest, FormatsDateAndTwelveHourTime)
{
    const StampCase& c = GetParam();
    // Zeroing the structure first leaves the weekday, day of the year and daylight saving flag at
    // 0, so the expected text can rest only on the six fields set below.
    std::tm t{};
    // The C structure counts years from 1900 and months from 0, so May 2013 is stored as 113 and
    // 4, while the cases keep calendar numbers.
    t.tm_year = c.year - 1900;
    t.tm_mon = c.month - 1;
    t.tm_mday = c.day;
    t.tm_hour = c.hour;
    t.tm_min = c.minute;
    t.tm_sec = c.second;
    EXPECT_EQ(qd::FormatFileTimeStamp(t), c.expected);
}

// Midnight keeps hour 0 with AM, noon is 12 PM, and 13 becomes 1 PM. The hour is padded with a
// space to two places, minutes and seconds with a zero, and month and day not at all.
INSTANTIATE_TEST_SUITE_P(Cases, TimeStampTest,
                         ::testing::Values(StampCase{2013, 5, 8, 0, 5, 9, "     (5-8-2013,  0:05:09 AM)"},
                                           StampCase{2013, 5, 8, 9, 30, 5, "     (5-8-2013,  9:30:05 AM)"},
                                           StampCase{2013, 5, 8, 12, 0, 0, "     (5-8-2013, 12:00:00 PM)"},
                                           StampCase{2013, 5, 8, 13, 7, 45, "     (5-8-2013,  1:07:45 PM)"},
                                           StampCase{2013, 5, 8, 13, 5, 7, "     (5-8-2013,  1:05:07 PM)"},
                                           StampCase{2012, 12, 31, 23, 59, 59, "     (12-31-2012, 11:59:59 PM)"},
                                           StampCase{2024, 1, 1, 11, 10, 10, "     (1-1-2024, 11:10:10 AM)"}));

struct DescriptionCase {
    const char* content;
    const char* version;
    const char* hexName;
    // Number of lines found, at most 2 even when the text holds more. It tells an empty second
    // line from a missing one, since both give an empty hexName.
    int lines;
};

class DescriptionParseTest : public ::testing::TestWithParam<DescriptionCase> {};

TEST_P(DescriptionParseTest, TakesTheFirstTwoLinesAsWritten)
{
    const DescriptionCase& c = GetParam();
    const qd::FirmwareDescription d = qd::ParseFirmwareDescription(c.content);
    EXPECT_EQ(d.version, c.version);
    EXPECT_EQ(d.hexName, c.hexName);
    EXPECT_EQ(d.lines, c.lines);
}

// A line feed ends a line rather than starting another: "4.07\n" counts 1, "4.07\n\n" counts 2.
// The last line may lack its line feed, and spaces are kept.
INSTANTIATE_TEST_SUITE_P(Cases, DescriptionParseTest,
                         ::testing::Values(DescriptionCase{"4.07\nfw.hex\n", "4.07", "fw.hex", 2},
                                           DescriptionCase{"4.07\r\nfw.hex\r\n", "4.07", "fw.hex", 2},
                                           DescriptionCase{"4.07\nfw.hex", "4.07", "fw.hex", 2},
                                           DescriptionCase{"4.07\nfw.hex\nthird\n", "4.07", "fw.hex", 2},
                                           DescriptionCase{" 4.07 \nfw.hex \n", " 4.07 ", "fw.hex ", 2},
                                           DescriptionCase{"4.07\n\n", "4.07", "", 2},
                                           DescriptionCase{"4.07\n", "4.07", "", 1},
                                           DescriptionCase{"", "", "", 0},
                                           // A carriage return not before a line feed stays.
                                           DescriptionCase{"4.07\rx\nfw.hex\r", "4.07\rx", "fw.hex\r", 2}));

} // namespace
