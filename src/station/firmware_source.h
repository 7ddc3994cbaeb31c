// Which HEX file an update sends: named by a firmware description file (line 1
// the version, line 2 the HEX file relative to the description's folder) or
// given directly.
#pragma once

#include <string>

namespace qd {

struct FirmwareSource {
    bool m_Ok = false;
    std::string m_HexPath;         // the file to open
    std::string m_HexName;         // as the description names it, or as given
    std::string m_Version;         // line 1 of the description; empty for a HEX file given directly
    std::string m_DescriptionPath; // empty for a HEX file given directly
    int m_ExitCode = 0;            // on failure
    std::string m_Message;         // on failure: what to print, first line first
};

// `argument` is the --firmware value, empty for the default description file:
// the one in `programFolder`, else the one in `currentFolder` (the folder
// qd-update was started from, when that is another one), as the dialog looks;
// both folders end in a separator or are empty. Opens the files to decide,
// but reads no more than the description.
FirmwareSource ResolveFirmware(const std::string& argument, const std::string& programFolder,
                               const std::string& currentFolder = std::string());

// The process's current folder, ending in a separator; empty when unknown.
std::string CurrentFolderOfProcess();

// True when the name ends in ".hex", in any case.
bool HasHexExtension(const std::string& path);

// "Unable to open the firmware hex file:" with the name, for a HEX file that
// cannot be opened (now, or again when the transfer starts).
std::string HexFileMissingMessage(const FirmwareSource& source, int systemError);

} // namespace qd
