// What Linux can tell about a serial device that would not open: the
// processes that hold it (from /proc) and the group that may use it.
#include "serial/open_failure_hint.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

namespace qd {

namespace {

// The runs of a station ask from threads of their own, so only the reentrant
// forms of the user and group lookups are used: getpwuid and getgrgid hand
// back one buffer that every thread shares.
struct UserRecord {
    passwd entry{};
    std::vector<char> buffer;
};
bool LookUpUser(uid_t uid, UserRecord* out)
{
    passwd* found = nullptr;
    for (size_t size = 1024; size <= 1024 * 1024; size *= 4) {
        out->buffer.assign(size, '\0');
        const int rc = ::getpwuid_r(uid, &out->entry, out->buffer.data(), size, &found);
        if (rc != ERANGE)
            return rc == 0 && found;
    }
    return false;
}

struct GroupRecord {
    group entry{};
    std::vector<char> buffer;
};
bool LookUpGroup(gid_t gid, GroupRecord* out)
{
    group* found = nullptr;
    for (size_t size = 1024; size <= 1024 * 1024; size *= 4) {
        out->buffer.assign(size, '\0');
        const int rc = ::getgrgid_r(gid, &out->entry, out->buffer.data(), size, &found);
        if (rc != ERANGE)
            return rc == 0 && found;
    }
    return false;
}

// The group every Debian-like system gives serial ports.
constexpr const char* USUAL_SERIAL_GROUP = "dialout";

std::string RealPathOf(const std::string& path)
{
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

std::string ProcessName(const std::string& pid)
{
    const int fd = ::open(("/proc/" + pid + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "process " + pid;
    char buffer[64];
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    std::string name(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    while (!name.empty() && (name.back() == '\n' || name.back() == ' '))
        name.pop_back();
    return name.empty() ? "process " + pid : name + " (process " + pid + ")";
}

// The number of pseudo-terminal `real` ("/dev/pts/3": 3); -1 for any other device.
int PtyIndex(const std::string& real)
{
    constexpr const char* PTS = "/dev/pts/";
    const size_t n = std::strlen(PTS);
    if (real.size() <= n || real.compare(0, n, PTS) != 0 ||
        real.find_first_not_of("0123456789", n) != std::string::npos)
        return -1;
    return std::atoi(real.c_str() + n);
}

// True when descriptor `fd` of process `pid` is the master side of
// pseudo-terminal `index` (its fdinfo names the index).
bool IsMasterOf(const std::string& pid, const std::string& fd, int index)
{
    const int info = ::open(("/proc/" + pid + "/fdinfo/" + fd).c_str(), O_RDONLY | O_CLOEXEC);
    if (info < 0)
        return false;
    char buffer[512];
    const ssize_t n = ::read(info, buffer, sizeof buffer - 1);
    ::close(info);
    if (n <= 0)
        return false;
    const std::string text(buffer, static_cast<size_t>(n));
    const size_t at = text.find("tty-index:");
    return at != std::string::npos && std::atoi(text.c_str() + at + std::strlen("tty-index:")) == index;
}

// Who has which device open: one look through every process's open files
// (a system call for each of them), as far as this user may look. Only the
// descriptors on devices are kept, and of the pseudo-terminal masters only
// where they are: their index is read when a question needs it.
struct ProcessFiles {
    std::string pid;
    std::vector<std::string> devices;  // what the descriptors on /dev/... point at
    std::vector<std::string> masters;  // the descriptors on /dev/ptmx
};
using OpenFilesSnapshot = std::vector<ProcessFiles>;

OpenFilesSnapshot LookThroughProcesses()
{
    OpenFilesSnapshot snapshot;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return snapshot;
    while (const dirent* p = ::readdir(proc)) {
        const std::string pid = p->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string fdFolder = "/proc/" + pid + "/fd";
        DIR* fds = ::opendir(fdFolder.c_str());
        if (!fds)
            continue; // another user's process
        ProcessFiles files;
        files.pid = pid;
        while (const dirent* f = ::readdir(fds)) {
            if (f->d_name[0] == '.')
                continue;
            char target[PATH_MAX];
            const ssize_t n = ::readlink((fdFolder + "/" + f->d_name).c_str(), target, sizeof target - 1);
            if (n <= 5 || std::strncmp(target, "/dev/", 5) != 0)
                continue;
            std::string link(target, static_cast<size_t>(n));
            if (link == "/dev/ptmx" || link == "/dev/pts/ptmx")
                files.masters.push_back(f->d_name);
            else
                files.devices.push_back(std::move(link));
        }
        ::closedir(fds);
        if (!files.devices.empty())
            snapshot.push_back(std::move(files));
    }
    ::closedir(proc);
    return snapshot;
}

// The look is shared: a question asked while another thread is looking, or
// less than LOOK_FRESH_MS after a look ended, takes that look's answer
// instead of making its own. A station's units begin their waits, and see
// them run out, at about the same moment, and the dialog describes all its
// port buttons at once; each asks who else has its port open, and one look
// answers all of them. No answer is older than that.
constexpr std::chrono::milliseconds LOOK_FRESH_MS{200};

std::shared_ptr<const OpenFilesSnapshot> SharedLook()
{
    static std::mutex mutex;
    static std::condition_variable done;
    static bool looking = false;
    static unsigned long looks = 0;
    static std::shared_ptr<const OpenFilesSnapshot> last;
    static std::chrono::steady_clock::time_point lastEnded;
    std::unique_lock<std::mutex> lock(mutex);
    if (looking) {
        const unsigned long current = looks;
        done.wait(lock, [&] { return looks != current; });
        return last;
    }
    if (last && std::chrono::steady_clock::now() - lastEnded < LOOK_FRESH_MS)
        return last;
    looking = true;
    lock.unlock();
    auto snapshot = std::make_shared<const OpenFilesSnapshot>(LookThroughProcesses());
    lock.lock();
    last = snapshot;
    lastEnded = std::chrono::steady_clock::now();
    ++looks;
    looking = false;
    done.notify_all();
    return snapshot;
}

// The processes with a descriptor on `real`. For the users beside this one
// (`others`): this process is left out, and so is a process that holds a
// pseudo-terminal's master side too, the far end of the line (a simulated
// unit) rather than another user of it.
std::vector<std::string> Holders(const std::string& real, bool others = false)
{
    std::vector<std::string> holders;
    if (real.empty())
        return holders;
    const int ptyIndex = others ? PtyIndex(real) : -1;
    const std::string self = std::to_string(::getpid());
    const std::shared_ptr<const OpenFilesSnapshot> snapshot = SharedLook();
    for (const ProcessFiles& p : *snapshot) {
        if (others && p.pid == self)
            continue;
        if (std::find(p.devices.begin(), p.devices.end(), real) == p.devices.end())
            continue;
        const bool farEnd = ptyIndex >= 0 && std::any_of(p.masters.begin(), p.masters.end(), [&](const std::string& fd) {
                                return IsMasterOf(p.pid, fd, ptyIndex);
                            });
        if (!farEnd)
            holders.push_back(ProcessName(p.pid));
    }
    return holders;
}

bool SessionHasGroup(gid_t gid)
{
    if (::getegid() == gid)
        return true;
    const int n = ::getgroups(0, nullptr);
    if (n <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    const int got = ::getgroups(n, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[static_cast<size_t>(i)] == gid)
            return true;
    return false;
}

bool UserListedIn(const group& g)
{
    UserRecord record;
    if (!LookUpUser(::getuid(), &record))
        return false;
    const passwd* me = &record.entry;
    if (me->pw_gid == g.gr_gid)
        return true;
    for (char** member = g.gr_mem; member && *member; ++member)
        if (std::strcmp(*member, me->pw_name) == 0)
            return true;
    return false;
}

} // namespace

PortFacts PlatformPortFacts(const OpenError& error, const std::string& device)
{
    PortFacts f;
    f.device = device;
    f.systemMessage = std::generic_category().message(error.systemCode);
    if (error.kind == OpenError::Kind::Busy)
        f.holders = Holders(RealPathOf(device));
    if (error.kind == OpenError::Kind::AccessDenied) {
        f.group = USUAL_SERIAL_GROUP;
        struct stat st {};
        if (::stat(device.c_str(), &st) == 0) {
            const bool groupMayUse = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
            if (!groupMayUse || st.st_gid == 0) {
                // Nobody becomes root by joining its group: only the owner counts.
                UserRecord owner;
                f.ownerOnly = LookUpUser(st.st_uid, &owner) ? owner.entry.pw_name : "user " + std::to_string(st.st_uid);
            } else if (GroupRecord g; LookUpGroup(st.st_gid, &g)) {
                f.group = g.entry.gr_name;
                f.listedInGroup = UserListedIn(g.entry) && !SessionHasGroup(g.entry.gr_gid);
            }
        }
    }
    return f;
}

std::vector<std::string> OtherHolders(const std::string& device)
{
    return Holders(RealPathOf(device), true);
}

} // namespace qd
