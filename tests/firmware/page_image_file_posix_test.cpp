#include "platform/page_image_file.h"

#include "platform/folders.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qd {
namespace {

namespace fs = std::filesystem;

// Two pages of data: 0x0000 and 0x0100, 16 bytes each.
const char* TWO_PAGE_HEX =
    ":10000000000102030405060708090A0B0C0D0E0F78\n"
    ":10010000000102030405060708090A0B0C0D0E0F77\n"
    ":00000001FF\n";

class PageImageFilePosix : public testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        m_Dir = fs::temp_directory_path() / (std::string("qd_page_image_posix_") + info->name());
        fs::remove_all(m_Dir);
        fs::create_directories(m_Dir);
        m_Hex = (m_Dir / "firmware.hex").string();
        m_Image = (m_Dir / "Hex.tmp").string();
        std::ofstream(m_Hex, std::ios::binary) << TWO_PAGE_HEX;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(m_Dir, ec);
    }
    static mode_t Mode(const std::string& path)
    {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }

    fs::path m_Dir;
    std::string m_Hex;
    std::string m_Image;
};

TEST_F(PageImageFilePosix, ImageIsPrivateEvenWhenItWasNot)
{
    ASSERT_EQ(BuildPageImageFile(m_Hex, m_Image).m_Status, PageImageStatus::Ok);
    EXPECT_EQ(Mode(m_Image), 0600u);

    chmod(m_Image.c_str(), 0644);
    ASSERT_EQ(BuildPageImageFile(m_Hex, m_Image).m_Status, PageImageStatus::Ok);
    EXPECT_EQ(Mode(m_Image), 0600u);
    EXPECT_EQ(fs::file_size(m_Image), 512u);
}

// A link planted at the image's name is not followed, and not removed here.
TEST_F(PageImageFilePosix, LinkAtImageNameIsRefused)
{
    const std::string target = (m_Dir / "victim").string();
    std::ofstream(target) << "keep me";
    ASSERT_EQ(symlink(target.c_str(), m_Image.c_str()), 0);

    const PageImageResult r = BuildPageImageFile(m_Hex, m_Image);
    EXPECT_EQ(r.m_Status, PageImageStatus::CannotCreateImage);
    EXPECT_EQ(r.m_SystemError, ELOOP);
    EXPECT_TRUE(fs::is_symlink(m_Image));
    EXPECT_EQ(fs::file_size(target), 7u);
}

// Neither name may make the conversion wait for a writer or a reader.
TEST_F(PageImageFilePosix, FifosAreRefusedWithoutWaiting)
{
    const std::string fifo = (m_Dir / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    PageImageResult r = BuildPageImageFile(fifo, m_Image);
    EXPECT_EQ(r.m_Status, PageImageStatus::CannotOpenHex);
    EXPECT_FALSE(fs::exists(m_Image));

    r = BuildPageImageFile(m_Hex, fifo);
    EXPECT_EQ(r.m_Status, PageImageStatus::CannotCreateImage);
    EXPECT_TRUE(fs::is_fifo(fifo));
}

// A disk that fills up while the image is written: the file size limit makes
// the write fail the same way (EFBIG instead of ENOSPC).
TEST_F(PageImageFilePosix, WriteFailureLeavesNoImage)
{
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    if (old.rlim_max != RLIM_INFINITY && old.rlim_max < 300)
        GTEST_SKIP() << "file size limit already below the test's";
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 300; // less than the two pages
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

    const PageImageResult r = BuildPageImageFile(m_Hex, m_Image);

    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(r.m_Status, PageImageStatus::WriteFailed);
    EXPECT_EQ(r.m_SystemError, EFBIG);
    EXPECT_FALSE(fs::exists(m_Image));
}

TEST_F(PageImageFilePosix, UnreadableHexLeavesNoImage)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    chmod(m_Hex.c_str(), 0);
    const PageImageResult r = BuildPageImageFile(m_Hex, m_Image);
    EXPECT_EQ(r.m_Status, PageImageStatus::CannotOpenHex);
    EXPECT_EQ(r.m_SystemError, EACCES);
    EXPECT_FALSE(fs::exists(m_Image));
}

// A hard link planted at the image's name (to a file of the user's) keeps
// its content: the image is a new file, and only the name was taken back.
TEST_F(PageImageFilePosix, HardLinkAtImageNameIsNotWrittenThrough)
{
    const std::string victim = (m_Dir / "victim").string();
    std::ofstream(victim) << "keep me";
    ASSERT_EQ(link(victim.c_str(), m_Image.c_str()), 0);

    const PageImageResult r = BuildPageImageFile(m_Hex, m_Image);
    ASSERT_EQ(r.m_Status, PageImageStatus::Ok);
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
    struct stat st {};
    ASSERT_EQ(stat(m_Image.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_size, 512);
}

// Left alone, a file size limit (ulimit -f) kills the program by SIGXFSZ
// half-way through the image, with the port open and the partial image left.
// The writer fails instead, like on a full disk, and removes what it wrote.
TEST_F(PageImageFilePosix, FileSizeLimitFailsLikeAFullDisk)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::signal(SIGXFSZ, SIG_DFL);
            struct rlimit limit {};
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = 300; // less than the two pages
            setrlimit(RLIMIT_FSIZE, &limit);
            const PageImageResult r = BuildPageImageFile(m_Hex, m_Image);
            const bool failedLikeAFullDisk = r.m_Status == PageImageStatus::WriteFailed &&
                                             r.m_SystemError == EFBIG && !fs::exists(m_Image);
            std::_Exit(failedLikeAFullDisk ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// A page image whose process has ended is removed; the image of a process
// that runs is kept, and so is everything that is not named like an image.
TEST_F(PageImageFilePosix, StaleImagesOfEndedProcessesAreRemoved)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        pause();
        _exit(0);
    }
    const std::string folder = m_Dir.string() + "/";
    const std::string running = folder + PageImageFileName(static_cast<unsigned long>(child));
    const std::string own = folder + PageImageFileName(CurrentProcessId());
    const std::vector<std::string> kept = {folder + "Hex-0" + std::to_string(child) + ".tmp",
                                           folder + "Hex-" + std::to_string(child) + "x.tmp", folder + "Hex-.tmp",
                                           folder + "Hex.tmp", folder + "notes.txt"};
    for (const std::string& f : kept)
        std::ofstream(f) << "x";
    std::ofstream(running) << "x";
    std::ofstream(own) << "x";

    RemoveStalePageImages(folder);
    EXPECT_TRUE(fs::exists(running)) << "its process still runs";

    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    RemoveStalePageImages(folder);
    EXPECT_FALSE(fs::exists(running)) << "its process has ended";
    EXPECT_TRUE(fs::exists(own));
    for (const std::string& f : kept)
        EXPECT_TRUE(fs::exists(f)) << f;
}

} // namespace
} // namespace qd
