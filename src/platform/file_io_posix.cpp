#include "platform/file_io.h"

#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qd {

namespace {

int Fd(intptr_t handle)
{
    return static_cast<int>(handle);
}

// Regular files ignore O_NONBLOCK, but clear it anyway so later reads and
// writes behave as usual.
void ClearNonBlocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// Opens path with the given flags (O_NONBLOCK added, so a FIFO planted at
// the name never waits) and accepts only a regular file. Returns the
// descriptor, or -1 with *error set; *st receives the file's status.
int OpenRegular(const std::string& path, int flags, mode_t mode, struct stat* st, int* error)
{
    const int fd = open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    if (fstat(fd, st) != 0) {
        *error = errno;
        close(fd);
        return -1;
    }
    if (!S_ISREG(st->st_mode)) {
        // A directory, a FIFO or a device: nothing the image belongs in, and
        // reading could fail, wait forever or never end.
        *error = S_ISDIR(st->st_mode) ? EISDIR : NOT_REGULAR_FILE_ERROR;
        close(fd);
        return -1;
    }
    return fd;
}

// A file size limit (ulimit -f) must fail a write like a full disk does,
// with EFBIG, instead of killing the program by SIGXFSZ with the port open
// and a partial image left behind. A handler someone installed is kept.
void FailWritesBeyondTheSizeLimit()
{
    struct sigaction current {};
    if (sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGXFSZ, &ignore, nullptr);
    }
}

} // namespace

PrivateFileWriter::~PrivateFileWriter()
{
    Close();
}

bool PrivateFileWriter::Create(const std::string& path)
{
    Close();
    m_Error = 0;
    FailWritesBeyondTheSizeLimit();
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            m_Error = ELOOP;
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            m_Error = S_ISDIR(st.st_mode) ? EISDIR : NOT_REGULAR_FILE_ERROR;
            return false;
        }
        if (st.st_uid != geteuid()) {
            m_Error = EPERM;
            return false;
        }
        // Only the name goes: a hard link planted here keeps its content.
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            m_Error = errno;
            return false;
        }
    }
    // Exclusive: whatever appeared at the name since is not ours.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        m_Error = errno;
        return false;
    }
    m_Handle = fd;
    return true;
}

bool PrivateFileWriter::Write(const uint8_t* data, size_t size)
{
    if (m_Handle < 0) {
        m_Error = EBADF;
        return false;
    }
    while (size > 0) {
        const ssize_t n = write(Fd(m_Handle), data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            m_Error = errno;
            return false;
        }
        if (n == 0) {
            m_Error = ENOSPC;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool PrivateFileWriter::Close()
{
    if (m_Handle < 0)
        return true;
    const int fd = Fd(m_Handle);
    m_Handle = -1;
    if (close(fd) != 0 && errno != EINTR) {
        m_Error = errno;
        return false;
    }
    return true;
}

FileReader::~FileReader()
{
    Close();
}

bool FileReader::Open(const std::string& path)
{
    Close();
    m_Error = 0;
    struct stat st {};
    const int fd = OpenRegular(path, O_RDONLY, 0, &st, &m_Error);
    if (fd < 0)
        return false;
    ClearNonBlocking(fd);
    m_Handle = fd;
    return true;
}

long long FileReader::Read(char* buffer, size_t capacity)
{
    if (m_Handle < 0) {
        m_Error = EBADF;
        return -1;
    }
    for (;;) {
        const ssize_t n = read(Fd(m_Handle), buffer, capacity);
        if (n >= 0)
            return n;
        if (errno != EINTR) {
            m_Error = errno;
            return -1;
        }
    }
}

bool FileReader::IsFileAt(const std::string& path) const
{
    struct stat open {};
    struct stat named {};
    return m_Handle >= 0 && fstat(Fd(m_Handle), &open) == 0 && stat(path.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

namespace {

// The folder's real path and the name in it; empty when the folder is not there.
std::string FinalPath(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    char* real = realpath(folder.c_str(), nullptr);
    if (!real)
        return std::string();
    std::string out = real;
    std::free(real);
    if (name.empty() || name == "." || name == "..")
        return std::string(); // a folder, not a file's name
    return (out == "/" ? "" : out) + "/" + name;
}

} // namespace

bool NameOneFile(const std::string& a, const std::string& b)
{
    struct stat sa {};
    struct stat sb {};
    const bool hasA = stat(a.c_str(), &sa) == 0;
    const bool hasB = stat(b.c_str(), &sb) == 0;
    if (hasA && hasB)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    if (hasA != hasB)
        return false;
    const std::string fa = FinalPath(a);
    return !fa.empty() && fa == FinalPath(b);
}

void FileReader::Close()
{
    if (m_Handle >= 0)
        close(Fd(m_Handle));
    m_Handle = -1;
}

std::vector<std::string> FileNamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    return names;
}

void RemoveFileQuietly(const std::string& path)
{
    struct stat st {};
    // Only what the image can be: a file, or a link left at its name.
    if (lstat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
        return;
    unlink(path.c_str());
}

} // namespace qd
