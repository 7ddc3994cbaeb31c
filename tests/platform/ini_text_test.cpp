/*
 * Checks reading and changing one entry of INI text held in strings, with no file involved. Lookup
 * and replacement run over tables of whole texts, damaged ones included. Each replaced text is
 * also given back to the lookup, so the two must agree on what a section and an entry are. The
 * last test fixes which names and values may be written at all.
 */
#include "platform/ini_text.h"

#include <gtest/gtest.h>

namespace qd {
namespace {

struct LookupCase {
    const char* what;
    const char* text;
    const char* section;
    const char* entry;
    bool found;
    // Compared only when found is true; the empty strings in the other rows are fillers.
    const char* value;
};

// The first match wins, and a section that appears again is searched too. In the damage row
// "[Settings" lacks its bracket and opens no section, so the 8 below it is skipped and the 2 under
// the whole header is found.
TEST(IniTextTest, Lookup)
{
    const LookupCase cases[] = {
        {"plain", "[Settings]\nComPort=3\n", "Settings", "ComPort", true, "3"},
        {"names without regard to case", "[SETTINGS]\ncomport = 4 \n", "Settings", "ComPort", true, "4"},
        {"other section", "[Other]\nComPort=3\n", "Settings", "ComPort", false, ""},
        {"after another section", "[Settings]\nA=1\n[Other]\nComPort=3\n", "Settings", "ComPort", false, ""},
        {"first of two", "[Settings]\nComPort=1\nComPort=2\n", "Settings", "ComPort", true, "1"},
        {"section seen twice", "[Settings]\nA=1\n[X]\n[Settings]\nComPort=9\n", "Settings", "ComPort", true, "9"},
        {"windows line ends", "[Settings]\r\nComPort=5\r\n", "Settings", "ComPort", true, "5"},
        {"commented out", "[Settings]\n;ComPort=5\n#ComPort=6\n", "Settings", "ComPort", false, ""},
        {"no line end at the end", "[Settings]\nComPort=7", "Settings", "ComPort", true, "7"},
        {"empty value", "[Settings]\nComPort=\n", "Settings", "ComPort", true, ""},
        {"entry before any section", "ComPort=3\n[Settings]\n", "Settings", "ComPort", false, ""},
        {"damage around it", "\x01\x02garbage\n[Settings\nComPort=8\n[Settings]\n\xff=\nComPort=2\n", "Settings",
         "ComPort", true, "2"},
        {"empty text", "", "Settings", "ComPort", false, ""},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A marker that no row expects, to show that a failed lookup leaves the caller's value
        // alone. An entry that is present but empty does overwrite it.
        std::string value = "unchanged";
        EXPECT_EQ(IniLookup(c.text, c.section, c.entry, &value), c.found);
        EXPECT_EQ(value, c.found ? c.value : "unchanged");
    }
}

struct ReplaceCase {
    const char* what;
    const char* before;
    const char* after;
};

// Lines other than the entry's own must come through unchanged, junk and comments included. A new
// entry goes before the blank line that ends its section, and a last line without an end gets one
// before a section is added.
TEST(IniTextTest, ReplaceKeepsEverythingElse)
{
    const ReplaceCase cases[] = {
        {"empty file", "", "[Settings]\nComPort=7\n"},
        {"entry replaced in place", "; mine\n[Settings]\nA=1\nComPort=3\nB=2\n[Other]\nComPort=4\n",
         "; mine\n[Settings]\nA=1\nComPort=7\nB=2\n[Other]\nComPort=4\n"},
        {"added at the end of its section", "[Settings]\nA=1\n\n[Other]\nX=1\n",
         "[Settings]\nA=1\nComPort=7\n\n[Other]\nX=1\n"},
        {"section added at the end", "[Other]\nX=1", "[Other]\nX=1\n[Settings]\nComPort=7\n"},
        {"case of the stored names", "[settings]\ncomport=1\n", "[settings]\nComPort=7\n"},
        {"damaged lines stay", "\x01junk\n[Settings]\nnot an entry\n", "\x01junk\n[Settings]\nnot an entry\nComPort=7\n"},
        {"crlf file", "[Settings]\r\nComPort=1\r\nA=2\r\n", "[Settings]\r\nComPort=7\nA=2\r\n"},
    };
    for (const ReplaceCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The written line takes the caller's spelling and a plain newline: "comport=1" becomes
        // "ComPort=7", and in a CRLF file this one line ends in LF alone, which the lookup below
        // must still read.
        const std::string after = IniReplace(c.before, "Settings", "ComPort", "7");
        EXPECT_EQ(after, c.after);
        std::string value;
        EXPECT_TRUE(IniLookup(after, "Settings", "ComPort", &value));
        EXPECT_EQ(value, "7");
    }
}

TEST(IniTextTest, NamesAndValuesThatALineCannotHold)
{
    EXPECT_TRUE(IniNameIsValid("ComPort"));
    EXPECT_TRUE(IniNameIsValid("Extra Ports"));
    // Such names would not read back as the same entry: "Com=Port" would be split at its first
    // equals sign, and ";x" would be a comment.
    for (const char* bad : {"", " ComPort", "Com=Port", "[x", "x]", ";x", "#x", "a\nb", "a\rb"})
        EXPECT_FALSE(IniNameIsValid(bad)) << bad;
    EXPECT_TRUE(IniValueIsValid(""));
    EXPECT_TRUE(IniValueIsValid("/dev/ttyUSB0:/dev/pts/3"));
    // The lookup trims blanks, as " 4 " read as "4" shows, so a value with blanks at its ends
    // would come back changed. A line break would start another line.
    for (const char* bad : {" x", "x ", "a\nb", "a\rb"})
        EXPECT_FALSE(IniValueIsValid(bad)) << bad;
}

} // namespace
} // namespace qd
