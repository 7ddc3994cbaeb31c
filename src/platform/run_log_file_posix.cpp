/*
 * Appends one record to the run log with POSIX calls. AppendRunLogLine opens the file, checks what
 * it really opened, waits for the flock, then looks at the last byte, writes and syncs. The order
 * matters: the last byte means something only while the lock keeps other cooperating writers out.
 * Every return path closes the descriptor, which also releases the lock.
 */
#include "platform/run_log_file.h"

#include <cerrno>
#include <system_error>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qd {

namespace {

RunLogWriteResult Failed(RunLogStatus status, int error = 0) { return {status, error}; }

// Owns the descriptor and closes it once; a copy would close the same number a second time.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_Fd(fd) {}
    ~Descriptor()
    {
        if (m_Fd >= 0)
            ::close(m_Fd);
    }
    int Get() const { return m_Fd; }

private:
    int m_Fd;
};

// Polls about once a millisecond, because a blocking flock has no time limit. On failure errno
// tells the caller why: EWOULDBLOCK means the time ran out.
bool WaitForLock(int fd, uint32_t waitMs)
{
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        // The nanosecond part may be negative: from 1.9 s to 2.1 s is 1000 - 800 = 200 ms.
        const long long elapsed = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsed >= waitMs) {
            // The last attempt may have ended with EINTR, which the caller would take for a system
            // error.
            errno = EWOULDBLOCK;
            return false;
        }
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
}

} // namespace

// (std::strerror shares one buffer between threads; this does not.)
std::string RunLogSystemErrorText(int error) { return std::generic_category().message(error); }

RunLogWriteResult AppendRunLogLine(const std::string& path, std::string_view line, uint32_t lockWaitMs)
{
    // O_NONBLOCK: a FIFO at the name neither blocks the open nor gets written.
    Descriptor fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                         0644));
    if (fd.Get() < 0) {
        // With O_NOFOLLOW, a symbolic link as the last path component fails with ELOOP.
        if (errno == ELOOP)
            return Failed(RunLogStatus::Link);
        // ENXIO is a FIFO that nobody is reading; EISDIR is a folder.
        if (errno == ENXIO || errno == EISDIR)
            return Failed(RunLogStatus::NotRegular);
        return Failed(RunLogStatus::SystemError, errno);
    }
    struct stat st {};
    // Asking the descriptor, not the path, ensures the checks apply to the very file that will be
    // written.
    if (::fstat(fd.Get(), &st) != 0)
        return Failed(RunLogStatus::SystemError, errno);
    if (!S_ISREG(st.st_mode))
        return Failed(RunLogStatus::NotRegular);
    if (st.st_nlink != 1)
        return Failed(RunLogStatus::Link);
    if (!WaitForLock(fd.Get(), lockWaitMs))
        return errno == EWOULDBLOCK ? Failed(RunLogStatus::LockTimedOut) : Failed(RunLogStatus::SystemError, errno);

    // Under the lock: the end of the file is ours until we write.
    std::string out;
    // Taken again because another writer may have appended while we waited for the lock.
    if (::fstat(fd.Get(), &st) != 0)
        return Failed(RunLogStatus::SystemError, errno);
    if (st.st_size > 0) {
        // A second descriptor to read the last byte: ours is write-only.
        Descriptor reader(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        struct stat rst {};
        char last = '\n';
        // The path may lead to a different file by now, so its byte counts only if device and
        // inode match. If anything here fails, last stays '\n' or is ignored and no line feed is
        // added.
        if (reader.Get() >= 0 && ::fstat(reader.Get(), &rst) == 0 && rst.st_ino == st.st_ino && rst.st_dev == st.st_dev &&
            ::pread(reader.Get(), &last, 1, st.st_size - 1) == 1 && last != '\n')
            out.push_back('\n');
    }
    out.append(line);
    ssize_t written;
    do
        written = ::write(fd.Get(), out.data(), out.size());
    while (written < 0 && errno == EINTR);
    if (written < 0)
        return Failed(RunLogStatus::SystemError, errno);
    // A short write sets no errno, so it is reported as a full disk.
    if (static_cast<size_t>(written) != out.size())
        return Failed(RunLogStatus::SystemError, ENOSPC);
    if (::fsync(fd.Get()) != 0)
        return Failed(RunLogStatus::SystemError, errno);
    return {};
}

} // namespace qd
