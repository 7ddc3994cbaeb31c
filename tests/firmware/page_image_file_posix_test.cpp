#include "platform/page_image_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>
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

} // namespace
} // namespace qd
