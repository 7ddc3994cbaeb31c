/*
 * Resolves a firmware argument, or the default description when the argument is empty, to a HEX
 * file, and checks the paths, version, exit code and message that come back. The fixture gives
 * each test a folder of its own on the real disk, and a test writes its files there before it
 * calls ResolveFirmware, which looks at what exists. A description leads to the HEX file named on
 * its second line, in the description's own folder; a HEX file given directly is taken as it is.
 * Failures are told apart by exit code, with a message that names the file.
 */
#include "station/exit_codes.h"
#include "station/firmware_source.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace qd;

namespace {

class CliFirmwareSource : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test's name is part of the path, so tests of this fixture do not share a folder.
        m_Dir = fs::temp_directory_path() /
                ("qd-cli-fw-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what a run that never reached TearDown may have left, so that a stale file cannot
        // satisfy a lookup.
        fs::remove_all(m_Dir);
        // Makes m_Dir as well. Write creates no folders, so a test that writes outside fw has to
        // make the folder first.
        fs::create_directories(m_Dir / "fw");
    }
    void TearDown() override { fs::remove_all(m_Dir); }

    std::string Write(const std::string& name, const std::string& content)
    {
        const fs::path p = m_Dir / name;
        // Binary mode keeps line ends and control bytes as given on every platform. The stream is
        // a temporary, so the file is closed before the path is returned.
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }
    // The slash at the end matters: the expected description path is this string with the file
    // name put straight after it.
    std::string Folder() const { return (m_Dir / "fw").string() + "/"; }

    fs::path m_Dir;
};

} // namespace

TEST_F(CliFirmwareSource, DescriptionNamesTheHexBesideIt)
{
    Write("fw/app.hex", ":00000001FF\n");
    // The CRLF must not end up in the version or the HEX name.
    const std::string desc = Write("fw/Qd_Interface.txt", "4.02 beta\r\napp.hex\r\nignored third line\r\n");
    const FirmwareSource s = ResolveFirmware(desc, "");
    ASSERT_TRUE(s.m_Ok) << s.m_Message;
    EXPECT_EQ(s.m_Version, "4.02 beta");
    EXPECT_EQ(s.m_HexName, "app.hex");
    // Compared as paths, not as text, so a different separator does not matter.
    EXPECT_EQ(fs::path(s.m_HexPath), m_Dir / "fw" / "app.hex");
    EXPECT_EQ(s.m_DescriptionPath, desc);
}

TEST_F(CliFirmwareSource, DefaultIsTheDescriptionBesideTheProgram)
{
    Write("fw/app.hex", ":00000001FF\n");
    // The last line has no line end and still has to count as the HEX name.
    Write("fw/Qd_Interface.txt", "1\napp.hex");
    const FirmwareSource s = ResolveFirmware("", Folder());
    ASSERT_TRUE(s.m_Ok) << s.m_Message;
    EXPECT_EQ(s.m_DescriptionPath, Folder() + "Qd_Interface.txt");
}

// Without --firmware, as the dialog looks: beside the program first, then the
// folder qd-update was started from (an installed qd-update lives in a
// folder of programs, where no firmware is).
TEST_F(CliFirmwareSource, DefaultLooksBesideTheProgramThenInTheCurrentFolder)
{
    fs::create_directories(m_Dir / "bin");
    fs::create_directories(m_Dir / "both");
    const std::string bin = (m_Dir / "bin").string() + "/";
    const std::string both = (m_Dir / "both").string() + "/";
    Write("fw/app.hex", ":00000001FF\n");
    Write("fw/Qd_Interface.txt", "2.0 current\napp.hex\n");
    Write("both/app.hex", ":00000001FF\n");
    Write("both/Qd_Interface.txt", "1.0 beside\napp.hex\n");
    struct Case {
        const char* name;
        std::string programFolder, currentFolder, version;
    };
    // The bin folder exists but is empty, so the first case has to go on to the current folder.
    // The third leaves the current folder empty, which must not disturb the one beside the
    // program.
    for (const Case& c : {Case{"only in the current folder", bin, Folder(), "2.0 current"},
                          Case{"beside the program wins", both, Folder(), "1.0 beside"},
                          Case{"no current folder known", both, "", "1.0 beside"}}) {
        SCOPED_TRACE(c.name);
        const FirmwareSource s = ResolveFirmware("", c.programFolder, c.currentFolder);
        ASSERT_TRUE(s.m_Ok) << s.m_Message;
        EXPECT_EQ(s.m_Version, c.version);
        // Both folders hold an app.hex, so only this check shows that the HEX file came from the
        // same folder as the description.
        EXPECT_EQ(fs::path(s.m_HexPath).parent_path(), fs::path(s.m_DescriptionPath).parent_path());
    }

    // In neither: the message names the file beside the program and the
    // folder it was started from.
    fs::create_directories(m_Dir / "empty");
    const std::string empty = (m_Dir / "empty").string() + "/";
    const FirmwareSource none = ResolveFirmware("", bin, empty);
    EXPECT_FALSE(none.m_Ok);
    EXPECT_EQ(none.m_ExitCode, EXIT_DESCRIPTION_MISSING);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the message begins with this text.
    EXPECT_EQ(none.m_Message.rfind("Unable to open the firmware description file:\n     " + bin + "Qd_Interface.txt", 0),
              0u)
        << none.m_Message;
    // The folder was passed with a slash at its end, but the message shows it without one.
    EXPECT_NE(none.m_Message.find("\nThe folder qd-update was started from, " + (m_Dir / "empty").string() +
                                  ", holds none either.\nName the firmware with --firmware FILE"),
              std::string::npos)
        << none.m_Message;
    // One folder for both: said once.
    const FirmwareSource same = ResolveFirmware("", bin, bin);
    EXPECT_FALSE(same.m_Ok);
    EXPECT_EQ(same.m_Message.find("started from"), std::string::npos) << same.m_Message;
}

TEST_F(CliFirmwareSource, HexFileByExtensionOrByItsFirstCharacter)
{
    for (const char* name : {"fw/a.hex", "fw/b.HEX", "fw/c.ihx"}) {
        SCOPED_TRACE(name);
        const std::string path = Write(name, ":00000001FF\n");
        const FirmwareSource s = ResolveFirmware(path, "");
        ASSERT_TRUE(s.m_Ok) << s.m_Message;
        EXPECT_EQ(s.m_HexPath, path);
        // With a HEX file given directly there is no description, so its path and the version stay
        // empty.
        EXPECT_TRUE(s.m_DescriptionPath.empty());
        EXPECT_TRUE(s.m_Version.empty());
    }
}

TEST_F(CliFirmwareSource, FailuresSayWhichFileAndGiveTheirExitCode)
{
    Write("fw/short.txt", "1.0\n");
    Write("fw/empty-name.txt", "1.0\n\n");
    Write("fw/names-missing.txt", "1.0\nmissing.hex\n");
    // An empty firstLine means that the first line is not checked. The missing gone.hex has no
    // content to judge by, so its name alone makes it a HEX failure, where none.txt counts as a
    // missing description.
    const struct {
        const char* argument;
        int exitCode;
        const char* firstLine;
        const char* more;
    } cases[] = {
        {"fw/none.txt", EXIT_DESCRIPTION_MISSING, "Unable to open the firmware description file:", "none.txt"},
        {"fw/short.txt", EXIT_DESCRIPTION_MISSING, "", "names no HEX file"},
        {"fw/empty-name.txt", EXIT_DESCRIPTION_MISSING, "", "names no HEX file"},
        {"fw/names-missing.txt", EXIT_HEX_MISSING, "Unable to open the firmware hex file:", "     missing.hex ("},
        {"fw/gone.hex", EXIT_HEX_MISSING, "Unable to open the firmware hex file:", "gone.hex ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        const FirmwareSource s = ResolveFirmware((m_Dir / c.argument).string(), "");
        EXPECT_FALSE(s.m_Ok);
        EXPECT_EQ(s.m_ExitCode, c.exitCode);
        if (*c.firstLine) {
            EXPECT_EQ(s.m_Message.substr(0, s.m_Message.find('\n')), c.firstLine);
        }
        EXPECT_NE(s.m_Message.find(c.more), std::string::npos) << s.m_Message;
        EXPECT_EQ(s.m_Message.find(" \n"), std::string::npos) << "no box padding";
        EXPECT_EQ(s.m_Message.find("wil be disabled"), std::string::npos) << "that sentence is the dialog's";
    }
}

TEST_F(CliFirmwareSource, ABinaryDescriptionIsReportedAndEscapesInOneAreNotEchoed)
{
    // The length is given because the string would otherwise end at the first NUL. The literal is
    // split after \x7f since the E would be read as another hex digit. Seven bytes, 7f to the
    // second 01, fill offsets 0 to 6, hence the NUL at offset 7.
    Write("fw/binary.txt", std::string("\x7f" "ELF\x02\x01\x01\0\0\0\x1b[2J\n\x1b]0;x\x07\n", 20));
    const FirmwareSource binary = ResolveFirmware((m_Dir / "fw/binary.txt").string(), "");
    EXPECT_FALSE(binary.m_Ok);
    EXPECT_EQ(binary.m_ExitCode, EXIT_DESCRIPTION_MISSING);
    EXPECT_NE(binary.m_Message.find("is not a text file: it holds binary data (a NUL byte at offset 7)"),
              std::string::npos)
        << binary.m_Message;
    EXPECT_EQ(binary.m_Message.find('\x1b'), std::string::npos);

    // Here the text is readable and names a HEX file that does not exist, so the failure is the
    // HEX file's and its message has to quote the name.
    Write("fw/hostile.txt", "1.0\x1b]0;title\x07\r\ngone\x1b[2J.hex\r\n");
    const FirmwareSource hostile = ResolveFirmware((m_Dir / "fw/hostile.txt").string(), "");
    EXPECT_EQ(hostile.m_ExitCode, EXIT_HEX_MISSING);
    // The escape byte is shown as the four characters \x1b, and the rest of the name stays
    // readable.
    EXPECT_NE(hostile.m_Message.find("gone\\x1b[2J.hex"), std::string::npos) << hostile.m_Message;
    EXPECT_EQ(hostile.m_Message.find('\x1b'), std::string::npos);
}
