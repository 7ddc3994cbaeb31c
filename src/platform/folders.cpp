#include "platform/folders.h"

#include <cctype>

namespace qd {

std::string ProgramPathFromCommandLine(const std::string& commandLine)
{
    if (!commandLine.empty() && commandLine[0] == '"') {
        // The opening quote becomes a blank and leading white space goes;
        // the path runs to the next quote, and without one there is none.
        std::string rest = commandLine;
        rest[0] = ' ';
        size_t start = 0;
        while (start < rest.size() && std::isspace(static_cast<unsigned char>(rest[start])))
            ++start;
        const size_t quote = rest.find('"', start);
        if (quote == std::string::npos)
            return std::string();
        return rest.substr(start, quote - start);
    }
    const size_t blank = commandLine.find(' ');
    return blank == std::string::npos ? commandLine : commandLine.substr(0, blank);
}

std::string FolderOfPath(const std::string& programPath, bool slashIsSeparator)
{
    const size_t last = programPath.find_last_of(slashIsSeparator ? "\\/" : "\\");
    return last == std::string::npos ? std::string() : programPath.substr(0, last + 1);
}

} // namespace qd
