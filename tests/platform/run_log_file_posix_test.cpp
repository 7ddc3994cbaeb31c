/*
 * Exercises appending to the run log with real files: whole lines, refused kinds of file, locks, a
 * write cut off by a size limit, stop requests and file permissions. Tests that write work in a
 * scratch folder of their own and compare the log's bytes or its parsed records with what they
 * expect. Record makes predictable records, which FormatRunRecord turns into lines,
 * AppendRunLogLine writes and ParseRunLog reads back. Forked children report through their exit
 * status, and a second descriptor on the log plays another program that holds the lock. The path
 * test changes the process's environment instead, and puts it back.
 */
#include "core/run_log.h"
#include "platform/run_log_file.h"
#include "platform/run_log_place.h"
#include "support/scratch_folder_posix.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <fstream>
#include <set>
#include <sstream>

namespace {

// Reads in binary, so comparisons are byte for byte. A file that cannot be opened gives an empty
// string, not an error.
std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces whatever the file held. The temporary stream closes at the end of the statement, so the
// text is in the file before the caller goes on.
void Put(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Depends on nothing but its arguments, so a test can build the same record again and compare it
// with one read back. Record(1, 2) has port /dev/ttyUSB1, unit 2, exit code 0 and a message of
// 3000 + 2 * 500 = 4000 times 'b'.
qd::RunRecord Record(int writer, int n)
{
    qd::RunRecord r;
    r.m_Port = "/dev/ttyUSB" + std::to_string(writer);
    r.m_Unit = n;
    // Every third record is a failure, so both results and both exit codes pass through the log: n
    // = 3 gives exit code 10.
    r.m_Ok = n % 3 != 0;
    r.m_ExitCode = r.m_Ok ? 0 : 10;
    // Long enough that a torn write would show: several kilobytes per line.
    r.m_Message = std::string(3000 + n % 7 * 500, static_cast<char>('a' + writer));
    r.m_Host = "bench";
    r.m_Program = "test";
    r.m_ProgramVersion = "1";
    return r;
}

} // namespace

TEST(RunLogFile, AppendsWholeLinesAndNeverRewrites)
{
    qdtest::ScratchFolder dir("qd-runlog");
    ASSERT_TRUE(dir.Made());
    const std::string log = (dir.Path() / "units.log").string();
    const std::string one = qd::FormatRunRecord(Record(1, 1));
    const std::string two = qd::FormatRunRecord(Record(1, 2));

    ASSERT_TRUE(qd::AppendRunLogLine(log, one).Ok());
    ASSERT_TRUE(qd::AppendRunLogLine(log, two).Ok());
    EXPECT_EQ(Slurp(log), one + two);

    // A line cut short by a crash is closed first: it stays torn, the new
    // record stays whole.
    Put(log, one + two.substr(0, 50));
    ASSERT_TRUE(qd::AppendRunLogLine(log, two).Ok());
    EXPECT_EQ(Slurp(log), one + two.substr(0, 50) + "\n" + two);
    const qd::RunLogContent read = qd::ParseRunLog(Slurp(log));
    // The first record and the one appended after the cut are whole; the 50 bytes between them are
    // the one damaged line.
    EXPECT_EQ(read.m_Records.size(), 2u);
    EXPECT_EQ(read.m_Damaged.size(), 1u);

    std::string text;
    ASSERT_TRUE(qd::ReadRunLogText(log, &text));
    EXPECT_EQ(text, Slurp(log));
}

TEST(RunLogFile, RefusesWhatIsNotARegularFileOfItsOwn)
{
    qdtest::ScratchFolder dir("qd-runlog");
    ASSERT_TRUE(dir.Made());
    const std::string target = (dir.Path() / "target").string();
    Put(target, "precious\n");
    const std::string symlink = (dir.Path() / "symlink.log").string();
    // The :: is needed: the local string of the same name hides the function.
    ASSERT_EQ(::symlink(target.c_str(), symlink.c_str()), 0);
    // Opening this with O_CREAT alone would follow the link and create the missing target, which
    // the lstat below looks for.
    const std::string dangling = (dir.Path() / "dangling.log").string();
    ASSERT_EQ(::symlink((dir.Path() / "nothing").c_str(), dangling.c_str()), 0);
    const std::string hardlink = (dir.Path() / "hardlink.log").string();
    // A hard link is a regular file to stat; what gives it away is its link count, now 2.
    ASSERT_EQ(::link(target.c_str(), hardlink.c_str()), 0);
    const std::string fifo = (dir.Path() / "fifo.log").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = (dir.Path() / "folder.log").string();
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);

    const std::pair<std::string, qd::RunLogStatus> CASES[] = {
        {symlink, qd::RunLogStatus::Link},
        {dangling, qd::RunLogStatus::Link},
        {hardlink, qd::RunLogStatus::Link},
        {fifo, qd::RunLogStatus::NotRegular},
        {folder, qd::RunLogStatus::NotRegular},
        {(dir.Path() / "no-such-folder" / "x.log").string(), qd::RunLogStatus::SystemError},
    };
    for (const auto& [path, status] : CASES) {
        SCOPED_TRACE(path);
        const qd::RunLogWriteResult r = qd::AppendRunLogLine(path, "{}\n");
        EXPECT_EQ(r.m_Status, status);
        EXPECT_FALSE(r.Reason().empty());
    }
    // The symbolic link and the hard link both lead to this file, so a write through either would
    // show here.
    EXPECT_EQ(Slurp(target), "precious\n");
    struct stat st {};
    EXPECT_NE(::lstat((dir.Path() / "nothing").c_str(), &st), 0) << "a link to nothing made a file";

    std::string text;
    EXPECT_FALSE(qd::ReadRunLogText(fifo, &text)); // returns at once rather than waiting for a writer
}

TEST(RunLogFile, ALockHeldTooLongEndsTheWait)
{
    qdtest::ScratchFolder dir("qd-runlog");
    ASSERT_TRUE(dir.Made());
    const std::string log = (dir.Path() / "units.log").string();
    ASSERT_TRUE(qd::AppendRunLogLine(log, "{}\n").Ok());
    // flock belongs to the open file, not to the process, so this second descriptor blocks the
    // append even though both are in one process.
    const int holder = ::open(log.c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    EXPECT_EQ(qd::AppendRunLogLine(log, "{\"x\":1}\n", 30).m_Status, qd::RunLogStatus::LockTimedOut);
    ::close(holder);
    // Closing the only descriptor of the holder released its lock. The line that timed out must
    // have left nothing behind: the log below holds it once, from this second try.
    EXPECT_TRUE(qd::AppendRunLogLine(log, "{\"x\":1}\n", 30).Ok());
    EXPECT_EQ(Slurp(log), "{}\n{\"x\":1}\n");
}

// Three processes append to one log at once: every line arrives whole, none
// is lost, each writer's lines in its own order.
TEST(RunLogFile, SeveralProcessesShareOneLog)
{
    qdtest::ScratchFolder dir("qd-runlog");
    ASSERT_TRUE(dir.Made());
    const std::string log = (dir.Path() / "units.log").string();
    // Must stay below 11: the check below takes the writer from the last character of the port, a
    // single digit.
    constexpr int WRITERS = 3;
    constexpr int RECORDS = 200;
    std::vector<pid_t> children;
    for (int w = 0; w < WRITERS; ++w) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child leaves by _exit, so it neither returns into the test runner nor flushes output
        // buffers copied from the parent. Its exit status is the only thing it reports.
        if (pid == 0) {
            int failures = 0;
            for (int n = 1; n <= RECORDS; ++n)
                failures += !qd::AppendRunLogLine(log, qd::FormatRunRecord(Record(w, n))).Ok();
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    // All writers must have ended before the log is read, or the count below could miss records
    // still on their way.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const qd::RunLogContent read = qd::ParseRunLog(Slurp(log));
    EXPECT_TRUE(read.m_Damaged.empty());
    EXPECT_FALSE(read.m_TornLastLine);
    ASSERT_EQ(read.m_Records.size(), size_t{WRITERS * RECORDS});
    // The last unit seen from each writer; 0 fits because the units start at 1.
    std::vector<int64_t> last(WRITERS, 0);
    for (const qd::RunRecord& r : read.m_Records) {
        const int w = r.m_Port.back() - '0';
        ASSERT_TRUE(w >= 0 && w < WRITERS);
        // Lines of different writers may mix freely, but each writer's units must go up by one.
        // Together with the total of 600 this rules out a lost, doubled or reordered record.
        EXPECT_EQ(r.m_Unit, last[w] + 1);
        last[w] = r.m_Unit;
        EXPECT_EQ(r, Record(w, static_cast<int>(r.m_Unit)));
    }
}

TEST(RunLogPlace, TheLogLivesInTheUsersDataFolder)
{
    // The values are copied because setenv may invalidate what getenv returned. After that the
    // pointers serve only to tell an unset variable from an empty one.
    const char* savedXdg = std::getenv("XDG_DATA_HOME");
    const std::string keptXdg = savedXdg ? savedXdg : "";
    const char* savedHome = std::getenv("HOME");
    const std::string keptHome = savedHome ? savedHome : "";

    ::setenv("XDG_DATA_HOME", "/data/me", 1);
    EXPECT_EQ(qd::DefaultRunLogPath("Brinmark Systems", "Qd"), "/data/me/Brinmark Systems/Qd/units.log");
    ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
    ::setenv("HOME", "/home/me", 1);
    // A relative XDG_DATA_HOME is passed over, and the path falls back to .local/share under HOME.
    EXPECT_EQ(qd::DefaultRunLogPath("Brinmark Systems", "Qd"), "/home/me/.local/share/Brinmark Systems/Qd/units.log");
    // A slash in a name would add a folder level, so the answer is an empty path.
    EXPECT_EQ(qd::DefaultRunLogPath("a/b", "Qd"), "");

    // A variable that was unset is unset again, not left empty, so later tests in this process see
    // the environment as it was.
    if (savedXdg)
        ::setenv("XDG_DATA_HOME", keptXdg.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
    if (savedHome)
        ::setenv("HOME", keptHome.c_str(), 1);
    else
        ::unsetenv("HOME");
    EXPECT_FALSE(qd::HostName().empty());
}

// A disk that fills up half way through a record (here: a file size limit
// in a child process): the half record is taken back, the log stays whole,
// and the next record, once there is room, follows the earlier ones.
TEST(RunLogFile, ARecordThatCannotBeWrittenWholeIsTakenBack)
{
    qdtest::ScratchFolder dir("qd-runlog");
    ASSERT_TRUE(dir.Made());
    const std::string log = (dir.Path() / "units.log").string();
    const std::string one = qd::FormatRunRecord(Record(1, 1));
    const std::string two = qd::FormatRunRecord(Record(1, 2));
    ASSERT_TRUE(qd::AppendRunLogLine(log, one).Ok());
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The default action of SIGXFSZ would kill the child; ignored, it lets the write fail with
        // EFBIG.
        std::signal(SIGXFSZ, SIG_IGN);
        // The log already holds one.size() bytes, so 448 more fit, while the message of the second
        // record alone is 4000. The hard limit drops too, which an ordinary user cannot undo; in a
        // child it ends with the process.
        const rlimit limit{static_cast<rlim_t>(one.size() + 448), static_cast<rlim_t>(one.size() + 448)};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const qd::RunLogWriteResult r = qd::AppendRunLogLine(log, two);
        ::_exit(r.m_Status == qd::RunLogStatus::SystemError && r.m_SystemError == EFBIG ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write did not fail as a full disk does";
    EXPECT_EQ(Slurp(log), one) << "a half record stayed";
    ASSERT_TRUE(qd::AppendRunLogLine(log, two).Ok());
    const qd::RunLogContent read = qd::ParseRunLog(Slurp(log));
    EXPECT_TRUE(read.m_Damaged.empty());
    EXPECT_FALSE(read.m_TornLastLine);
    EXPECT_EQ(read.m_Records.size(), 2u);
}

// A lock another program holds: a stop request (Ctrl-C, SIGTERM) ends the
// wait at once, and the writer thread never holds up the one who posts.
TEST(RunLogFile, AHeldLockHoldsNoPosterAndAStopEndsTheWait)
{
    qdtest::ScratchFolder dir("qd-runlog");
    ASSERT_TRUE(dir.Made());
    const std::string log = (dir.Path() / "units.log").string();
    ASSERT_TRUE(qd::AppendRunLogLine(log, "{}\n").Ok());
    const int holder = ::open(log.c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    // Atomic because the other thread sets it while the append polls it from this one.
    std::atomic<bool> stop{false};
    std::thread ctrlC([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop = true;
    });
    auto start = std::chrono::steady_clock::now();
    // The lock is never released during this call, so only the stop request can end it this early;
    // running out of time would give LockTimedOut.
    EXPECT_EQ(qd::AppendRunLogLine(log, "{\"x\":1}\n", 60000, [&stop] { return stop.load(); }).m_Status,
              qd::RunLogStatus::Stopped);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ctrlC.join();

    std::vector<qd::RunLogStatus> told;
    std::mutex toldMutex;
    // Runs for each posted line with its result, possibly while the test thread looks at the list,
    // hence the mutex.
    auto note = [&](const qd::RunLogWriteResult& r) {
        std::lock_guard<std::mutex> lock(toldMutex);
        told.push_back(r.m_Status);
    };
    {
        // Posting returns at once however long the lock is held; what waits
        // behind it goes in one write once it is free.
        qd::RunLogWriter writer(log, {}, 60000);
        start = std::chrono::steady_clock::now();
        for (int i = 0; i < 3; ++i)
            writer.Post("{\"n\":" + std::to_string(i) + "}\n", note);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        {
            std::lock_guard<std::mutex> lock(toldMutex);
            EXPECT_TRUE(told.empty());
        }
        ::flock(holder, LOCK_UN);
        // Waits for the posted lines to be dealt with, so the list can be read below without the
        // mutex.
        writer.Finish();
    }
    EXPECT_EQ(told, std::vector<qd::RunLogStatus>(3, qd::RunLogStatus::Ok));
    EXPECT_EQ(Slurp(log), "{}\n{\"n\":0}\n{\"n\":1}\n{\"n\":2}\n");

    // Stopped while the lock is held: the line is given up at once.
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    told.clear();
    qd::RunLogWriter writer(log, {}, 60000);
    writer.Post("{\"late\":1}\n", note);
    // Gives the writer time to take up the line and start waiting for the lock, so that Stop has a
    // wait to interrupt.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    start = std::chrono::steady_clock::now();
    // Stop has to come before Finish: the lock is still held here, and Finish on its own is for
    // lines that are still to be written.
    writer.Stop();
    writer.Finish();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // A line given up is reported to its poster too, once.
    EXPECT_EQ(told, std::vector<qd::RunLogStatus>{qd::RunLogStatus::Stopped});
    ::close(holder);
    EXPECT_EQ(Slurp(log), "{}\n{\"n\":0}\n{\"n\":1}\n{\"n\":2}\n");
}

// As the settings file: a log its owner made read-only, and another user's
// log in a sticky folder, are left as they are, by root too.
TEST(RunLogFile, AReadOnlyLogAndAForeignLogInAStickyFolderAreLeftAlone)
{
    qdtest::ScratchFolder dir("qd-runlog");
    ASSERT_TRUE(dir.Made());
    const std::string readOnly = (dir.Path() / "read-only.log").string();
    Put(readOnly, "{}\n");
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
    const qd::RunLogWriteResult r = qd::AppendRunLogLine(readOnly, "{\"x\":1}\n");
    // Anyone but root is refused by the system already.
    EXPECT_EQ(r.m_Status, ::geteuid() == 0 ? qd::RunLogStatus::ReadOnly : qd::RunLogStatus::SystemError);
    EXPECT_EQ(Slurp(readOnly), "{}\n");

    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's file needs root to be made";
    const std::string shared = (dir.Path() / "shared").string();
    ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
    // mkdir's mode is reduced by the umask (0777 becomes 0755 under 022), so chmod sets the open
    // permissions and the sticky bit exactly.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string foreign = shared + "/units.log";
    Put(foreign, "{}\n");
    // From here on the test runs as root, whom permission bits do not stop, so the refusal has to
    // come from the check of the owner.
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    const qd::RunLogWriteResult f = qd::AppendRunLogLine(foreign, "{\"x\":1}\n");
    EXPECT_EQ(f.m_Status, qd::RunLogStatus::NotOurs);
    EXPECT_EQ(f.Reason(), "it belongs to another user in a shared folder");
    EXPECT_EQ(Slurp(foreign), "{}\n");
    // One's own log in the same folder is appended to.
    const std::string own = shared + "/own.log";
    EXPECT_TRUE(qd::AppendRunLogLine(own, "{}\n").Ok());
}
