// The INI settings file on Linux.
#include "platform/ini_settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace qd {
namespace {

namespace fs = std::filesystem;

// The settings file lies one folder below the scratch folder, and SetUp does not make that folder.
// A test therefore starts with neither file nor parent until it calls Store or writes a setting.
// Store and Stored handle the raw bytes, past the parser, so that the exact file content can be
// planted and compared.
class IniSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the name it chose over the X's, so it needs an array that may be changed
        // and not a string literal.
        char pattern[] = "/tmp/qd-settings-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        file = folder / "Brinmark Systems" / "Ru_Rodadurav_Uzodev.ini";
    }
    void TearDown() override
    {
        std::error_code ignored;
        // Entries can be removed just where their folder may be written and searched, so the
        // owner's rights are given back before the removal.
        fs::permissions(folder, fs::perms::owner_all, ignored);
        fs::remove_all(folder, ignored);
    }

    void Store(const std::string& text)
    {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
    std::string Stored() const
    {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path folder;
    fs::path file;
};

TEST_F(IniSettingsTest, MissingFileReadsAsDefaultsAndTheFirstWriteMakesIt)
{
    IniSettings s(file.string());
    EXPECT_EQ(s.GetInt("Settings", "ComPort", -1), -1);
    EXPECT_EQ(s.GetString("Settings", "Ports", "none"), "none");
    EXPECT_FALSE(fs::exists(file.parent_path())) << "reading creates nothing";

    ASSERT_TRUE(s.WriteInt("Settings", "ComPort", 3));
    EXPECT_EQ(s.GetInt("Settings", "ComPort", -1), 3);
    EXPECT_EQ(Stored(), "[Settings]\nComPort=3\n");

    struct stat st {};
    ASSERT_EQ(stat(file.parent_path().c_str(), &st), 0);
    // The company folder was made by the first write, and nobody but the user may enter it.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The mask 077 keeps the bits of group and others, so the check does not fix the user's own
    // bits.
    EXPECT_EQ(st.st_mode & 077, 0u) << "the file is the user's alone";
}

TEST_F(IniSettingsTest, StoredTextsThatAreNoIntegerReadAsTheDefault)
{
    // An empty optional marks a text that has to read as the default. 2147483647 is the largest
    // int and is read, one more is rejected and not cut to fit. Blanks around a number are
    // allowed, text after it is not.
    const std::pair<const char*, std::optional<int>> table[] = {
        {"7", 7},           {" 22 ", 22},       {"-1", -1},          {"2147483647", INT_MAX},
        {"2147483648", {}}, {"-2147483649", {}}, {"abc", {}},        {"7 ports", {}},
        {"0x7", {}},        {"", {}},           {"\x80\xff", {}},
    };
    IniSettings s(file.string());
    for (const auto& [text, value] : table) {
        SCOPED_TRACE(text);
        Store(std::string("[Settings]\nComPort=") + text + "\n");
        // The default -99 is not among the values of the table, so a rejected text cannot be
        // mistaken for a number that was read, such as the stored -1.
        EXPECT_EQ(s.GetInt("Settings", "ComPort", -99), value.value_or(-99));
    }
}

TEST_F(IniSettingsTest, WriteReplacesTheFileAndKeepsEverythingElse)
{
    const std::string before = "; written by hand\n[Window]\nLeft=10\n[Settings]\nComPort=3\nPorts=/dev/pts/4\n";
    Store(before);
    IniSettings s(file.string());
    ASSERT_TRUE(s.WriteInt("Settings", "ComPort", 7));
    EXPECT_EQ(Stored(), "; written by hand\n[Window]\nLeft=10\n[Settings]\nComPort=7\nPorts=/dev/pts/4\n");
    // Top is a new entry in a section that is not the last one. It has to land under [Window],
    // since at the end of the file it would belong to [Settings] and the read below would miss it.
    ASSERT_TRUE(s.WriteInt("Window", "Top", 5));
    EXPECT_EQ(s.GetInt("Window", "Left", 0), 10);
    EXPECT_EQ(s.GetInt("Window", "Top", 0), 5);
    EXPECT_EQ(s.GetString("Settings", "Ports", ""), "/dev/pts/4");

    int files = 0;
    // Walks the real folder, as a temporary file would not show through the store.
    for (const auto& e : fs::directory_iterator(file.parent_path())) {
        ++files;
        EXPECT_EQ(e.path(), file) << "no temporary file is left behind";
    }
    EXPECT_EQ(files, 1);
}

TEST_F(IniSettingsTest, WriteGoesWhereALinkedFileLives)
{
    const fs::path real = folder / "dotfiles.ini";
    std::ofstream(real) << "[Settings]\nComPort=1\n";
    fs::create_directories(file.parent_path());
    fs::create_symlink(real, file);
    IniSettings s(file.string());
    ASSERT_TRUE(s.WriteInt("Settings", "ComPort", 2));
    EXPECT_TRUE(fs::is_symlink(file));
    // Reads by the target's own path, which shows that the new value reached the linked file.
    EXPECT_EQ(IniSettings(real.string()).GetInt("Settings", "ComPort", -1), 2);
}

TEST_F(IniSettingsTest, ALinkedFileKeepsItsModeAndALinkToNothingIsLeftAlone)
{
    const fs::path real = folder / "dotfiles.ini";
    std::ofstream(real) << "[Settings]\nComPort=1\n";
    // A new settings file gives group and others no rights, as the first test checks. 0644 does,
    // so a target that was replaced with a fresh mode would be noticed.
    ASSERT_EQ(chmod(real.c_str(), 0644), 0);
    fs::create_directories(file.parent_path());
    fs::create_symlink(real, file);
    ASSERT_TRUE(IniSettings(file.string()).WriteInt("Settings", "ComPort", 2));
    struct stat st {};
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << "the user's file keeps its mode";
    EXPECT_EQ(st.st_uid, geteuid());

    // A link whose file is gone (dotfiles not checked out yet) stays a link
    // and nothing appears in its place.
    fs::remove(real);
    EXPECT_FALSE(IniSettings(file.string()).WriteInt("Settings", "ComPort", 3));
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_FALSE(fs::exists(real));
    int files = 0;
    for (const auto& e : fs::directory_iterator(file.parent_path())) {
        ++files;
        // The one entry left is the link itself.
        EXPECT_EQ(e.path(), file);
    }
    EXPECT_EQ(files, 1) << "no temporary file is left behind";
}

TEST_F(IniSettingsTest, DamagedFileReadsAsDefaultsAndTakesAWrite)
{
    std::string junk = "\x7f" "ELF\x01\x02\x00\x00[[[==]]\n\xff\xfe";
    junk.push_back('\0');
    Store(junk);
    IniSettings s(file.string());
    EXPECT_EQ(s.GetInt("Settings", "ComPort", -1), -1);
    // The junk ends without a newline, and still the new entry has to be found by the read that
    // follows.
    ASSERT_TRUE(s.WriteInt("Settings", "ComPort", 4));
    EXPECT_EQ(s.GetInt("Settings", "ComPort", -1), 4);
    // Just the start is compared, because the new section comes after the old bytes.
    EXPECT_EQ(Stored().substr(0, junk.size()), junk) << "what was there is kept";
}

TEST_F(IniSettingsTest, FileThatCannotBeReadIsNeverReplaced)
{
    // A folder where the file should be, and a file too large to be settings.
    fs::create_directories(file);
    IniSettings s(file.string());
    // A folder at the name counts as unreadable, so reading gives the default and the write below
    // must not put a file in its place.
    EXPECT_EQ(s.GetInt("Settings", "ComPort", -1), -1);
    EXPECT_FALSE(s.WriteInt("Settings", "ComPort", 3));
    EXPECT_TRUE(fs::is_directory(file));
    fs::remove(file);

    // The two lines before the filler take 21 bytes, so the file is that much over the limit. They
    // hold a valid ComPort=3, yet the read below gives the default: a file too large is refused as
    // a whole and not read up to the limit.
    const std::string huge = "[Settings]\nComPort=3\n" + std::string(IniSettings::MAX_FILE_SIZE, ';');
    Store(huge);
    // The store was made while a folder stood at this path, so it has to look at the file anew on
    // each call.
    EXPECT_EQ(s.GetInt("Settings", "ComPort", -1), -1);
    EXPECT_FALSE(s.WriteInt("Settings", "ComPort", 5));
    EXPECT_EQ(fs::file_size(file), huge.size());
}

// A settings file made read-only is a wish to keep it: the write fails and
// the file stays as it is, for root too (who could replace it), also where a
// link leads to it.
TEST_F(IniSettingsTest, ReadOnlyFileIsLeftAlone)
{
    Store("[Settings]\nComPort=3\n");
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    const fs::path link = folder / "linked.ini";
    fs::create_symlink(file, link);
    // The second round goes through the link. The mode that counts is then the target's, as a
    // link's own mode says nothing about writing.
    for (const fs::path& p : {file, link}) {
        SCOPED_TRACE(p.string());
        IniSettings s(p.string());
        EXPECT_FALSE(s.WriteInt("Settings", "ComPort", 7));
        EXPECT_EQ(s.GetInt("Settings", "ComPort", -1), 3);
        EXPECT_EQ(Stored(), "[Settings]\nComPort=3\n");
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0444u);
    }
    // The same write succeeds once the mode allows it, so the refusals above came from the mode
    // and not from something else in the setup.
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    EXPECT_TRUE(IniSettings(file.string()).WriteInt("Settings", "ComPort", 7));
}

TEST_F(IniSettingsTest, FolderThatCannotBeMadeFailsTheWrite)
{
    // A regular file where a folder is needed stops root as well, which a folder without write
    // permission would not.
    std::ofstream(folder / "blocker") << "";
    IniSettings s((folder / "blocker" / "app.ini").string());
    EXPECT_FALSE(s.WriteInt("Settings", "ComPort", 3));
    EXPECT_EQ(s.GetInt("Settings", "ComPort", -1), -1);
}

TEST_F(IniSettingsTest, NamesAndValuesALineCannotHoldAreRefused)
{
    IniSettings s(file.string());
    // A "]" would end the section name early and a "=" the entry's name, so the line would read
    // back as something else than was written.
    EXPECT_FALSE(s.WriteInt("Set]tings", "ComPort", 3));
    EXPECT_FALSE(s.WriteInt("Settings", "Com=Port", 3));
    // Written as it stands, this value would add lines of its own and so set ComPort to 9. It is
    // refused whole, and none of the three calls even makes the file.
    EXPECT_FALSE(s.WriteString("Settings", "Ports", "a\n[Settings]\nComPort=9"));
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(IniSettingsTest, TwoStoresOnOneFileSeeEachOther)
{
    IniSettings first(file.string());
    IniSettings second(file.string());
    ASSERT_TRUE(first.WriteInt("Settings", "ComPort", 5));
    EXPECT_EQ(second.GetInt("Settings", "ComPort", -1), 5);
    ASSERT_TRUE(second.WriteString("Settings", "Ports", "/dev/pts/7"));
    // The second store writes after the first one did, and the first then reads 6 and not its own
    // 5. Neither may keep an old copy of the file, or its next write would undo what the other had
    // stored.
    ASSERT_TRUE(second.WriteInt("Settings", "ComPort", 6));
    EXPECT_EQ(first.GetInt("Settings", "ComPort", -1), 6);
    EXPECT_EQ(first.GetString("Settings", "Ports", ""), "/dev/pts/7");
}

// Sets or clears environment variables for one test and puts them back.
class EnvironmentGuard {
public:
    // The old value is kept before the change, as a copy, because setenv may make the pointer from
    // getenv invalid. A variable that was not set is saved as nullopt, apart from one set to an
    // empty text. A null value clears the variable.
    void Set(const char* name, const char* value)
    {
        const char* old = std::getenv(name);
        m_Saved.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~EnvironmentGuard()
    {
        // Goes backwards so that a variable set twice ends with its oldest value: after A, B, C
        // the saved values are A and B, and undoing B first and A last leaves A.
        for (auto it = m_Saved.rbegin(); it != m_Saved.rend(); ++it)
            it->second ? setenv(it->first.c_str(), it->second->c_str(), 1) : unsetenv(it->first.c_str());
    }

private:
    // Name and earlier value of each change, in the order the changes were made.
    std::vector<std::pair<std::string, std::optional<std::string>>> m_Saved;
};

TEST(SettingsFilePathTest, FollowsTheUsersConfigFolder)
{
    struct Case {
        const char* xdg;
        const char* home;
        const char* path;
    };
    // XDG_CONFIG_HOME counts when it is an absolute path. Unset, empty or relative, it gives way
    // to .config under HOME.
    const Case cases[] = {
        {"/cfg", "/home/u", "/cfg/Brinmark Systems/Ru_Rodadurav_Uzodev.ini"},
        {nullptr, "/home/u", "/home/u/.config/Brinmark Systems/Ru_Rodadurav_Uzodev.ini"},
        {"", "/home/u", "/home/u/.config/Brinmark Systems/Ru_Rodadurav_Uzodev.ini"},
        {"relative/cfg", "/home/u", "/home/u/.config/Brinmark Systems/Ru_Rodadurav_Uzodev.ini"},
    };
    for (const Case& c : cases) {
        // Made inside the loop, so the environment is put back after each case and the next one
        // saves the true values.
        EnvironmentGuard env;
        env.Set("XDG_CONFIG_HOME", c.xdg);
        env.Set("HOME", c.home);
        EXPECT_EQ(SettingsFilePath("Brinmark Systems", "Ru_Rodadurav_Uzodev"), c.path);
    }
    // The name would lead out of the company folder, so an empty path is returned in place of one.
    EXPECT_EQ(SettingsFilePath("Brinmark Systems", "../x"), "");
}

TEST(SettingsFilePathTest, PlatformStoreWritesThere)
{
    char pattern[] = "/tmp/qd-xdg-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    {
        // The inner block ends the store and puts the variable back before the folder it names is
        // removed.
        EnvironmentGuard env;
        env.Set("XDG_CONFIG_HOME", pattern);
        auto store = MakePlatformSettings("Brinmark Systems", "qd-test");
        ASSERT_TRUE(store->WriteInt("Settings", "ComPort", 12));
        // Reads through a separate store at the path written out in full, so the test does not
        // rely on SettingsFilePath to find the file.
        EXPECT_EQ(IniSettings(std::string(pattern) + "/Brinmark Systems/qd-test.ini").GetInt("Settings", "ComPort", 0),
                  12);
    }
    std::filesystem::remove_all(pattern);
}

} // namespace
} // namespace qd
