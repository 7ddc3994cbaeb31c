/*
 * Builds the default path of the run log below the user's data folder, makes the folders that a
 * log path needs, and reads the computer's name. Building the path creates nothing, so
 * MakeFoldersForFile has to run before a log is opened in a new place.
 */
#include "platform/run_log_place.h"

#include "platform/folders.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace qd {

std::string DefaultRunLogPath(const std::string& company, const std::string& appName)
{
    if (company.empty() || appName.empty() || company.find('/') != std::string::npos ||
        appName.find('/') != std::string::npos)
        return std::string();
    const std::string base = XdgBaseFolder("XDG_DATA_HOME", ".local/share");
    if (base.empty())
        return std::string();
    return base + "/" + company + "/" + appName + "/units.log";
}

namespace {

bool MakeFolderChain(const std::string& folder)
{
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return true;
        errno = ENOTDIR;
        return false;
    }
    if (errno != ENOENT)
        return false;
    const size_t slash = folder.find_last_of('/');
    // Parents come first because mkdir makes one level only: "/a/b" recurses into "/a", whose
    // slash at 0 ends the descent.
    if (slash != std::string::npos && slash > 0 && !MakeFolderChain(folder.substr(0, slash)))
        return false;
    // EEXIST passes, as another process may have made the folder since the stat.
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

} // namespace

bool MakeFoldersForFile(const std::string& path, int* error)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0)
        return true;
    if (MakeFolderChain(path.substr(0, slash)))
        return true;
    if (error)
        *error = errno;
    return false;
}

std::string HostName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return std::string();
    return name;
}

} // namespace qd
