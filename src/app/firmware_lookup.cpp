/*
 * Decides which folder and file name the dialog takes its firmware from, and reads the start of a
 * description file. LocateFirmware tries the sources in a fixed order and returns at the first
 * that fits; a remembered path goes through the same branch as a file named by the user. The disk
 * is asked only to tell files apart and to see whether they are there. Those queries take an error
 * code instead of throwing, so a path that cannot be examined counts as absent.
 */
#include "app/firmware_lookup.h"

#include "core/firmware_description.h"
#include "core/strings.h"
#include "core/texts.h"

#include "platform/file_io.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace qd {

namespace {

namespace fs = std::filesystem;

// The case is ignored, so "UNIT.HEX" counts too. A file called just ".hex" has no extension by the
// path rules and is left to StartsWithRecord.
bool HasHexExtension(const fs::path& path)
{
    return EqualsIgnoreCase(path.extension().string(), ".hex");
}

// A HEX file given under another name starts with a record mark, which no
// version line does.
bool StartsWithRecord(const std::string& path)
{
    // Checked before opening, as opening a FIFO could wait for a writer without end.
    if (!IsRegularFile(path))
        return false;
    std::ifstream in(path, std::ios::binary);
    char first = 0;
    return in.get(first) && first == ':';
}

// Looks at the link itself, not at its target: a dangling link with the description's name counts
// as present, and the search stops at that folder.
bool Exists(const std::string& path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

} // namespace

std::string CurrentFolder()
{
    std::error_code ec;
    const std::string folder = fs::current_path(ec).string();
    if (ec || folder.empty())
        return std::string();
    // The root folder already ends in a slash: "/" stays as it is, while "/home/u" becomes
    // "/home/u/".
    return folder.back() == '/' ? folder : folder + "/";
}

// Appends to `content`, and what it already holds counts towards the limit, so pass an empty
// string. After a failed read it may hold part of the file.
bool ReadDescriptionHead(const std::string& path, std::string* content)
{
    FileReader reader;
    if (!reader.Open(path))
        return false;
    char block[4096];
    size_t lineEnds = 0;
    while (lineEnds < 2 && content->size() < DESCRIPTION_READ_LIMIT) {
        // Never asks for more than is left below the limit: with 100 bytes left, 100 are read and
        // not 4096. The loop condition keeps this above zero, so a read of 0 bytes can only mean
        // the end of the file.
        const size_t room = std::min(sizeof block, DESCRIPTION_READ_LIMIT - content->size());
        const long long n = reader.Read(block, room);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        content->append(block, static_cast<size_t>(n));
        // Blocks are appended whole, so the content may run on past the second line feed.
        lineEnds += static_cast<size_t>(std::count(block, block + n, '\n'));
    }
    return true;
}

bool IsRegularFile(const std::string& path)
{
    std::error_code ec;
    return fs::is_regular_file(fs::status(path, ec));
}

FirmwareLocation LocateFirmware(const std::string& argument, const std::string& programFolder,
                                const std::string& currentFolder, const std::string& remembered)
{
    FirmwareLocation where;
    // With "fw/unit.hex" and the current folder "/home/u/", the folder becomes "/home/u/fw/" and
    // hexName "unit.hex". If the current folder is unknown the path stays relative, and a bare
    // file name leaves the folder empty.
    if (!argument.empty()) {
        fs::path path(argument);
        if (path.is_relative() && !currentFolder.empty())
            path = fs::path(currentFolder) / path;
        const std::string parent = path.parent_path().string();
        where.folder = parent.empty() || parent.back() == '/' ? parent : parent + "/";
        const std::string name = path.filename().string();
        if (HasHexExtension(path) || StartsWithRecord(path.string()))
            where.hexName = name;
        else
            where.descriptionName = name;
        // Whether the file exists is not checked: a missing one without the .hex extension is
        // returned as a description file, and `searched` stays empty.
        return where;
    }
    where.descriptionName = text::DESCRIPTION_FILE_NAME;
    where.folder = programFolder;
    where.searched.push_back(programFolder);
    if (!currentFolder.empty() && currentFolder != programFolder)
        where.searched.push_back(currentFolder);
    if (Exists(programFolder + text::DESCRIPTION_FILE_NAME))
        return where;
    if (!currentFolder.empty() && Exists(currentFolder + text::DESCRIPTION_FILE_NAME)) {
        where.folder = currentFolder;
        return where;
    }
    // The firmware chosen last time, as if named again; once it is gone the
    // warning says where the program looked.
    if (!remembered.empty() && IsRegularFile(remembered))
        return LocateFirmware(remembered, programFolder, currentFolder);
    // Nothing was found: the folder is still the program's, and `searched` holds the one or two
    // folders looked in.
    return where;
}

} // namespace qd
