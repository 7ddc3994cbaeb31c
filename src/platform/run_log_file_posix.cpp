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

enum class Lock { Taken, TimedOut, Stopped, Failed };

// Tries for the lock every millisecond, and looks at the stop request as often.
Lock WaitForLock(int fd, uint32_t waitMs, const std::function<bool()>& stop)
{
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return Lock::Taken;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return Lock::Failed;
        if (stop && stop())
            return Lock::Stopped;
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const long long elapsed = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsed >= waitMs)
            return Lock::TimedOut;
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
}

// Another user's file in a sticky folder (/tmp): anyone may have put it
// there for root to write into. The folder owner's own files are fine.
bool ForeignFileInStickyFolder(const std::string& path, const struct stat& file)
{
    if (file.st_uid == ::geteuid())
        return false;
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat f {};
    if (::stat(folder.c_str(), &f) != 0)
        return true; // cannot tell: left alone
    return (f.st_mode & S_ISVTX) && file.st_uid != f.st_uid;
}

} // namespace

// (std::strerror shares one buffer between threads; this does not.)
std::string RunLogSystemErrorText(int error) { return std::generic_category().message(error); }

RunLogWriteResult AppendRunLogLine(const std::string& path, std::string_view line, uint32_t lockWaitMs,
                                   const std::function<bool()>& stop)
{
    // O_NONBLOCK: a FIFO at the name neither blocks the open nor gets written.
    Descriptor fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                         0644));
    if (fd.Get() < 0) {
        if (errno == ELOOP)
            return Failed(RunLogStatus::Link);
        if (errno == ENXIO || errno == EISDIR)
            return Failed(RunLogStatus::NotRegular);
        return Failed(RunLogStatus::SystemError, errno);
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0)
        return Failed(RunLogStatus::SystemError, errno);
    if (!S_ISREG(st.st_mode))
        return Failed(RunLogStatus::NotRegular);
    if (st.st_nlink != 1)
        return Failed(RunLogStatus::Link);
    // As the settings file: a file its owner made read-only stays so, by
    // root too (who could open it for writing).
    if ((st.st_mode & S_IWUSR) == 0)
        return Failed(RunLogStatus::ReadOnly);
    if (ForeignFileInStickyFolder(path, st))
        return Failed(RunLogStatus::NotOurs);
    switch (WaitForLock(fd.Get(), lockWaitMs, stop)) {
    case Lock::Taken: break;
    case Lock::TimedOut: return Failed(RunLogStatus::LockTimedOut);
    case Lock::Stopped: return Failed(RunLogStatus::Stopped);
    case Lock::Failed: return Failed(RunLogStatus::SystemError, errno);
    }

    // Under the lock: the end of the file is ours until we write.
    std::string out;
    if (::fstat(fd.Get(), &st) != 0)
        return Failed(RunLogStatus::SystemError, errno);
    if (st.st_size > 0) {
        // A second descriptor to read the last byte: ours is write-only.
        Descriptor reader(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        struct stat rst {};
        char last = '\n';
        if (reader.Get() >= 0 && ::fstat(reader.Get(), &rst) == 0 && rst.st_ino == st.st_ino && rst.st_dev == st.st_dev &&
            ::pread(reader.Get(), &last, 1, st.st_size - 1) == 1 && last != '\n')
            out.push_back('\n');
    }
    out.append(line);
    // What cannot be written whole is taken back, so that no half record
    // stays to be closed by the next append (a full disk, a size limit).
    const off_t begin = st.st_size;
    auto takeBack = [&](int error) {
        while (::ftruncate(fd.Get(), begin) != 0 && errno == EINTR) {
        }
        ::fsync(fd.Get());
        return Failed(RunLogStatus::SystemError, error);
    };
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t written = ::write(fd.Get(), out.data() + done, out.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return takeBack(errno);
        if (written == 0)
            return takeBack(ENOSPC);
        done += static_cast<size_t>(written);
    }
    if (::fsync(fd.Get()) != 0)
        return takeBack(errno);
    return {};
}

} // namespace qd
