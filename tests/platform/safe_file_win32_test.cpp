// Writing a whole file safely on Windows: replaced in one step, folders and
// devices left alone, nothing left beside the target.
#include "platform/safe_file.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace qd {
namespace {

namespace fs = std::filesystem;

// Each test gets an empty folder named after the process id, so that runs at the same time do not
// meet. Names then shows whether a write left anything beside its target.
class SafeFileWin32Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Folder = fs::temp_directory_path() / ("qd-safe-file-" + std::to_string(GetCurrentProcessId()));
        fs::remove_all(m_Folder);
        fs::create_directories(m_Folder);
    }
    void TearDown() override
    {
        // The error code overload does not throw, so a folder that cannot be removed does not fail
        // the test in its cleanup.
        std::error_code ignored;
        fs::remove_all(m_Folder, ignored);
    }
    static std::string Content(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Takes the path as text and not as a path below m_Folder, so that a bare device name can be
    // passed too. The options stay at their defaults.
    SafeWriteResult Write(const std::string& path, const std::string& text)
    {
        return WriteFileSafely(path, text.data(), text.size());
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(m_Folder))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path m_Folder;
};

TEST_F(SafeFileWin32Test, FilesAreWrittenAndReplacedInOneStep)
{
    const std::string out = (m_Folder / "image.bin").string();
    ASSERT_TRUE(Write(out, "first").Ok());
    // The first write made the file, so this one has to take the way that replaces an existing
    // file.
    const SafeWriteResult r = Write(out, "second, longer");
    ASSERT_TRUE(r.Ok()) << r.Reason();
    EXPECT_EQ(Content(out), "second, longer");
    EXPECT_EQ(Names(), std::vector<std::string>{"image.bin"});
}

TEST_F(SafeFileWin32Test, FoldersAndDevicesAreLeftAlone)
{
    fs::create_directory(m_Folder / "folder");
    const SafeWriteResult folder = Write((m_Folder / "folder").string(), "x");
    EXPECT_EQ(folder.m_Status, SafeWriteStatus::NotRegular);
    EXPECT_EQ(folder.Reason(), "it is a directory, not a regular file");
    EXPECT_TRUE(fs::is_directory(m_Folder / "folder"));

    // NUL is a reserved name that Windows takes as the null device. Writing to it would seem to
    // succeed while the data is lost, so it has to be refused and not reported as written.
    const SafeWriteResult device = Write("NUL", "x");
    EXPECT_EQ(device.m_Status, SafeWriteStatus::NotRegular);
    EXPECT_EQ(device.Reason(), "it is a device, not a regular file");

    const SafeWriteResult missing = Write((m_Folder / "no-such-folder" / "out").string(), "x");
    EXPECT_EQ(missing.m_Status, SafeWriteStatus::SystemError);
    // The test asks that there is a reason but does not fix its words.
    EXPECT_FALSE(missing.Reason().empty());
    // None of the three refused writes left a temporary file or made the missing folder.
    EXPECT_EQ(Names(), std::vector<std::string>{"folder"});
}

} // namespace
} // namespace qd
