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
// first, so that it cannot swallow the next record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qd {

enum class RunLogStatus {
    Ok,
    NotRegular,   // a folder, a FIFO, a device: left alone
    Link,         // a symbolic link, or a file with more than one name
    LockTimedOut, // another process held the lock for the whole wait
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

// Appends `line` (one whole record, ending in a line feed) to the log at
// `path`. Waits at most lockWaitMs for the lock.
RunLogWriteResult AppendRunLogLine(const std::string& path, std::string_view line, uint32_t lockWaitMs = 5000);

// The system's text for an error code given by the functions here (errno on
// POSIX, GetLastError on Windows).
std::string RunLogSystemErrorText(int error);

// The whole log as text; false (errno or GetLastError in *error) when it
// cannot be opened or read, or is not a regular file.
bool ReadRunLogText(const std::string& path, std::string* text, int* error = nullptr);

} // namespace qd
