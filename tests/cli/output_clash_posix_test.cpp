// The trace and the log never land on a file the run reads, nor on each
// other, however the names are spelt: compared by what they name.
#include "cli/output_clash.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Builds a small tree for each test: fw holds the files a run reads, out holds an old log with a
// symbolic link to it and a hard link to the hex file. The test works from inside out, so bare
// names resolve there.
class OutputClashTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes running at the same time apart. A tree left behind
        // under the same id is removed first, because creating the links fails if their names
        // exist.
        m_Dir = fs::temp_directory_path() / ("qd-clash-" + std::to_string(getpid()));
        fs::remove_all(m_Dir);
        fs::create_directories(m_Dir / "fw");
        fs::create_directories(m_Dir / "out");
        // The second line names fw.hex, which is how a run given just the description comes to
        // read the hex file. The unnamed stream closes at the end of the statement, so the content
        // is on disk before the links are made.
        std::ofstream(m_Dir / "fw" / "Qd_Interface.txt") << "1.0\r\nfw.hex\r\n";
        std::ofstream(m_Dir / "fw" / "fw.hex") << ":00000001FF\r\n";
        std::ofstream(m_Dir / "out" / "old.log") << "{}\n";
        fs::create_symlink(m_Dir / "out" / "old.log", m_Dir / "out" / "link.log");
        // A hard link shares no part of its path with the first name, so tidying up or resolving
        // paths cannot reveal the clash; only the identity of the file can.
        fs::create_hard_link(m_Dir / "fw" / "fw.hex", m_Dir / "out" / "second-name.hex");
        m_Cwd = fs::current_path();
        fs::current_path(m_Dir / "out");
    }
    void TearDown() override
    {
        // The working directory belongs to the whole process, so it is put back before the folder
        // it points to is removed.
        fs::current_path(m_Cwd);
        fs::remove_all(m_Dir);
    }
    std::string P(const char* rel) const { return (m_Dir / rel).string(); }

    fs::path m_Dir;
    fs::path m_Cwd;
};

TEST_F(OutputClashTest, OutputsAreComparedByWhatTheyName)
{
    struct Case {
        const char* name;
        std::string firmware; // --firmware; empty: the default description in the program folder
        std::string log;
        std::string trace;
        std::string error; // the start of the error; empty: no clash
    };
    // Neither new.log nor ./new.log exists, so names have to be comparable before a file is there.
    // The last row shares only its file name with the hex file and must pass.
    const Case cases[] = {
        {"LogAndTraceSpeltApart", P("fw/Qd_Interface.txt"), "new.log", "./new.log",
         "--log and --trace name the same file"},
        {"LogAndTraceThroughALink", P("fw/Qd_Interface.txt"), "old.log", "link.log",
         "--log and --trace name the same file"},
        {"LogAndTraceThroughTheParent", P("fw/Qd_Interface.txt"), "old.log", "../out/old.log",
         "--log and --trace name the same file"},
        {"TraceOnTheHexFile", P("fw/Qd_Interface.txt"), "", P("fw/../fw/fw.hex"),
         "--trace names the firmware file " + P("fw/fw.hex") + ", which the run reads"},
        {"TraceOnASecondNameOfTheHexFile", P("fw/fw.hex"), "", "second-name.hex",
         "--trace names the firmware file " + P("fw/fw.hex") + ", which the run reads"},
        {"LogOnTheDescription", P("fw/Qd_Interface.txt"), "../fw/Qd_Interface.txt", "",
         "--log names the firmware description " + P("fw/Qd_Interface.txt") + ", which the run reads"},
        {"TraceOnTheDefaultDescription", "", "", "../fw/Qd_Interface.txt",
         "--trace names the firmware description " + P("fw/") + "Qd_Interface.txt, which the run reads"},
        {"AllApart", P("fw/Qd_Interface.txt"), "old.log", "trace.txt", ""},
        {"SameNameInAnotherFolder", P("fw/Qd_Interface.txt"), "fw.hex", "", ""},
    };
    for (const Case& c : cases) {
        qd::cli::CliOptions o;
        o.m_Firmware = c.firmware;
        o.m_Log = c.log;
        o.m_Trace = c.trace;
        // The second argument stands for the program folder, used when no firmware is given; it
        // ends in a slash.
        const std::string got = qd::cli::OutputClash(o, P("fw/"));
        if (c.error.empty())
            EXPECT_EQ(got, "") << c.name;
        else
            EXPECT_EQ(got.substr(0, c.error.size()), c.error) << c.name << ": " << got;
    }
    // Nothing was written or made.
    EXPECT_FALSE(fs::exists(m_Dir / "out" / "new.log"));
    // Eleven characters of the record plus CR and LF make 13 bytes, so a hex file that had been
    // opened for writing and emptied would show here.
    EXPECT_EQ(fs::file_size(m_Dir / "fw" / "fw.hex"), 13u);
}

} // namespace
