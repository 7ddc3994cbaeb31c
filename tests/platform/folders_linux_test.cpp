/*
 * Checks on a real file system how the program finds or makes its private temp folder, and how it
 * reads a file's time and its own location. The fixture gives each of its tests a new parent
 * folder, in which the test plants obstacles before asking for a folder by name. A usable name is
 * taken as it is; an occupied one leads to a new folder with a longer name, reported through the
 * fresh flag. One test changes environment variables of the whole process and must put them back.
 */
#include "platform/folders.h"
#include "platform/folders_linux.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace qd {
namespace {

namespace fs = std::filesystem;

class PrivateFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/qd-folders-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        parent = pattern;
    }
    // remove_all deletes a symbolic link itself and does not follow it, so planted links cannot
    // lead the cleanup out of the parent folder.
    void TearDown() override { fs::remove_all(parent); }

    // The ASSERTs here leave only this helper; the calling test goes on after a failure.
    static void ExpectPrivate(const std::string& folder)
    {
        ASSERT_FALSE(folder.empty());
        EXPECT_EQ(folder.back(), '/');
        struct stat st {};
        // The closing slash is cut off because lstat on "name/" would follow a link and describe
        // its target, and a planted link would then pass as a folder.
        ASSERT_EQ(lstat(folder.substr(0, folder.size() - 1).c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }

    std::string parent;
};

TEST_F(PrivateFolderTest, MadePrivateAndFoundAgain)
{
    const std::string folder = PrivateFolderIn(parent, "qd-update-1000");
    EXPECT_EQ(folder, parent + "/qd-update-1000/");
    ExpectPrivate(folder);
    // A parent given with a closing slash must not yield a double slash, and the folder made by
    // the first call is accepted again.
    EXPECT_EQ(PrivateFolderIn(parent + "/", "qd-update-1000"), folder);
}

// Each case occupies the wanted name with something unusable. The answer must be a different,
// private folder, with the obstacle left in place.
TEST_F(PrivateFolderTest, PlantedLinkOrOpenFolderIsNeverUsed)
{
    const std::string victim = parent + "/victim";
    fs::create_directory(victim);
    // The link's target has the right owner and mode, so a check that followed the link would
    // accept it. Only looking at the link itself tells them apart.
    chmod(victim.c_str(), 0700);

    struct Case {
        const char* what;
        void (*plant)(const std::string& at, const std::string& victim);
    };
    const Case cases[] = {
        {"link to a folder", [](const std::string& at, const std::string& v) { fs::create_directory_symlink(v, at); }},
        {"link to nothing", [](const std::string& at, const std::string&) { fs::create_symlink("/nonexistent", at); }},
        {"folder others can enter",
         [](const std::string& at, const std::string&) {
             fs::create_directory(at);
             chmod(at.c_str(), 0755);
         }},
        {"a file", [](const std::string& at, const std::string&) { std::ofstream(at) << "x"; }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "planted" + std::to_string(n++);
        const std::string at = parent + "/" + name;
        c.plant(at, victim);
        bool fresh = false;
        const std::string folder = PrivateFolderIn(parent, name, &fresh);
        ExpectPrivate(folder);
        EXPECT_TRUE(fresh) << "made for this run only";
        EXPECT_NE(folder, at + "/");
        // The replacement keeps the wanted name as its start: for "planted0" it begins with
        // "planted0-".
        EXPECT_EQ(folder.rfind(at + "-", 0), 0u) << folder;
        // exists() follows links and is false for the link to nothing, so is_symlink() has to be
        // asked as well.
        EXPECT_TRUE(fs::is_symlink(at) || fs::exists(at)) << "what was planted is left alone";
    }
    EXPECT_TRUE(fs::is_empty(victim));
}

// Only a folder made for one run is handed back as fresh, and only an empty
// one is removed again.
TEST_F(PrivateFolderTest, FreshFolderIsRemovedOnlyWhenEmpty)
{
    // Starts as true so that the false below proves the call sets the flag even when it takes the
    // usual name.
    bool fresh = true;
    EXPECT_EQ(PrivateFolderIn(parent, "usual", &fresh), parent + "/usual/");
    EXPECT_FALSE(fresh);

    // A plain file under the wanted name forces the call to make a fresh folder.
    std::ofstream(parent + "/taken") << "x";
    const std::string folder = PrivateFolderIn(parent, "taken", &fresh);
    ASSERT_TRUE(fresh);
    std::ofstream(folder + "left") << "x";
    RemoveFreshTempFolder(folder);
    EXPECT_TRUE(fs::exists(folder + "left")) << "a folder with something in it stays";
    fs::remove(folder + "left");
    RemoveFreshTempFolder(folder);
    EXPECT_FALSE(fs::exists(folder));
}

// Failure is an empty string. Missing parents are not created on the way, and an empty parent is
// refused.
TEST_F(PrivateFolderTest, NothingWhereNoFolderCanBeMade)
{
    EXPECT_EQ(PrivateFolderIn(parent + "/missing/deeper", "qd"), "");
    EXPECT_EQ(PrivateFolderIn("", "qd"), "");
}

// XDG_RUNTIME_DIR wins over TMPDIR when both are set. The user's number is part of the name only
// in the TMPDIR case.
TEST_F(PrivateFolderTest, TempFolderFollowsTheEnvironment)
{
    // The values are copied because setenv may invalidate what getenv returned. Afterwards the old
    // pointers only tell whether the variable was set at all, which an empty copy could not.
    const char* oldRuntime = std::getenv("XDG_RUNTIME_DIR");
    const std::string savedRuntime = oldRuntime ? oldRuntime : "";
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string savedTmp = oldTmp ? oldTmp : "";

    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", parent.c_str(), 1);
    EXPECT_EQ(PlatformTempFolder(), parent + "/qd-update-" + std::to_string(geteuid()) + "/");
    const std::string runtime = parent + "/run";
    fs::create_directory(runtime);
    chmod(runtime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    EXPECT_EQ(PlatformTempFolder(), runtime + "/qd-update/");

    oldRuntime ? setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1) : unsetenv("XDG_RUNTIME_DIR");
    oldTmp ? setenv("TMPDIR", savedTmp.c_str(), 1) : unsetenv("TMPDIR");
}

TEST_F(PrivateFolderTest, ModificationTimeInLocalTime)
{
    const std::string file = parent + "/firmware.hex";
    std::ofstream(file) << ":00000001FF\n";
    const time_t when = 1700000000; // 2023-11-14 22:13:20 UTC
    utimbuf times{when, when};
    ASSERT_EQ(utime(file.c_str(), &times), 0);
    std::tm expected{};
    localtime_r(&when, &expected);
    std::tm got{};
    ASSERT_TRUE(FileModifiedLocalTime(file, &got));
    // mktime reads its argument as local time, so getting the same instant back shows that the
    // fields are local and not UTC.
    EXPECT_EQ(std::mktime(&got), when);
    EXPECT_EQ(got.tm_hour, expected.tm_hour);
    EXPECT_EQ(got.tm_mday, expected.tm_mday);
    EXPECT_FALSE(FileModifiedLocalTime(parent + "/missing.hex", &got));
}

TEST(ProgramFolderTest, IsTheFolderOfThisProgram)
{
    char self[PATH_MAX] = {};
    // readlink adds no closing zero. The zeroed buffer, with one byte held back, supplies it.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string folder = PlatformProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    EXPECT_EQ(folder + fs::path(self).filename().string(), self);
}

} // namespace
} // namespace qd
