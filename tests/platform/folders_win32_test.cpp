/*
 * Checks the Windows folder and file time functions against the system itself, using the real temp
 * folder and the running test program. The time test makes its own file, stamps it, reads the time
 * back and deletes it.
 */
#include "platform/folders.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>

namespace qd {
namespace {

bool IsFolder(const std::string& path)
{
    const DWORD a = ::GetFileAttributesA(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, the folder bit too, so without the first test a
    // missing path would count as a folder.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(Win32FoldersTest, TempFolderIsALongFormFolder)
{
    const std::string folder = PlatformTempFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '\\');
    EXPECT_TRUE(IsFolder(folder));
    // A tilde is the mark of a short name such as PROGRA~1, so none may be left in the path.
    EXPECT_EQ(folder.find('~'), std::string::npos) << folder;
}

TEST(Win32FoldersTest, ProgramFolderHoldsThisProgram)
{
    char self[MAX_PATH] = {};
    ASSERT_GT(::GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
    const std::string folder = PlatformProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '\\');
    // Takes the file name after the last backslash; joined to the reported folder, it must name an
    // existing file.
    const std::string name = std::string(self).substr(std::string(self).find_last_of('\\') + 1);
    EXPECT_NE(::GetFileAttributesA((folder + name).c_str()), INVALID_FILE_ATTRIBUTES) << folder + name;
}

TEST(Win32FoldersTest, ModificationTimeInLocalTime)
{
    // The process number keeps test programs running at the same time from using the same file.
    const std::string file = PlatformTempFolder() + "qd-folders-test-" + std::to_string(::GetCurrentProcessId());
    const HANDLE h = ::CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    SYSTEMTIME local{};
    local.wYear = 2023;
    local.wMonth = 11;
    local.wDay = 14;
    local.wHour = 15;
    local.wMinute = 13;
    local.wSecond = 20;
    FILETIME localFile{}, utc{};
    ASSERT_TRUE(::SystemTimeToFileTime(&local, &localFile));
    // File times are stored in UTC, so the local time is converted before it is set. The function
    // under test has to undo this.
    ASSERT_TRUE(::LocalFileTimeToFileTime(&localFile, &utc));
    ASSERT_TRUE(::SetFileTime(h, nullptr, nullptr, &utc));
    ::CloseHandle(h);

    std::tm got{};
    ASSERT_TRUE(FileModifiedLocalTime(file, &got));
    // tm counts years from 1900 and months from 0: 2023 becomes 123 and November becomes 10.
    EXPECT_EQ(got.tm_year, 123);
    EXPECT_EQ(got.tm_mon, 10);
    EXPECT_EQ(got.tm_mday, 14);
    EXPECT_EQ(got.tm_hour, 15);
    EXPECT_EQ(got.tm_min, 13);
    EXPECT_EQ(got.tm_sec, 20);
    ::DeleteFileA(file.c_str());
    // The file is gone by now, so the same call must report failure.
    EXPECT_FALSE(FileModifiedLocalTime(file, &got));
}

} // namespace
} // namespace qd
