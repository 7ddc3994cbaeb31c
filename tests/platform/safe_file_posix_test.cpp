// Writing a whole file safely on POSIX: what may be replaced, what is left
// alone, and that nothing but the target is ever touched.
#include "platform/safe_file.h"
#include "support/scratch_folder_posix.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

namespace qd {
namespace {

namespace fs = std::filesystem;

// Each test works in a fresh scratch folder. Put plants the starting state without the code under
// test, Write runs it, and Content and Names show what is on disk afterwards. A failed assertion
// in SetUp keeps the test body from running without a folder.
class SafeFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Scratch.Made());
    }

    static std::string Content(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The unnamed stream is closed at the end of the statement, so the text is in the file when
    // Put returns. An existing file is emptied first.
    static void Put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
    SafeWriteResult Write(const fs::path& p, const std::string& text, SafeWriteOptions options = {})
    {
        return WriteFileSafely(p.string(), text.data(), text.size(), options);
    }
    // Every name in the folder, so that a left temporary file shows.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(m_Folder))
            names.push_back(e.path().filename().string());
        // A directory iterator gives the names in no fixed order, so they are sorted to compare
        // with a written list or an earlier call.
        std::sort(names.begin(), names.end());
        return names;
    }

    qdtest::ScratchFolder m_Scratch{"qd-safe-file"};
    // Refers into m_Scratch and so has to be declared after it: members are initialised in the
    // order of their declaration.
    const fs::path& m_Folder = m_Scratch.Path();
};

TEST_F(SafeFileTest, NewAndOwnRegularFilesAreWrittenInOneStep)
{
    const fs::path out = m_Folder / "image.bin";
    // The umask belongs to the whole process. It is fixed here so that the expected mode does not
    // depend on who runs the test, and put back before an assertion can leave the function.
    const mode_t old = umask(022);
    SafeWriteResult r = Write(out, "first");
    umask(old);
    ASSERT_TRUE(r.Ok()) << r.Reason();
    EXPECT_EQ(Content(out), "first");
    struct stat st {};
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << "a new file takes the mode asked for, less the umask";

    // 0640 differs from the 0644 a new file got above, so a replacement that took a fresh mode
    // would be noticed.
    ASSERT_EQ(chmod(out.c_str(), 0640), 0);
    r = Write(out, "second, longer");
    ASSERT_TRUE(r.Ok()) << r.Reason();
    EXPECT_EQ(Content(out), "second, longer");
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "a replaced file keeps its mode";
    EXPECT_EQ(Names(), std::vector<std::string>{"image.bin"});
}

TEST_F(SafeFileTest, WhatIsNotARegularFileOfOursIsLeftAlone)
{
    // One thing planted at the name, and the status and exact wording that the refused write has
    // to report. The options matter for the last case, where following links is turned off.
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> plant;
        SafeWriteOptions options;
        SafeWriteStatus status;
        const char* reason;
    };
    SafeWriteOptions noLinks;
    noLinks.m_FollowLink = false;
    const Case cases[] = {
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, {}, SafeWriteStatus::NotRegular,
         "it is a FIFO, not a regular file"},
        {"directory", [](const fs::path& p) { fs::create_directory(p); }, {}, SafeWriteStatus::NotRegular,
         "it is a directory, not a regular file"},
        {"link to a FIFO",
         [this](const fs::path& p) {
             ASSERT_EQ(mkfifo((m_Folder / "fifo").c_str(), 0600), 0);
             fs::create_symlink(m_Folder / "fifo", p);
         },
         {}, SafeWriteStatus::NotRegular, "it is a FIFO, not a regular file"},
        {"link to a device", [](const fs::path& p) { fs::create_symlink("/dev/null", p); }, {},
         SafeWriteStatus::NotRegular, "it is a character device, not a regular file"},
        {"link to nothing", [this](const fs::path& p) { fs::create_symlink(m_Folder / "gone", p); }, {},
         SafeWriteStatus::DanglingLink, "it is a symbolic link to nothing"},
        {"link where links are refused",
         [this](const fs::path& p) {
             Put(m_Folder / "real", "kept");
             fs::create_symlink(m_Folder / "real", p);
         },
         noLinks, SafeWriteStatus::LinkRefused, "it is a symbolic link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The folder is made anew for each case, since helpers such as "fifo" and "real" would
        // otherwise still be there for the next one.
        fs::remove_all(m_Folder);
        fs::create_directory(m_Folder);
        const fs::path out = m_Folder / "out";
        c.plant(out);
        const auto before = Names();
        struct stat was {};
        // lstat looks at the name itself. stat would follow a link and fail on the one that leads
        // to nothing. An ASSERT inside a plant function returns from that function only, so this
        // check also stops the test when nothing was planted.
        ASSERT_EQ(lstat(out.c_str(), &was), 0);

        const SafeWriteResult r = Write(out, "data", c.options);
        EXPECT_EQ(r.m_Status, c.status);
        EXPECT_EQ(r.Reason(), c.reason);
        // A file renamed over the name would bring another inode number, and a link turned into a
        // plain file another mode, so the two together show that the name was not replaced.
        struct stat now {};
        ASSERT_EQ(lstat(out.c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, was.st_ino) << "the name still holds what was there";
        EXPECT_EQ(now.st_mode, was.st_mode);
        EXPECT_EQ(Names(), before) << "nothing was added or left behind";
        // True just for the case that plants "real". Its content shows that a refused link was not
        // written through either.
        if (fs::exists(m_Folder / "real"))
            EXPECT_EQ(Content(m_Folder / "real"), "kept");
    }
}

TEST_F(SafeFileTest, ALinkIsWrittenThroughToItsRegularTargetAndStaysALink)
{
    fs::create_directory(m_Folder / "dotfiles");
    const fs::path real = m_Folder / "dotfiles" / "app.ini";
    const fs::path link = m_Folder / "app.ini";
    Put(real, "old");
    // An unusual mode, so that a match afterwards means it was carried over and did not come from
    // a default.
    ASSERT_EQ(chmod(real.c_str(), 0604), 0);
    // The link's text is relative, so it counts from the folder the link is in and not from the
    // current folder. A writer that resolved it against the current folder would miss the target.
    fs::create_symlink("dotfiles/app.ini", link);

    const SafeWriteResult r = Write(link, "new");
    ASSERT_TRUE(r.Ok()) << r.Reason();
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Content(real), "new");
    struct stat st {};
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(Names(), (std::vector<std::string>{"app.ini", "dotfiles"}));
    std::vector<std::string> inner;
    // Names lists the scratch folder without its subfolders, so the target's own folder is looked
    // through separately.
    for (const auto& e : fs::directory_iterator(m_Folder / "dotfiles"))
        inner.push_back(e.path().filename().string());
    EXPECT_EQ(inner, std::vector<std::string>{"app.ini"}) << "the temporary file was beside the target";
}

TEST_F(SafeFileTest, AHardLinkAtTheNameIsNotWrittenThrough)
{
    const fs::path other = m_Folder / "someone-elses";
    const fs::path out = m_Folder / "out";
    Put(other, "theirs");
    // Both names share one inode. Writing into the file in place would change "someone-elses" too,
    // while putting a new file at the name "out" leaves the other name with the old content.
    fs::create_hard_link(other, out);
    ASSERT_TRUE(Write(out, "mine").Ok());
    EXPECT_EQ(Content(out), "mine");
    EXPECT_EQ(Content(other), "theirs");
}

TEST_F(SafeFileTest, AFailedWriteKeepsTheOldFileAndLeavesNoTemporaryFile)
{
    const fs::path out = m_Folder / "out";
    Put(out, "old");
    // A file size limit stands in for a full disk; SIGXFSZ would end the test.
    struct rlimit was {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
    // With the signal ignored, a write past the limit fails with EFBIG, which is the error
    // expected below.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = was;
    // Just the soft limit is lowered. A process without privileges may raise it again up to the
    // hard limit, but could not raise the hard limit itself. The text written below has 20 bytes,
    // so it cannot fit into 4.
    small.rlim_cur = 4;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const SafeWriteResult r = Write(out, "more than four bytes");
    // Limit and handler hold for the whole process, so they go back before the checks: a failure
    // message sent to a log file would run into the same limit.
    setrlimit(RLIMIT_FSIZE, &was);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(r.m_Status, SafeWriteStatus::SystemError);
    EXPECT_EQ(r.m_SystemError, EFBIG);
    EXPECT_EQ(r.Reason(), "File too large");
    EXPECT_EQ(Content(out), "old");
    EXPECT_EQ(Names(), std::vector<std::string>{"out"});

    // Folders are not made by default, so a missing parent is reported as the system's own error.
    const SafeWriteResult missing = Write(m_Folder / "no-such-folder" / "out", "x");
    EXPECT_EQ(missing.m_Status, SafeWriteStatus::SystemError);
    EXPECT_EQ(missing.m_SystemError, ENOENT);
}

TEST_F(SafeFileTest, FoldersAreMadeOnlyWhenAsked)
{
    SafeWriteOptions make;
    make.m_CreateFolders = true;
    // The mode asked for applies to the file. The folder made on the way gets 0700, as it needs
    // the search bit to be entered. Neither mode has bits for group or others, so a usual umask
    // such as 022 changes nothing here.
    make.m_NewFileMode = 0600;
    const fs::path out = m_Folder / "a" / "b" / "settings.ini";
    ASSERT_TRUE(Write(out, "x", make).Ok());
    struct stat st {};
    ASSERT_EQ(stat((m_Folder / "a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SafeFileTest, RootReplacingAnotherUsersFileKeepsItsOwner)
{
    // Giving a file to another user takes root's rights, so the test is skipped for anyone else.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    const fs::path out = m_Folder / "theirs";
    Put(out, "old");
    // Any id other than root's will do. A new file made by root would belong to user 0, so the
    // owner and group have to be handed on to the replacement.
    ASSERT_EQ(chown(out.c_str(), 4321, 4321), 0);
    ASSERT_EQ(chmod(out.c_str(), 0640), 0);
    ASSERT_TRUE(Write(out, "new").Ok());
    struct stat st {};
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4321u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// In a sticky folder that everyone may write (as /tmp), a link that belongs
// neither to the writer nor to the folder's owner is never followed, whatever
// the system's protected_symlinks says: root's write would otherwise go
// through another user's link into any file. The writer's own links and the
// folder owner's are followed as before.
TEST_F(SafeFileTest, AnotherUsersLinkInASharedStickyFolderIsNotFollowed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root (a link owned by another user)";
    const fs::path shared = m_Folder / "shared";
    fs::create_directory(shared);
    // The mode is set with chmod because the one given at creation is cut by the umask.
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const fs::path secret = m_Folder / "root-only";
    Put(secret, "secret");
    // The writer is user 0 in each case, so the two owners decide whether the link is followed.
    struct Case {
        const char* name;
        uid_t linkOwner;
        uid_t folderOwner;
        bool followed;
    };
    // In the first case the link's owner 4321 is neither the writer 0 nor the folder's owner 0, so
    // the write is refused. In the second the link's owner is the writer, in the third 4321 owns
    // both link and folder.
    const Case cases[] = {
        {"another user's link", 4321, 0, false},
        {"the writer's own link", 0, 4321, true},
        {"the folder owner's link", 4321, 4321, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A followed link has overwritten the target in an earlier round, so its text is set again
        // for each case.
        Put(secret, "secret");
        ASSERT_EQ(chown(shared.c_str(), c.folderOwner, 0), 0);
        const fs::path link = shared / "out.bin";
        // remove takes away the link itself and not the file it leads to. In the first round there
        // is nothing to remove, which is no error.
        fs::remove(link);
        fs::create_symlink(secret, link);
        // lchown changes the owner of the link. chown would follow it and change the target's
        // owner instead.
        ASSERT_EQ(lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
        const SafeWriteResult r = Write(link, "image");
        EXPECT_EQ(r.Ok(), c.followed) << r.Reason();
        EXPECT_EQ(Content(secret), c.followed ? "image" : "secret");
        EXPECT_TRUE(fs::is_symlink(link));
        if (!c.followed) {
            EXPECT_EQ(r.Reason(), "it is a symbolic link of another user in a shared folder");
        }
    }
    // A folder that is sticky but not writable by all is not a shared one.
    ASSERT_EQ(chown(shared.c_str(), 0, 0), 0);
    // The link left from the last round belongs to 4321 and the folder is now root's: the same
    // owners as in the refused case. What differs is the mode, 01755 in place of 01777, so the
    // folder's write right for all decides the outcome.
    ASSERT_EQ(chmod(shared.c_str(), 01755), 0);
    Put(secret, "secret");
    EXPECT_TRUE(Write(shared / "out.bin", "image").Ok());
    EXPECT_EQ(Content(secret), "image");
}

} // namespace
} // namespace qd
