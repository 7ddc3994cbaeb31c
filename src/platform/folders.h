// Where the program lives, where temporary files go, and file times.
#pragma once

#include <ctime>
#include <string>

namespace qd {

// The program path taken from a Windows-style command line: a quoted first
// word up to the closing quote (empty when there is none), else the text
// before the first blank.
std::string ProgramPathFromCommandLine(const std::string& commandLine);

// The folder part of a program path up to and including its last separator
// ('\\' always; '/' too where the platform uses it); empty when there is none.
std::string FolderOfPath(const std::string& programPath, bool slashIsSeparator);

// The folder of the running program, ending in a separator, or empty.
std::string PlatformProgramFolder();

// The folder for the page image, ending in a separator. Windows: the user's
// temporary folder in its long form, or "C:\" when the system cannot give it.
// Linux: a private folder of the user's (created 0700, checked to be the
// user's own), or empty when none can be had safely. *fresh (when given)
// tells whether the folder was made for this run only, because the user's
// usual one could not be used: the program removes it again when it ends.
std::string PlatformTempFolder(bool* fresh = nullptr);

// POSIX: the XDG base folder that `variable` names when it is an absolute
// path, else `underHome` in the home folder; empty without a home folder.
std::string XdgBaseFolder(const char* variable, const char* underHome);

// Removes a folder that PlatformTempFolder made fresh, if it is empty.
void RemoveFreshTempFolder(const std::string& folder);

// This process's id, and whether a process of the given id is running.
unsigned long CurrentProcessId();
bool ProcessIsRunning(unsigned long id);

// Last modification time of a file in local time; false when unavailable.
bool FileModifiedLocalTime(const std::string& path, std::tm* out);

} // namespace qd
