// qd-update --convert HEX OUT: what OUT may be, and that nothing but OUT is
// ever written.
// POSIX file kinds (FIFOs, modes, links): built on POSIX only (by its name).
#include "cli/convert_command.h"
#include "station/exit_codes.h"
#include "support/scratch_folder_posix.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace fs = std::filesystem;
using namespace qd;
using namespace qd::cli;

namespace {

// GoogleTest builds a new fixture for each test, so each one starts with its own scratch folder
// and may point m_Hex at another file without affecting the rest.
class ConvertCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Scratch.Made());
        m_Hex = std::string(QD_TEST_FIXTURES) + "/hex/blink_atmega2560.hex";
        m_Image = Content(std::string(QD_TEST_FIXTURES) + "/hex/blink_atmega2560.bin");
    }

    static std::string Content(const fs::path& p)
    {
        // Binary mode keeps the bytes as they are. A file that can't be opened gives an empty
        // string, so a missing output shows up as a mismatch with m_Image.
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Runs the command; the error text lands in m_Err.
    int Convert(const fs::path& out)
    {
        std::FILE* o = std::tmpfile();
        std::FILE* e = std::tmpfile();
        const int rc = RunConvert(m_Hex, out.string(), o, e);
        // The stream was just written, and C requires a reposition before reading from it. c is an
        // int so that byte 0xFF is not taken for EOF.
        std::rewind(e);
        m_Err.clear();
        for (int c; (c = std::fgetc(e)) != EOF;)
            m_Err.push_back(static_cast<char>(c));
        std::fclose(o);
        std::fclose(e);
        return rc;
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(m_Dir))
            names.push_back(e.path().filename().string());
        // directory_iterator gives no fixed order, so comparing two listings needs the sort.
        std::sort(names.begin(), names.end());
        return names;
    }

    qdtest::ScratchFolder m_Scratch{"qd-convert"};
    // Refers to the path inside m_Scratch and is initialised from it, so m_Scratch has to stay
    // declared first.
    const fs::path& m_Dir = m_Scratch.Path();
    std::string m_Hex;
    std::string m_Image;
    std::string m_Err;
};

} // namespace

TEST_F(ConvertCommand, ALinkPlantedAtTheOldTemporaryNameIsNeverFollowed)
{
    const fs::path victim = m_Dir / "victim";
    std::ofstream(victim) << "precious";
    fs::create_symlink(victim, m_Dir / "out.bin.part");
    ASSERT_EQ(Convert(m_Dir / "out.bin"), EXIT_OK) << m_Err;
    EXPECT_EQ(Content(victim), "precious");
    // A rename of the planted link onto the output name would leave a link here, even with the
    // right content behind it.
    EXPECT_FALSE(fs::is_symlink(m_Dir / "out.bin"));
    EXPECT_EQ(Content(m_Dir / "out.bin"), m_Image);
}

TEST_F(ConvertCommand, OutThatIsNotARegularFileIsRefusedAndKept)
{
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> plant;
        const char* reason;
    };
    const Case cases[] = {
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "it is a FIFO, not a regular file"},
        {"directory", [](const fs::path& p) { fs::create_directory(p); }, "it is a directory, not a regular file"},
        {"link to a device", [](const fs::path& p) { fs::create_symlink("/dev/null", p); },
         "it is a character device, not a regular file"},
        {"link to nothing", [this](const fs::path& p) { fs::create_symlink(m_Dir / "gone", p); },
         "it is a symbolic link to nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path out = m_Dir / "out";
        // Each case reuses the same name. remove_all deletes a link itself and not what it points
        // to, so /dev/null is untouched.
        fs::remove_all(out);
        c.plant(out);
        // symlink_status looks at the link and not its target, so a link replaced by a plain file
        // would be noticed.
        const auto type = fs::symlink_status(out).type();
        const auto before = Names();
        // For the FIFO the refusal has to come before a blocking open for writing, which would
        // wait for a reader that does not exist here.
        EXPECT_EQ(Convert(out), EXIT_OUTPUT_FILE);
        EXPECT_EQ(m_Err, "Unable to write the page image " + out.string() + " (" + c.reason +
                             "); nothing was left behind.\n");
        EXPECT_EQ(fs::symlink_status(out).type(), type);
        EXPECT_EQ(Names(), before);
    }
}

TEST_F(ConvertCommand, ALinkToARegularFileIsWrittenThrough)
{
    const fs::path real = m_Dir / "real.bin";
    std::ofstream(real) << "old";
    // 0640 differs from the 0644 a new file gets under the common umask 022, so a replaced file
    // would show in the check of the mode bits below.
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    fs::create_symlink("real.bin", m_Dir / "out.bin");
    ASSERT_EQ(Convert(m_Dir / "out.bin"), EXIT_OK) << m_Err;
    EXPECT_TRUE(fs::is_symlink(m_Dir / "out.bin"));
    EXPECT_EQ(Content(real), m_Image);
    struct stat st {};
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Names(), (std::vector<std::string>{"out.bin", "real.bin"}));
}

// OUT that is the HEX file itself, by its own name, another spelling of it or
// a link to it, is refused before anything is written: the firmware stays.
TEST_F(ConvertCommand, OutThatIsTheHexFileItselfIsRefused)
{
    const fs::path hex = m_Dir / "fw.hex";
    fs::copy_file(m_Hex, hex);
    const std::string original = Content(hex);
    m_Hex = hex.string();
    fs::create_symlink("fw.hex", m_Dir / "link.bin");
    // The three paths differ as text but lead to one file, so comparing names would catch only the
    // first.
    for (const fs::path& out : {hex, m_Dir / "." / "fw.hex", m_Dir / "link.bin"}) {
        SCOPED_TRACE(out.string());
        EXPECT_EQ(Convert(out), EXIT_OUTPUT_FILE);
        EXPECT_EQ(m_Err, "The output " + out.string() + " is the HEX file itself; choose another name. Nothing was "
                                                         "written.\n");
        EXPECT_EQ(Content(hex), original);
        EXPECT_EQ(Names(), (std::vector<std::string>{"fw.hex", "link.bin"}));
    }
}

// Paths reach the terminal with their control characters escaped: a name
// cannot move the cursor, set the title or forge a line of its own.
TEST_F(ConvertCommand, ControlCharactersInPathsAreEscapedInEveryMessage)
{
    m_Hex = (m_Dir / "missing\x1b[2J.hex").string();
    EXPECT_EQ(Convert(m_Dir / "x.bin"), EXIT_HEX_MISSING);
    EXPECT_NE(m_Err.find("missing\\x1b[2J.hex"), std::string::npos) << m_Err;
    EXPECT_EQ(m_Err.find('\x1b'), std::string::npos);
    // The newline is in the name because, printed raw, it would start a line of its own in the
    // message; it must come out as \x0a.
    fs::create_directory(m_Dir / "dir\n\x1b");
    m_Hex = std::string(QD_TEST_FIXTURES) + "/hex/blink_atmega2560.hex";
    EXPECT_EQ(Convert(m_Dir / "dir\n\x1b"), EXIT_OUTPUT_FILE);
    EXPECT_NE(m_Err.find("dir\\x0a\\x1b (it is a directory"), std::string::npos) << m_Err;
}
