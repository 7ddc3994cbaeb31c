#include "platform/file_io.h"

#include <cerrno>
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
        *error = S_ISDIR(st->st_mode) ? EISDIR : EINVAL;
        close(fd);
        return -1;
    }
    return fd;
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
    struct stat st {};
    const int fd = OpenRegular(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600, &st, &m_Error);
    if (fd < 0)
        return false;
    // An existing file keeps its mode through O_TRUNC; make it private too.
    // This fails on a file of another user, which is refused.
    if ((st.st_mode & 0777) != 0600 && fchmod(fd, 0600) != 0) {
        m_Error = errno;
        close(fd);
        return false;
    }
    ClearNonBlocking(fd);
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

void FileReader::Close()
{
    if (m_Handle >= 0)
        close(Fd(m_Handle));
    m_Handle = -1;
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
