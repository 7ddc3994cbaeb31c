#include "pty_line.h"

#include "firmware/protocol.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace qd::simtool {

namespace {

std::string SystemError(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The default folder lives in a shared place: it must be ours, a real folder,
// and closed to others, or a planted link could redirect the port link.
bool EnsurePrivateFolder(const std::string& folder, std::string& error)
{
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = SystemError("cannot create " + folder);
        return false;
    }
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0) {
        error = SystemError("cannot look at " + folder);
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 0077) != 0) {
        error = folder + " is not a private folder of this user; give --link PATH";
        return false;
    }
    return true;
}

} // namespace

PtyLine::~PtyLine()
{
    RemoveLink();
    if (m_Watch >= 0)
        close(m_Watch);
    if (m_Slave >= 0)
        close(m_Slave);
    if (m_Master >= 0)
        close(m_Master);
}

bool PtyLine::Open(std::string& error)
{
    m_Master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_Master < 0) {
        error = SystemError("cannot open a pseudo-terminal");
        return false;
    }
    char name[PATH_MAX] = {};
    if (grantpt(m_Master) != 0 || unlockpt(m_Master) != 0 || ptsname_r(m_Master, name, sizeof name) != 0) {
        error = SystemError("cannot prepare the pseudo-terminal");
        return false;
    }
    m_SlavePath = name;
    m_Slave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_Slave < 0) {
        error = SystemError("cannot open " + m_SlavePath);
        return false;
    }
    // Raw until the host sets its own mode: no echo, no line editing, no
    // translation of 0x0D.
    termios t{};
    if (tcgetattr(m_Slave, &t) == 0) {
        cfmakeraw(&t);
        static_assert(proto::LINE_BAUD == 57600, "the pty starts at the line's rate");
        cfsetispeed(&t, B57600);
        cfsetospeed(&t, B57600);
        tcsetattr(m_Slave, TCSANOW, &t);
    }
    // Watching is a help, not a need: without it a port left exclusive by a
    // host that died stays so until qd-sim ends.
    m_Watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_Watch >= 0 && inotify_add_watch(m_Watch, name, IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
        close(m_Watch);
        m_Watch = -1;
    }
    return true;
}

bool PtyLine::MakeLink(const std::string& path, bool privateFolder, std::string& error)
{
    if (privateFolder && !EnsurePrivateFolder(FolderOf(path), error))
        return false;
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        error = path + " exists and is not a link; not replacing it";
        return false;
    }
    // Made beside it and renamed over it, so the link never points nowhere.
    const std::string temp = path + ".new." + std::to_string(getpid());
    unlink(temp.c_str());
    if (symlink(m_SlavePath.c_str(), temp.c_str()) != 0) {
        error = SystemError("cannot create the link " + path);
        return false;
    }
    if (rename(temp.c_str(), path.c_str()) != 0) {
        error = SystemError("cannot create the link " + path);
        unlink(temp.c_str());
        return false;
    }
    m_LinkPath = path;
    return true;
}

void PtyLine::RemoveLink()
{
    if (m_LinkPath.empty())
        return;
    char target[PATH_MAX] = {};
    const ssize_t n = readlink(m_LinkPath.c_str(), target, sizeof target - 1);
    // Another qd-sim may have taken the name over since.
    if (n > 0 && m_SlavePath == std::string(target, static_cast<size_t>(n)))
        unlink(m_LinkPath.c_str());
    m_LinkPath.clear();
}

size_t PtyLine::ReadHost(uint8_t* buffer, size_t max)
{
    if (m_Master < 0)
        return 0;
    for (;;) {
        const ssize_t r = read(m_Master, buffer, max);
        if (r > 0)
            return static_cast<size_t>(r);
        if (r < 0 && errno == EINTR)
            continue;
        return 0; // EAGAIN, or EIO which the open slave rules out
    }
}

size_t PtyLine::WriteHost(const uint8_t* data, size_t n)
{
    if (m_Master < 0 || n == 0)
        return 0;
    size_t done = 0;
    while (done < n) {
        const ssize_t r = write(m_Master, data + done, n - done);
        if (r > 0) {
            done += static_cast<size_t>(r);
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        break; // full: the caller drops the rest, as a line nobody reads would
    }
    return done;
}

size_t PtyLine::PendingForHost() const
{
    int n = 0;
    if (m_Slave < 0 || ioctl(m_Slave, FIONREAD, &n) != 0 || n < 0)
        return 0;
    return static_cast<size_t>(n);
}

PtyLine::HostActivity PtyLine::TakeHostActivity()
{
    HostActivity activity;
    if (m_Watch < 0)
        return activity;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t r = read(m_Watch, buffer, sizeof buffer);
        if (r <= 0)
            break;
        for (ssize_t at = 0; at < r;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            if (e->mask & IN_OPEN)
                ++activity.opened;
            if (e->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE))
                ++activity.closed;
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    return activity;
}

void PtyLine::ReleaseAfterHost()
{
    if (m_Slave < 0)
        return;
    ioctl(m_Slave, TIOCNXCL);
    tcflush(m_Slave, TCIFLUSH);
}

void PtyLine::Hangup()
{
    RemoveLink();
    if (m_Watch >= 0)
        close(m_Watch);
    if (m_Slave >= 0)
        close(m_Slave);
    if (m_Master >= 0)
        close(m_Master);
    m_Watch = m_Slave = m_Master = -1;
}

void PtyLine::StopTakingBytes()
{
    if (m_Slave >= 0)
        tcflow(m_Slave, TCOOFF);
}

} // namespace qd::simtool
