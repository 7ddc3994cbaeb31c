/*
 * Turns the command line's choice of firmware into the path of a HEX file, or into an exit code
 * and a message. An argument ending in .hex is taken directly; otherwise a file is read whose
 * content shows whether it is a HEX file after all, binary data or a description naming the HEX
 * file. A HEX file known only by its name is opened and read once before the result counts as
 * good. Paths and names pass through ShownText before they enter a message.
 */
#include "station/firmware_source.h"

#include "station/console_text.h"
#include "station/exit_codes.h"
#include "station/system_error.h"
#include "core/firmware_description.h"
#include "core/strings.h"
#include "core/texts.h"
#include "platform/file_io.h"

#include <filesystem>

namespace qd {

namespace {

std::string SystemErrorText(int code)
{
    if (code == 0)
        return std::string();
    return " (" + DescribeSystemError(code) + ")";
}

// The dialog's sentence without its last paragraph, which speaks of the
// dialog's button.
std::string DescriptionMissingMessage(const std::string& path, int systemError)
{
    // ShownText escapes line feeds in the path, so the first "\n\n" found below cannot come from a
    // file name.
    std::string t = text::DescriptionFileMissing(ShownText(path));
    const size_t paragraph = t.find("\n\n");
    if (paragraph != std::string::npos)
        t.erase(paragraph);
    return TrimBoxPadding(t) + SystemErrorText(systemError) +
           "\nName the firmware with --firmware FILE (a description file such as " +
           text::DESCRIPTION_FILE_NAME + ", or a HEX file).";
}

// Reads at most `limit` bytes; false when the file cannot be opened or read.
bool ReadHead(const std::string& path, size_t limit, std::string* content, int* error)
{
    FileReader reader;
    if (!reader.Open(path)) {
        *error = reader.LastError();
        return false;
    }
    content->clear();
    char buffer[4096];
    // The limit is tested between reads, so a limit of 1 means a single read of up to 4096 bytes,
    // enough to show that the file can be read. An empty file succeeds with empty content.
    while (content->size() < limit) {
        const long long n = reader.Read(buffer, sizeof buffer);
        if (n < 0) {
            *error = reader.LastError();
            return false;
        }
        if (n == 0)
            break;
        content->append(buffer, static_cast<size_t>(n));
    }
    return true;
}

} // namespace

bool HasHexExtension(const std::string& path)
{
    // The extension is what follows the last dot: "app.HEX" matches, "app.hex.bak" does not, and
    // neither does a file named just ".hex", which has no extension.
    return EqualsIgnoreCase(std::filesystem::path(path).extension().string(), ".hex");
}

// Needs m_HexName filled in and, when m_DescriptionPath is set, m_HexPath too. An empty
// description path means that the user named the HEX file, and the second sentence is left out.
std::string HexFileMissingMessage(const FirmwareSource& source, int systemError)
{
    std::string m = TrimBoxPadding(text::HexFileMissing(ShownText(source.m_HexName))) + SystemErrorText(systemError);
    if (!source.m_DescriptionPath.empty())
        m += "\nThe firmware description file " + ShownText(source.m_DescriptionPath) + " names it as " +
             ShownText(source.m_HexPath) + ".";
    return m;
}

std::string CurrentFolderOfProcess()
{
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::current_path(ec);
    if (ec || folder.empty())
        return std::string();
    // Appending an empty name leaves a separator at the end, which ResolveFirmware needs because
    // it joins folder and file name as plain strings.
    return (folder / "").string();
}

FirmwareSource ResolveFirmware(const std::string& argument, const std::string& programFolder,
                               const std::string& currentFolder)
{
    FirmwareSource s;
    const bool byDefault = argument.empty();
    std::string path = byDefault ? programFolder + text::DESCRIPTION_FILE_NAME : argument;
    // Without --firmware: beside the program first, then the folder it was
    // started from (an installed qd-update lives in a folder of programs).
    const bool alsoCurrent = byDefault && !currentFolder.empty() && currentFolder != programFolder;
    bool noneInCurrent = false; // the current folder was looked in and has none
    if (alsoCurrent) {
        std::error_code ec;
        const bool inCurrent =
            std::filesystem::exists(std::filesystem::status(currentFolder + text::DESCRIPTION_FILE_NAME, ec));
        // The current folder's file is taken only when the program's folder has none. With none in
        // either, `path` stays with the program's folder and the message names that one.
        if (!std::filesystem::exists(std::filesystem::status(path, ec)) && inCurrent)
            path = currentFolder + text::DESCRIPTION_FILE_NAME;
        noneInCurrent = !inCurrent;
    }

    auto hexGivenDirectly = [&]() {
        s.m_HexPath = path;
        s.m_HexName = path;
        s.m_Ok = true;
        return s;
    };

    if (!byDefault && HasHexExtension(path)) {
        hexGivenDirectly();
        int error = 0;
        std::string head;
        // The names are already set because the message is built from them; a failed read then
        // takes back the m_Ok set above.
        if (!ReadHead(path, 1, &head, &error)) {
            s.m_Ok = false;
            s.m_ExitCode = EXIT_HEX_MISSING;
            s.m_Message = HexFileMissingMessage(s, error);
        }
        return s;
    }

    std::string content;
    int error = 0;
    if (!ReadHead(path, DESCRIPTION_READ_LIMIT, &content, &error)) {
        s.m_ExitCode = EXIT_DESCRIPTION_MISSING;
        s.m_Message = DescriptionMissingMessage(path, error);
        if (noneInCurrent) {
            // Puts the sentence before the closing advice, found by its opening words, so these
            // must match the text in DescriptionMissingMessage. If they are not found, the
            // sentence goes at the end.
            const size_t advice = s.m_Message.rfind("\nName the firmware");
            std::string shown = currentFolder;
            // A root folder "/" is only its separator and stays as it is.
            if (shown.size() > 1)
                shown.pop_back(); // the separator
            s.m_Message.insert(advice == std::string::npos ? s.m_Message.size() : advice,
                               "\nThe folder qd-update was started from, " + ShownText(shown) + ", holds none either.");
        }
        return s;
    }
    // A HEX file given without its usual extension: its first record starts
    // with ':', which no sensible version line does.
    if (!byDefault && !content.empty() && content[0] == ':')
        return hexGivenDirectly();

    // A binary file given as the description is reported, never echoed: its
    // "lines" would reach the terminal as they are.
    if (const size_t nul = content.find('\0'); nul != std::string::npos) {
        s.m_ExitCode = EXIT_DESCRIPTION_MISSING;
        s.m_Message = "The firmware description file " + ShownText(path) +
                      " is not a text file: it holds binary data (a NUL byte at offset " + std::to_string(nul) +
                      ").\nName the firmware with --firmware FILE (a description file such as " +
                      text::DESCRIPTION_FILE_NAME + ", or a HEX file).";
        return s;
    }
    const FirmwareDescription d = ParseFirmwareDescription(content);
    // Filled in before the checks, so a failed result still carries the version and names, and
    // HexFileMissingMessage can say which description named the file.
    s.m_DescriptionPath = path;
    s.m_Version = d.version;
    s.m_HexName = d.hexName;
    if (d.lines < 2 || d.hexName.empty()) {
        s.m_ExitCode = EXIT_DESCRIPTION_MISSING;
        s.m_Message = "The firmware description file " + ShownText(path) +
                      " names no HEX file: its second line must hold the HEX file's name.";
        return s;
    }
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    // A relative name counts from the description's folder, not the current one: "fw/qd.txt"
    // naming "app.hex" gives "fw/app.hex". An absolute name replaces the folder.
    s.m_HexPath = folder.empty() ? d.hexName : (folder / d.hexName).string();

    std::string head;
    if (!ReadHead(s.m_HexPath, 1, &head, &error)) {
        s.m_ExitCode = EXIT_HEX_MISSING;
        s.m_Message = HexFileMissingMessage(s, error);
        return s;
    }
    s.m_Ok = true;
    return s;
}

} // namespace qd
