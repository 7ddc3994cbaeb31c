// Where the dialog finds its firmware when the program may be told (the Linux
// program takes a file on its command line, and is often started from a menu
// whose program folder holds no firmware).
#pragma once

#include <string>
#include <vector>

namespace qd {

struct FirmwareLocation {
    std::string folder;          // the dialog's program folder: ends in '/' or is empty
    std::string descriptionName; // the description file in `folder`; empty with hexName
    std::string hexName;         // a HEX file in `folder` named directly: no description is read
    // Without a file named by the user: the folders looked in for the
    // description, beside the program first, then the current folder (when
    // that is another one). Empty when the user named the file.
    std::vector<std::string> searched;
};

// Where the firmware last chosen in the file dialog is kept (the settings
// file): its path, as chosen.
inline constexpr const char* FIRMWARE_SETTING_SECTION = "Settings";
inline constexpr const char* FIRMWARE_SETTING_ENTRY = "Firmware";

// `argument` is a file named by the user (a description file, or a HEX file:
// named *.hex or starting with a record), empty for none. Without one: the
// description file beside the program, else the one in `currentFolder`, else
// the firmware `remembered` from an earlier choice while that file is still
// there, else (for the warning) the one beside the program. Folders end in '/'.
FirmwareLocation LocateFirmware(const std::string& argument, const std::string& programFolder,
                                const std::string& currentFolder, const std::string& remembered = std::string());

// The process's current folder with a trailing '/'; empty when unknown.
std::string CurrentFolder();

// The head of a firmware description file: reading stops once two lines are
// in, or at DESCRIPTION_READ_LIMIT bytes, so a huge file (one without a line
// feed included) is never read whole and memory stays flat. False when the
// file cannot be opened as a regular file (never waiting on a FIFO) or
// cannot be read.
bool ReadDescriptionHead(const std::string& path, std::string* content);

// True for a regular file (after links). The dialog opens nothing else: a
// FIFO would block the open, a folder reads as an empty file.
bool IsRegularFile(const std::string& path);

} // namespace qd
