// The run log's appender on Windows: whole lines appended, a torn line
// closed first, a folder and a second name of a file refused, a lock held
// by another handle ending the wait.
#include "platform/run_log_file.h"
#include "platform/run_log_place.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Reads in binary so that a "\r\n" written in place of "\n" would show up in the comparisons. A
// file that can't be opened reads as an empty string.
std::string Slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class RunLogFileWin32Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test programs running side by side out of each other's folder. Ids
        // get reused, so whatever an earlier run left under the same name is removed first.
        m_Folder = fs::temp_directory_path() / ("qd-run-log-" + std::to_string(GetCurrentProcessId()));
        fs::remove_all(m_Folder);
        fs::create_directories(m_Folder);
    }
    void TearDown() override
    {
        // The overload with an error code doesn't throw, so a folder that can't be removed doesn't
        // fail the test.
        std::error_code ignored;
        fs::remove_all(m_Folder, ignored);
    }
    fs::path m_Folder;
};

} // namespace

TEST_F(RunLogFileWin32Test, AppendsWholeLinesAndClosesATornOne)
{
    const std::string log = (m_Folder / "units.log").string();
    ASSERT_TRUE(qd::AppendRunLogLine(log, "{\"a\":1}\n").Ok());
    ASSERT_TRUE(qd::AppendRunLogLine(log, "{\"b\":2}\n").Ok());
    EXPECT_EQ(Slurp(log), "{\"a\":1}\n{\"b\":2}\n");
    // Leaves a line without its newline, as a write cut short would. The temporary stream closes
    // at the end of the statement, so the bytes are in the file before the next append, which has
    // to put a "\n" after the torn text to keep {"d":4} on a line of its own.
    std::ofstream(log, std::ios::binary | std::ios::app) << "{\"c\":";
    ASSERT_TRUE(qd::AppendRunLogLine(log, "{\"d\":4}\n").Ok());
    EXPECT_EQ(Slurp(log), "{\"a\":1}\n{\"b\":2}\n{\"c\":\n{\"d\":4}\n");
}

TEST_F(RunLogFileWin32Test, RefusesAFolderAndASecondName)
{
    const fs::path folder = m_Folder / "folder.log";
    fs::create_directory(folder);
    EXPECT_EQ(qd::AppendRunLogLine(folder.string(), "{}\n").m_Status, qd::RunLogStatus::NotRegular);

    const fs::path target = m_Folder / "target";
    std::ofstream(target, std::ios::binary) << "precious\n";
    const fs::path second = m_Folder / "second.log";
    // Both names now lead to the same file, so a line appended through second.log would turn up in
    // target. That is why target is read back afterwards.
    ASSERT_TRUE(CreateHardLinkA(second.string().c_str(), target.string().c_str(), nullptr));
    EXPECT_EQ(qd::AppendRunLogLine(second.string(), "{}\n").m_Status, qd::RunLogStatus::Link);
    EXPECT_EQ(Slurp(target), "precious\n");
}

TEST_F(RunLogFileWin32Test, ALockHeldTooLongEndsTheWait)
{
    const std::string log = (m_Folder / "units.log").string();
    ASSERT_TRUE(qd::AppendRunLogLine(log, "{}\n").Ok());
    // All three sharing modes are granted, so this open handle alone keeps nobody out and only the
    // lock taken below can hold up the appender.
    HANDLE h = CreateFileA(log.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    OVERLAPPED lock{};
    // OffsetHigh is the upper half of a 64-bit offset, so the locked byte lies at
    // 0x7FFFFFFF00000000, far past the log's text. Windows enforces byte locks on reads too, and a
    // lock on the text itself would make Slurp fail.
    lock.OffsetHigh = 0x7FFFFFFF;
    ASSERT_TRUE(LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lock));
    EXPECT_EQ(qd::AppendRunLogLine(log, "{\"x\":1}\n", 30).m_Status, qd::RunLogStatus::LockTimedOut);
    // Readers are not held up by the lock.
    EXPECT_EQ(Slurp(log), "{}\n");
    UnlockFileEx(h, 0, 1, 0, &lock);
    CloseHandle(h);
    // The same call with the same limit now succeeds, so it was the lock that ended the earlier
    // one.
    EXPECT_TRUE(qd::AppendRunLogLine(log, "{\"x\":1}\n", 30).Ok());
}

// A stop request (Ctrl-C, the console closed) ends the wait for a lock held
// elsewhere at once; a read-only log is left as it is.
TEST_F(RunLogFileWin32Test, AStopEndsTheLockWaitAndAReadOnlyLogIsLeftAlone)
{
    const std::string log = (m_Folder / "units.log").string();
    ASSERT_TRUE(qd::AppendRunLogLine(log, "{}\n").Ok());
    HANDLE h = CreateFileA(log.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    OVERLAPPED lock{};
    lock.OffsetHigh = 0x7FFFFFFF;
    ASSERT_TRUE(LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lock));
    const ULONGLONG start = GetTickCount64();
    int asked = 0;
    // The callback says no 20 times and yes on the 21st call, so the appender has to keep asking
    // while it waits. The bound of 5000 ms below tells a stop from a wait that ran to its 60000
    // limit.
    EXPECT_EQ(qd::AppendRunLogLine(log, "{\"x\":1}\n", 60000, [&asked] { return ++asked > 20; }).m_Status,
              qd::RunLogStatus::Stopped);
    EXPECT_LT(GetTickCount64() - start, 5000u);
    UnlockFileEx(h, 0, 1, 0, &lock);
    CloseHandle(h);
    EXPECT_EQ(Slurp(log), "{}\n");

    ASSERT_TRUE(SetFileAttributesA(log.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(qd::AppendRunLogLine(log, "{\"x\":1}\n").m_Status, qd::RunLogStatus::ReadOnly);
    // Windows refuses a plain delete of a read-only file, so the attribute is cleared before
    // TearDown removes the folder.
    SetFileAttributesA(log.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(Slurp(log), "{}\n");
}

TEST_F(RunLogFileWin32Test, TheFoldersOnTheWayToTheDefaultLogAreMade)
{
    const fs::path log = m_Folder / "Maker" / "App" / "units.log";
    int error = 0;
    ASSERT_TRUE(qd::MakeFoldersForFile(log.string(), &error)) << error;
    EXPECT_TRUE(fs::is_directory(log.parent_path()));
    EXPECT_FALSE(fs::exists(log)) << "the log itself is the appender's";
    EXPECT_TRUE(qd::MakeFoldersForFile(log.string(), &error)) << "made already";
    std::ofstream(m_Folder / "a-file") << "x";
    // A regular file stands where a folder is needed, so App can't be made beneath it. The call
    // has to report an error and leave that file's content alone.
    EXPECT_FALSE(qd::MakeFoldersForFile((m_Folder / "a-file" / "App" / "units.log").string(), &error));
    EXPECT_NE(error, 0);
    EXPECT_EQ(Slurp(m_Folder / "a-file"), "x");
}
