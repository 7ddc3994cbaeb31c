/*
 * Checks the pure string functions that get a program's path out of a command line and a folder
 * out of a path. They touch no file system, so Windows paths can be tested on any platform. The
 * first test feeds the result of one function into the other; the second tries the folder function
 * alone with the slash allowed as a separator.
 */
#include "platform/folders.h"

#include <gtest/gtest.h>

namespace qd {
namespace {

struct CommandLineCase {
    const char* commandLine;
    const char* programPath;
    const char* folder;
};

TEST(FoldersTest, ProgramFolderFromTheCommandLine)
{
    // An unquoted path ends at the first blank even inside a folder name: D:\Program Files\...
    // gives the path "D:\Program" and the folder "D:\". Quotes keep the blank, but a missing
    // closing quote gives an empty path.
    const CommandLineCase cases[] = {
        {"\"D:\\Program Files\\Tools\\Ru_Rodadurav_Uzodev.exe\"", "D:\\Program Files\\Tools\\Ru_Rodadurav_Uzodev.exe",
         "D:\\Program Files\\Tools\\"},
        {"\"D:\\Program Files\\Tools\\Ru_Rodadurav_Uzodev.exe\" /x", "D:\\Program Files\\Tools\\Ru_Rodadurav_Uzodev.exe",
         "D:\\Program Files\\Tools\\"},
        {"D:\\Tools\\Ru_Rodadurav_Uzodev.exe /x", "D:\\Tools\\Ru_Rodadurav_Uzodev.exe", "D:\\Tools\\"},
        {"D:\\Tools\\Ru_Rodadurav_Uzodev.exe", "D:\\Tools\\Ru_Rodadurav_Uzodev.exe", "D:\\Tools\\"},
        {"D:\\Program Files\\Tools\\Ru_Rodadurav_Uzodev.exe", "D:\\Program", "D:\\"},
        {"Ru_Rodadurav_Uzodev.exe", "Ru_Rodadurav_Uzodev.exe", ""},
        {"Ru_Rodadurav_Uzodev.exe C:\\x\\y", "Ru_Rodadurav_Uzodev.exe", ""},
        {"\"D:\\Tools\\Ru_Rodadurav_Uzodev.exe", "", ""},               // no closing quote
        {"\"  \tD:\\Tools\\a.exe\" b", "D:\\Tools\\a.exe", "D:\\Tools\\"}, // blanks after the quote go
        {"\"\"", "", ""},
        {"", "", ""},
        {"C:\\a.exe\tb", "C:\\a.exe\tb", "C:\\"}, // only a blank ends an unquoted path
        {"C:/Tools/a.exe", "C:/Tools/a.exe", ""},  // a slash is no separator on Windows
    };
    for (const CommandLineCase& c : cases) {
        SCOPED_TRACE(c.commandLine);
        const std::string path = ProgramPathFromCommandLine(c.commandLine);
        EXPECT_EQ(path, c.programPath);
        // False leaves the backslash as the only separator. The result keeps its closing separator
        // and is empty when the path has none.
        EXPECT_EQ(FolderOfPath(path, false), c.folder);
    }
}

// With true, whichever of the two separators comes last ends the folder, so "C:\Tools/sub\a.exe"
// is cut after "sub\".
TEST(FoldersTest, SlashSeparatesWhereThePlatformUsesIt)
{
    const std::pair<const char*, const char*> table[] = {
        {"/usr/local/bin/qd-update", "/usr/local/bin/"},
        {"/qd-update", "/"},
        {"qd-update", ""},
        {"C:\\Tools/sub\\a.exe", "C:\\Tools/sub\\"},
        {"C:\\Tools\\sub/a.exe", "C:\\Tools\\sub/"},
    };
    for (const auto& [path, folder] : table)
        EXPECT_EQ(FolderOfPath(path, true), folder) << path;
}

} // namespace
} // namespace qd
