#include "platform/folders.h"
#include "platform/folders_linux.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace qd {

namespace {

bool IsPrivateFolder(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

} // namespace

std::string PrivateFolderIn(const std::string& parent, const std::string& name, bool* fresh)
{
    if (fresh)
        *fresh = false;
    if (parent.empty() || name.empty())
        return std::string();
    std::string base = parent;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    const std::string fixed = base + "/" + name;
    if (::mkdir(fixed.c_str(), 0700) == 0 || errno == EEXIST) {
        if (IsPrivateFolder(fixed))
            return fixed + "/";
    }
    // Someone else's folder or a link under our name: never use it, and
    // never remove it either; work in a folder nobody can have prepared.
    std::string pattern = fixed + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) && IsPrivateFolder(buffer.data())) {
        if (fresh)
            *fresh = true;
        return std::string(buffer.data()) + "/";
    }
    return std::string();
}

std::string PlatformProgramFolder()
{
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return std::string();
    return FolderOfPath(std::string(path, static_cast<size_t>(n)), true);
}

std::string PlatformTempFolder(bool* fresh)
{
    if (fresh)
        *fresh = false;
    // The session's runtime folder is already private; the temporary folder
    // is shared, so the folder there carries the user id.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        const std::string folder = PrivateFolderIn(runtime, "qd-update", fresh);
        if (!folder.empty())
            return folder;
    }
    const char* tmp = std::getenv("TMPDIR");
    const std::string parent = tmp && tmp[0] == '/' ? tmp : "/tmp";
    return PrivateFolderIn(parent, "qd-update-" + std::to_string(::geteuid()), fresh);
}

void RemoveFreshTempFolder(const std::string& folder)
{
    // rmdir removes only an empty folder: anything left in it stays.
    if (!folder.empty())
        ::rmdir(folder.c_str());
}

unsigned long CurrentProcessId() { return static_cast<unsigned long>(::getpid()); }

bool ProcessIsRunning(unsigned long id)
{
    const pid_t pid = static_cast<pid_t>(id);
    if (pid <= 0 || static_cast<unsigned long>(pid) != id)
        return false;
    // EPERM: there is such a process, only not one of ours.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

bool FileModifiedLocalTime(const std::string& path, std::tm* out)
{
    struct stat st {};
    if (!out || ::stat(path.c_str(), &st) != 0)
        return false;
    const time_t t = st.st_mtime;
    return ::localtime_r(&t, out) != nullptr;
}

} // namespace qd
