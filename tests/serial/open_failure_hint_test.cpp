// The advice after a port that would not open, as both programs show it.
#include "serial/open_failure_hint.h"

#include <gtest/gtest.h>

namespace qd {
namespace {

// Feeds hand-made facts to the functions that word the advice, so no device is opened or looked
// up. The first test runs a table of failures through OpenFailureHint and searches each result for
// a fragment; the other two compare whole strings from SharedPortLine and UnableToOpenPortNamed.
// All input comes in as arguments, so the tests share nothing and can run in any order.
TEST(OpenFailureHintTest, SaysWhyAndWhatToDo)
{
    using K = OpenError::Kind;
    struct Case {
        const char* what;
        K kind;
        // The rows fill this by position: device, holders, group, already joined, system message,
        // ports found, sole owner. Members left out keep their defaults. Several are strings, so
        // reordering them would still compile and put text in the wrong place.
        PortFacts facts;
        // Matched as a substring, so a row may pin a single line, as the uucp row does.
        const char* expected;
    };
    const Case cases[] = {
        {"no group: the Windows advice", K::AccessDenied, {"COM3"},
         "Access to COM3 was denied. Another program may hold it, or this account may not use it."},
        {"group rights: how to join", K::AccessDenied, {"/dev/ttyS0", {}, "dialout"},
         "Permission denied on /dev/ttyS0. Serial ports belong to the dialout group: add yourself with\n"
         "    sudo usermod -aG dialout $USER\nthen log out and in again."},
        {"another group", K::AccessDenied, {"/dev/ttyS0", {}, "uucp"}, "    sudo usermod -aG uucp $USER\n"},
        {"joined, but not in this session", K::AccessDenied, {"/dev/ttyUSB0", {}, "dialout", true},
         "Permission denied on /dev/ttyUSB0. You are in the dialout group, but this session started before you "
         "joined it: log out and in again."},
        {"busy, holder unknown", K::Busy, {"/dev/ttyUSB0"},
         "/dev/ttyUSB0 is in use by another program. Close the program that holds it (a terminal or a serial "
         "monitor) and try again."},
        {"busy, holders named", K::Busy, {"/dev/ttyUSB0", {"minicom (process 812)", "cat (process 9)"}},
         "/dev/ttyUSB0 is in use by another program: minicom (process 812), cat (process 9). Close it and try again."},
        {"gone, nothing else", K::NotFound, {"/dev/ttyUSB1"},
         "/dev/ttyUSB1 does not exist. No serial ports were found: check that the cable or USB adapter is plugged in."},
        {"gone, others there", K::NotFound, {"/dev/ttyUSB1", {}, "", false, "", "ttyS0"},
         "/dev/ttyUSB1 does not exist. The serial ports on this computer:\nttyS0"},
        {"only the owner may: no group to join", K::AccessDenied, {"/dev/ttyS0", {}, "dialout", false, "", "", "root"},
         "Permission denied on /dev/ttyS0. Only root may use it: no group has access to it,\n"
         "so joining one does not help. Ask the administrator to give the port to the dialout group."},
        {"anything else: the system's words", K::Other, {"/dev/ttyS1", {}, "", false, "Input/output error"},
         "/dev/ttyS1 cannot be used as a serial port: Input/output error."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string hint = OpenFailureHint(c.kind, c.facts);
        EXPECT_NE(hint.find(c.expected), std::string::npos) << hint;
    }
}

TEST(OpenFailureHintTest, OtherProgramsOnThePortAreNamedAsTakingTheReplies)
{
    // With no holders there is no sentence at all, not one without a subject.
    EXPECT_EQ(SharedPortLine("/dev/ttyUSB0", {}), "");
    EXPECT_EQ(SharedPortLine("/dev/ttyUSB0", {"socat (process 812)"}),
              "socat (process 812) also has /dev/ttyUSB0 open and may be taking the unit's replies");
    // Two holders are joined by "and" and turn "has" into "have"; from three on, commas separate
    // those before the last pair.
    EXPECT_EQ(SharedPortLine("/dev/ttyUSB0", {"socat (process 812)", "cat (process 9)"}),
              "socat (process 812) and cat (process 9) also have /dev/ttyUSB0 open and may be taking the unit's replies");
    EXPECT_EQ(SharedPortLine("/dev/ttyS0", {"a (process 1)", "b (process 2)", "c (process 3)"}),
              "a (process 1), b (process 2) and c (process 3) also have /dev/ttyS0 open and may be taking the unit's "
              "replies");
}

TEST(OpenFailureHintTest, TheSentenceNamesThePortAsItsButtonShowsIt)
{
    // The five trailing spaces belong to the text and are compared too.
    EXPECT_EQ(UnableToOpenPortNamed(1, "ttyS0"), "Unable to open serial port ttyS0     ");
    EXPECT_EQ(UnableToOpenPortNamed(12, "COM12"), "Unable to open serial port COM12     ");
    // Without a name the number supplies one: 12 becomes COM12.
    EXPECT_EQ(UnableToOpenPortNamed(12, ""), "Unable to open serial port COM12     ");
}

} // namespace
} // namespace qd
