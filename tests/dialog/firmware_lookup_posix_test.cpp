// Where the Linux program looks for its firmware.
#include "app/firmware_lookup.h"
#include "core/firmware_description.h"
#include "support/scratch_folder_posix.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace qd {
namespace {

namespace fs = std::filesystem;

// Runs LocateFirmware and ReadDescriptionHead on real files in a scratch folder. The first test
// makes the folders bin, cwd and fw and tries a table of arguments while neither bin nor cwd holds
// a description. It then adds the default description to cwd and after that to bin, so each
// assertion depends on the files written up to that point and the steps cannot be reordered. The
// second test reads a huge file without a line feed and then a long one with two lines, to show
// what ends the reading in each case.
TEST(FirmwareLookupTest, ArgumentThenProgramFolderThenCurrentFolder)
{
    const qdtest::ScratchFolder scratch("qd-lookup");
    ASSERT_TRUE(scratch.Made());
    const fs::path& root = scratch.Path();
    fs::create_directories(root / "bin");
    fs::create_directories(root / "cwd");
    fs::create_directories(root / "fw");
    // Each temporary stream is closed at the end of its statement, so the content is on disk
    // before the lookup runs.
    std::ofstream(root / "fw/app.txt") << "1.0\napp.hex\n";
    std::ofstream(root / "fw/image.hex") << ":00000001FF\n";
    // The extension says nothing here, so only the first record in the content can mark this as a
    // HEX file.
    std::ofstream(root / "fw/image.bin") << ":00000001FF\n";
    // The folders end in a slash because the lookup's folder is compared as plain text and a file
    // name is appended to it directly.
    const std::string bin = (root / "bin").string() + "/";
    const std::string cwd = (root / "cwd").string() + "/";
    const std::string fw = (root / "fw").string() + "/";

    struct Case {
        const char* what;
        std::string argument;
        FirmwareLocation expected;
    };
    // The folder part is not normalised: "../fw/app.txt" gives the current folder followed by
    // "../fw/", with the two dots kept. A row fills either the description name or the HEX name,
    // and the other stays empty.
    const Case cases[] = {
        {"a description of any name", fw + "app.txt", {fw, "app.txt", ""}},
        {"relative to the current folder", "../fw/app.txt", {cwd + "../fw/", "app.txt", ""}},
        {"a HEX file by its extension", fw + "image.hex", {fw, "", "image.hex"}},
        {"a HEX file by its first record", fw + "image.bin", {fw, "", "image.bin"}},
        {"a missing file: the description's warning names it", fw + "none.txt", {fw, "none.txt", ""}},
        {"a missing HEX file: the HEX warning", fw + "none.hex", {fw, "", "none.hex"}},
        {"nothing anywhere: the program folder, for the warning", "", {bin, "Qd_Interface.txt", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FirmwareLocation w = LocateFirmware(c.argument, bin, cwd);
        EXPECT_EQ(w.folder, c.expected.folder);
        EXPECT_EQ(w.descriptionName, c.expected.descriptionName);
        EXPECT_EQ(w.hexName, c.expected.hexName);
    }

    // The program folder still has no description at this point, so the search has to go on to the
    // current folder.
    std::ofstream(root / "cwd/Qd_Interface.txt") << "1.0\napp.hex\n";
    EXPECT_EQ(LocateFirmware("", bin, cwd).folder, cwd) << "the current folder after the program's";
    std::ofstream(root / "bin/Qd_Interface.txt") << "1.0\napp.hex\n";
    EXPECT_EQ(LocateFirmware("", bin, cwd).folder, bin) << "beside the program first";

    // Only regular files are opened: a FIFO would block, a folder reads empty.
    ASSERT_EQ(::mkfifo((root / "fw/pipe.txt").c_str(), 0600), 0);
    EXPECT_FALSE(IsRegularFile((root / "fw/pipe.txt").string()));
    EXPECT_FALSE(IsRegularFile(fw));
    EXPECT_TRUE(IsRegularFile(fw + "app.txt"));
    // The extension .txt does not settle the kind, and this FIFO has no writer, so opening it to
    // look at the first record could block. It therefore counts as a description by default.
    EXPECT_EQ(LocateFirmware(fw + "pipe.txt", bin, cwd).descriptionName, "pipe.txt") << "not read to decide";
}

// The firmware chosen in the file dialog at an earlier start, kept in the
// settings: taken when the program is told no firmware and finds none where
// it looks, never over one it finds; once the file is gone, the search is
// what the warning tells.
TEST(FirmwareLookupTest, TheRememberedFirmwareComesAfterTheFoldersLookedIn)
{
    const qdtest::ScratchFolder scratch("qd-lookup-remembered");
    ASSERT_TRUE(scratch.Made());
    const fs::path& root = scratch.Path();
    fs::create_directories(root / "bin");
    fs::create_directories(root / "cwd");
    fs::create_directories(root / "fw");
    std::ofstream(root / "fw/chosen.txt") << "1.0\napp.hex\n";
    std::ofstream(root / "fw/image.hex") << ":00000001FF\n";
    const std::string bin = (root / "bin").string() + "/";
    const std::string cwd = (root / "cwd").string() + "/";
    const std::string fw = (root / "fw").string() + "/";

    struct Case {
        const char* what;
        std::string remembered;
        FirmwareLocation expected;
        size_t searched;
    };
    const Case cases[] = {
        {"a remembered description", fw + "chosen.txt", {fw, "chosen.txt", ""}, 0},
        {"a remembered HEX file", fw + "image.hex", {fw, "", "image.hex"}, 0},
        {"a remembered file that is gone", fw + "gone.txt", {bin, "Qd_Interface.txt", ""}, 2},
        {"a remembered folder", fw, {bin, "Qd_Interface.txt", ""}, 2},
        {"nothing remembered", "", {bin, "Qd_Interface.txt", ""}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FirmwareLocation w = LocateFirmware("", bin, cwd, c.remembered);
        EXPECT_EQ(w.folder, c.expected.folder);
        EXPECT_EQ(w.descriptionName, c.expected.descriptionName);
        EXPECT_EQ(w.hexName, c.expected.hexName);
        EXPECT_EQ(w.searched.size(), c.searched);
    }
    EXPECT_EQ(LocateFirmware(fw + "image.hex", bin, cwd, fw + "chosen.txt").hexName, "image.hex")
        << "a file named on the command line first";
    std::ofstream(root / "cwd/Qd_Interface.txt") << "1.0\napp.hex\n";
    EXPECT_EQ(LocateFirmware("", bin, cwd, fw + "chosen.txt").folder, cwd) << "a description found first";
}

// A description file without a line feed is read no further than the bound,
// however large it is (here a sparse file of 1 GiB): the dialog's memory
// stays flat. Two lines stop the reading as soon as they are in.
TEST(FirmwareLookupTest, DescriptionIsReadWithABoundWhateverItsSize)
{
    const qdtest::ScratchFolder scratch("qd-lookup-head");
    ASSERT_TRUE(scratch.Made());
    const fs::path huge = scratch.Path() / "Qd_Interface.txt";
    { std::ofstream(huge, std::ios::binary) << "4.07.2 and no line feed"; }
    // The block above has closed the stream, so its text is written before the file grows. The
    // added bytes read as zeros, so no line feed ever turns up.
    fs::resize_file(huge, 1ull << 30);
    std::string content;
    ASSERT_TRUE(ReadDescriptionHead(huge.string(), &content));
    EXPECT_EQ(content.size(), DESCRIPTION_READ_LIMIT);
    // A search backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(content.rfind("4.07.2 and no line feed", 0), 0u);

    const fs::path good = scratch.Path() / "good.txt";
    { std::ofstream(good, std::ios::binary) << "4.07.2\nqd_fw.hex\n" << std::string(100000, 'x'); }
    content.clear();
    ASSERT_TRUE(ReadDescriptionHead(good.string(), &content));
    // The file holds 7 + 10 + 100000 bytes. The bound leaves room for a reader that takes a block
    // reaching past the second line feed.
    EXPECT_LE(content.size(), 4096u) << "two lines end the reading";
    EXPECT_EQ(content.rfind("4.07.2\nqd_fw.hex\n", 0), 0u);
}

} // namespace
} // namespace qd
