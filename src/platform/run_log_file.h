// Appending to the run log and reading it back. One implementation per
// platform (run_log_file_posix.cpp, run_log_file_win32.cpp).
//
// A log is only ever appended to: opened for appending and created when
// absent, never truncated, never rewritten, never written through a link
// (symbolic, or a second hard link to a file elsewhere) and never anything
// but a regular file. Each record goes out under an exclusive lock on the
// file (flock; LockFileEx on a byte far beyond the end, so that readers are
// not held up), in one write, and reaches the disk (fsync;
// FlushFileBuffers) before the call returns, so several processes on one
// machine may share a log and a power cut costs at most the line being
// written. A line cut short by an earlier crash is closed with a line feed
// first, so that it cannot swallow the next record. A write that fails half
// way (a full disk, a file size limit) is taken back: the file is cut back to
// where the write began, so no half record stays.
//
// A file its owner made read-only is left alone, by root too, as the
// settings file is; so is another user's file in a sticky folder (/tmp),
// unless it is the folder owner's.
//
// RunLogWriter writes records off the callers' threads: a port never waits
// for the log's lock, and the wait itself ends at once on a stop request.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace qd {

enum class RunLogStatus {
    Ok,
    NotRegular,   // a folder, a FIFO, a device: left alone
    Link,         // a symbolic link, or a file with more than one name
    LockTimedOut, // another process held the lock for the whole wait
    Stopped,      // the wait for the lock was ended by a stop request (Ctrl-C, SIGTERM)
    ReadOnly,     // its owner made it read-only: left alone
    NotOurs,      // another user's file in a sticky folder: left alone
    SystemError,  // opening, writing or syncing failed (no such folder, no access, a full disk)
};

struct RunLogWriteResult {
    RunLogStatus m_Status = RunLogStatus::Ok;
    int m_SystemError = 0; // errno or GetLastError where one applies
    bool Ok() const { return m_Status == RunLogStatus::Ok; }
    // Why the record was not written, as a clause for a message
    // ("it is a symbolic link or has another name"); empty on success.
    std::string Reason() const;
};

inline constexpr uint32_t RUN_LOG_LOCK_WAIT_MS = 5000;

// Appends `line` (one or more whole records, each ending in a line feed) to
// the log at `path`, in one write. Waits at most lockWaitMs for the lock,
// and not at all once `stop` (may be empty) says so.
RunLogWriteResult AppendRunLogLine(const std::string& path, std::string_view line,
                                   uint32_t lockWaitMs = RUN_LOG_LOCK_WAIT_MS, const std::function<bool()>& stop = {});

// One log's writer: a thread of its own appends the lines posted, in their
// order, those waiting together in one write under one lock. Each line's
// `done` (may be empty) is told on that thread how its write went.
class RunLogWriter {
public:
    using Done = std::function<void(const RunLogWriteResult&)>;
    // `stop` (may be empty) is asked while a write waits for the lock.
    RunLogWriter(std::string path, std::function<bool()> stop = {}, uint32_t lockWaitMs = RUN_LOG_LOCK_WAIT_MS);
    // Finishes.
    ~RunLogWriter();
    RunLogWriter(const RunLogWriter&) = delete;
    RunLogWriter& operator=(const RunLogWriter&) = delete;

    // Queues one record's line and returns at once; any thread. After
    // Finish the line is written on the caller's thread.
    void Post(std::string line, Done done = {});
    // From now on no write waits for the lock: lines it holds are given up
    // (RunLogStatus::Stopped). Any thread.
    void Stop();
    // Writes what was posted (one lock wait at most per batch, none after
    // Stop) and ends the thread. Later calls return at once.
    void Finish();
    const std::string& Path() const { return m_Path; }

private:
    struct Pending {
        std::string m_Line;
        Done m_Done;
    };
    void Loop();
    bool Stopping() const;
    void WriteBatch(std::deque<Pending>& batch);

    const std::string m_Path;
    const std::function<bool()> m_Stop;
    const uint32_t m_LockWaitMs;
    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::deque<Pending> m_Queue;
    bool m_Closing = false;
    bool m_Finished = false;
    bool m_Stopped = false;
    std::mutex m_FinishMutex; // one Finish at a time
    std::thread m_Thread;
};

// The system's text for an error code given by the functions here (errno on
// POSIX, GetLastError on Windows).
std::string RunLogSystemErrorText(int error);

// The whole log as text; false (errno or GetLastError in *error) when it
// cannot be opened or read, or is not a regular file.
bool ReadRunLogText(const std::string& path, std::string* text, int* error = nullptr);

} // namespace qd
