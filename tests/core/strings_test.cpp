// The case-insensitive comparison the settings keys, file extensions and
// port names go through: ASCII letters fold, nothing else does, and a
// length difference is never papered over.
#include "core/strings.h"

#include <gtest/gtest.h>

#include <string>

namespace qd {
namespace {

struct CompareCase {
    const char* name;
    std::string a;
    std::string b;
    bool equal;      // EqualsIgnoreCase(a, b)
    bool startsWith; // StartsWithIgnoreCase(a, b)
};

class IgnoreCase : public ::testing::TestWithParam<CompareCase> {};

TEST_P(IgnoreCase, FoldsAsciiLettersOnly)
{
    const CompareCase& c = GetParam();
    EXPECT_EQ(EqualsIgnoreCase(c.a, c.b), c.equal);
    EXPECT_EQ(EqualsIgnoreCase(c.b, c.a), c.equal) << "not symmetric";
    EXPECT_EQ(StartsWithIgnoreCase(c.a, c.b), c.startsWith);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IgnoreCase,
    ::testing::Values(CompareCase{"Same", "Port", "Port", true, true},
                      CompareCase{"MixedCase", "SerialPort", "sERIALpORT", true, true},
                      CompareCase{"Extension", ".HEX", ".hex", true, true},
                      CompareCase{"BothEmpty", "", "", true, true},
                      CompareCase{"EmptyPrefix", "COM3", "", false, true},
                      CompareCase{"Prefix", "COM12", "com", false, true},
                      CompareCase{"LongerThanText", "co", "com", false, false},
                      CompareCase{"OneLetterOff", "COM3", "CON3", false, false},
                      // '@' and '`' sit next to 'A' and 'a'; '[' and '{' next to 'Z' and 'z'.
                      CompareCase{"NeighboursOfA", "@", "`", false, false},
                      CompareCase{"NeighboursOfZ", "[", "{", false, false},
                      CompareCase{"DigitsAndPunctuation", "a1_.-", "A1_.-", true, true},
                      // Latin-1 and UTF-8 bytes never fold, whatever the locale.
                      CompareCase{"Latin1", "\xC9", "\xE9", false, false},
                      CompareCase{"Utf8", "\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\xA9", false, false},
                      CompareCase{"EmbeddedNul", std::string("a\0b", 3), std::string("A\0B", 3), true, true},
                      CompareCase{"NulIsNotAnEnd", std::string("a\0b", 3), "A", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

static_assert(EqualsIgnoreCase("Hex", "hEX") && !EqualsIgnoreCase("hex", "hexx"), "usable at compile time");

} // namespace
} // namespace qd

// Ports listed as a person counts them, whichever list they come from.
TEST(NaturalLess, RunsOfDigitsCompareByTheirValue)
{
    const struct {
        const char* a;
        const char* b;
        bool less;
    } cases[] = {
        {"COM3", "COM10", true},
        {"COM10", "COM3", false},
        {"/dev/ttyUSB2", "/dev/ttyUSB10", true},
        {"/dev/ttyS1", "/dev/ttyUSB0", true}, // 'S' before 'U'
        {"COM007", "COM7", false},            // leading zeros aside: neither first
        {"COM7", "COM007", false},
        {"COM7", "COM7a", true},
        {"rfc2217://a:4001", "tcp://a:4000", true},
        {"", "COM1", true},
        {"COM1", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " < " + c.b);
        EXPECT_EQ(qd::NaturalLess(c.a, c.b), c.less);
    }
}
