#include "platform/safe_file.h"

#include "platform/system_random.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <system_error>

namespace qd {

namespace {

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Creates the folder and any missing parents, each private to the user.
bool MakeFolders(const std::string& folder)
{
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return true;
        errno = ENOTDIR;
        return false;
    }
    const std::string parent = FolderOf(folder);
    if (parent != folder && !MakeFolders(parent))
        return false;
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

const char* KindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

SafeWriteResult Fail(SafeWriteStatus status, int error = 0)
{
    SafeWriteResult r;
    r.m_Status = status;
    r.m_SystemError = error;
    return r;
}

SafeWriteResult FailSystem()
{
    return Fail(SafeWriteStatus::SystemError, errno ? errno : EIO);
}

// A fresh name nobody can guess beforehand, hidden beside the target.
std::string TemporaryName(const std::string& target)
{
    static const char DIGITS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[10];
    if (!SystemRandomBytes(random, sizeof random)) {
        // Only the exclusive create matters for safety; the randomness
        // keeps a planted name from blocking every try.
        // (Not std::rand, which threads share: a counter of the process's
        // own stirred with the time.)
        static std::atomic<uint64_t> s_Count{0};
        uint64_t x = static_cast<uint64_t>(::time(nullptr)) * 0x9E3779B97F4A7C15ull ^
                     (s_Count.fetch_add(1) + 1) * 0xBF58476D1CE4E5B9ull ^ static_cast<uint64_t>(::getpid());
        for (unsigned char& c : random) {
            x ^= x >> 31;
            x *= 0x94D049BB133111EBull;
            c = static_cast<unsigned char>(x >> 56);
        }
    }
    std::string name = FolderOf(target) + "/." + NameOf(target) + ".";
    for (unsigned char c : random)
        name.push_back(DIGITS[c % (sizeof DIGITS - 1)]);
    return name + ".part";
}

bool WriteAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The rule of the kernel's protected_symlinks, kept whatever the system's
// setting: in a sticky folder that everyone may write (/tmp), a link is
// followed only when it belongs to the writer or to the folder's owner.
// Anyone else may have planted it there to have root write through it.
bool IsForeignLinkInSharedFolder(const std::string& path, const struct stat& link)
{
    struct stat folder {};
    if (::stat(FolderOf(path).c_str(), &folder) != 0)
        return true; // cannot tell: not followed
    const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
    return shared && link.st_uid != ::geteuid() && link.st_uid != folder.st_uid;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

std::string SafeWriteResult::Reason() const
{
    switch (m_Status) {
    case SafeWriteStatus::Ok:
        return std::string();
    case SafeWriteStatus::NotRegular:
        return "it is " + (m_Kind.empty() ? std::string("something") : m_Kind) + ", not a regular file";
    case SafeWriteStatus::LinkRefused:
        return "it is a symbolic link";
    case SafeWriteStatus::DanglingLink:
        return "it is a symbolic link to nothing";
    case SafeWriteStatus::ForeignLink:
        return "it is a symbolic link of another user in a shared folder";
    case SafeWriteStatus::NotOurs:
        return "it belongs to another user";
    case SafeWriteStatus::Changed:
        return "it was changed while being written";
    case SafeWriteStatus::SystemError:
        // Not strerror: its buffer is shared between threads.
        return std::generic_category().message(m_SystemError);
    }
    return std::string();
}

SafeWriteResult WriteFileSafely(const std::string& path, const void* data, size_t size, const SafeWriteOptions& options)
{
    if (path.empty())
        return Fail(SafeWriteStatus::SystemError, ENOENT);
    std::string target = path;
    struct stat before {};
    bool exists = false;
    if (::lstat(path.c_str(), &before) == 0) {
        if (S_ISLNK(before.st_mode)) {
            if (!options.m_FollowLink)
                return Fail(SafeWriteStatus::LinkRefused);
            if (IsForeignLinkInSharedFolder(path, before))
                return Fail(SafeWriteStatus::ForeignLink);
            char real[PATH_MAX];
            if (!::realpath(path.c_str(), real)) {
                if (errno == ENOENT)
                    return Fail(SafeWriteStatus::DanglingLink);
                return FailSystem();
            }
            target = real;
            if (::lstat(target.c_str(), &before) != 0)
                return errno == ENOENT ? Fail(SafeWriteStatus::DanglingLink) : FailSystem();
        }
        if (!S_ISREG(before.st_mode)) {
            SafeWriteResult r = Fail(SafeWriteStatus::NotRegular);
            r.m_Kind = KindOf(before.st_mode);
            return r;
        }
        if (before.st_uid != ::geteuid() && ::geteuid() != 0)
            return Fail(SafeWriteStatus::NotOurs);
        exists = true;
    } else if (errno != ENOENT) {
        return FailSystem();
    }

    const std::string folder = FolderOf(target);
    if (options.m_CreateFolders && !MakeFolders(folder))
        return FailSystem();

    std::string temp;
    int fd = -1;
    const mode_t mode = exists ? 0600 : static_cast<mode_t>(options.m_NewFileMode & 0777);
    for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
        temp = TemporaryName(target);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST)
            return FailSystem();
    }
    if (fd < 0)
        return FailSystem();

    bool ok = WriteAll(fd, static_cast<const uint8_t*>(data), size);
    if (ok && exists) {
        // The file keeps what it was: its owner first (root only; a chown
        // clears set-id bits), then its mode.
        if ((before.st_uid != ::geteuid() || before.st_gid != ::getegid()) &&
            ::fchown(fd, before.st_uid, before.st_gid) != 0 && before.st_uid != ::geteuid())
            ok = false;
        ok = ok && ::fchmod(fd, before.st_mode & 07777) == 0;
    }
    ok = ok && ::fsync(fd) == 0;
    int error = ok ? 0 : (errno ? errno : EIO);
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return Fail(SafeWriteStatus::SystemError, error);
    }

    // Something put at the name meanwhile is not replaced either.
    struct stat now {};
    const bool stillThere = ::lstat(target.c_str(), &now) == 0;
    if (stillThere != exists || (exists && !(S_ISREG(now.st_mode) && SameFile(now, before)))) {
        ::unlink(temp.c_str());
        return Fail(SafeWriteStatus::Changed);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int e = errno;
        ::unlink(temp.c_str());
        return Fail(SafeWriteStatus::SystemError, e);
    }
    // The rename itself must reach the disk too.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return SafeWriteResult();
}

} // namespace qd
