// Where the run log lives by default and what a record says of the machine.
// One file per platform (run_log_place_posix.cpp, run_log_place_win32.cpp).
#pragma once

#include <string>

namespace qd {

// The log in the user's data folder: $XDG_DATA_HOME (an absolute path; else
// ~/.local/share) on POSIX, %LOCALAPPDATA% on Windows, then
// COMPANY/APP/units.log. Empty when there is no such folder or a name holds
// a separator. The folders on the way are not made here.
std::string DefaultRunLogPath(const std::string& company, const std::string& appName);

// Makes the folders on the way to the file `path` that are missing, each
// private to the user; false (errno or GetLastError in *error) when one
// cannot be made or is not a folder.
bool MakeFoldersForFile(const std::string& path, int* error = nullptr);

// The computer's name; empty when the system gives none.
std::string HostName();

} // namespace qd
