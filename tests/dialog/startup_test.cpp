// Start-up of the main dialog: texts, firmware description, warnings.
#include "dialog_fixture.h"

#include "core/texts.h"

namespace qdtest {
namespace {

using namespace qd;

// Checks the state of the main dialog after start-up and the ways it is left or kept open. Most
// tests call Open and then read the headless host: its texts, enabled controls, recorded message
// boxes and timer. The description cases rewrite the program folder before Open, since the files
// are read and the warnings shown during start-up. The last tests send commands to the running
// dialog and look at whether it ended, what it opened and what it posted to other windows.
TEST_F(DialogTest, StartsWithTextsMenuTimerAndUsableFirmware)
{
    Open();
    EXPECT_EQ(host->Caption(), "Corvane Qd Interface Firmware Update");
    const auto* about = host->MenuItem(IDM_ABOUTBOX);
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->text, "About Corvane Qd Interface Update...");
    EXPECT_EQ(host->Text(IDC_PRODUCT_LINE), "Use for updating the Corvane Ve4 & Zu8 Interface firmware.");
    EXPECT_EQ(host->Text(IDC_INSTRUCTIONS), text::InstructionText());
    EXPECT_EQ(host->Text(IDC_FIRMWARE_VERSION), "Firmware version  =  4.07.2");
    // Only the start of the line is compared; what stands in the brackets is left out of the
    // check.
    EXPECT_EQ(host->Text(IDC_FIRMWARE_FILE).rfind("Firmware file  =  qd_fw.hex     (", 0), 0u)
        << host->Text(IDC_FIRMWARE_FILE);
    EXPECT_EQ(host->Text(IDC_SUPPORT_GROUP), "Brinmark Support & Contact Information: ");
    EXPECT_TRUE(host->Enabled(IDC_BEGIN_UPDATE));
    EXPECT_TRUE(host->TimerActive(IDT_LOADER_POLL));
    EXPECT_EQ(dlg->m_TimerId, IDT_LOADER_POLL);
    EXPECT_EQ(dlg->m_ResetPrompt, "Press & release the Corvane Qd Reset button to start update.");
    EXPECT_TRUE(host->Boxes().empty());
    // The product line is always drawn highlighted, the status line only while waiting.
    EXPECT_TRUE(host->Highlighted(IDC_PRODUCT_LINE));
    EXPECT_FALSE(host->Highlighted(IDC_STATUS));
    EXPECT_FALSE(host->Highlighted(IDC_FIRMWARE_VERSION));
}

TEST_F(DialogTest, PlacesWindowCentredAcrossAndAQuarterDown)
{
    // The dialog and its host are made step by step here, because the screen size has to be set
    // after the host exists and before Create places the window.
    dlg = std::make_unique<qd::CCVLT_UpdateDlg>(services);
    dlg->m_ProgramFolder = folders.Program();
    dlg->m_TempFolder = folders.Temp();
    host = std::make_unique<fw::headless::HeadlessHost>(*dlg, clock);
    host->screen = {1920, 1080};
    host->Create();
    const fw::Rect r = host->GetWindowRect();
    // The space left over is halved across and quartered down. A window of 600 by 480 on this
    // screen would stand at left 660 and top 150.
    EXPECT_EQ(r.left, (1920 - r.Width()) / 2);
    EXPECT_EQ(r.top, (1080 - r.Height()) / 4);
}

// One state of the program folder and what the dialog should make of it. The text "<description>"
// in boxText stands for the missing-description warning, which contains a folder path known only
// at run time.
struct DescriptionCase {
    const char* name;
    const char* description; // nullptr: no file
    bool hexPresent;
    const char* boxText;     // expected warning, "" for none
    bool usable;
    const char* versionLine;
    const char* fileLinePrefix;
};

class DescriptionTest : public DialogTest, public ::testing::WithParamInterface<DescriptionCase> {};

TEST_P(DescriptionTest, ReadsDescriptionAndWarns)
{
    const DescriptionCase& c = GetParam();
    // Both files are removed first, so that a null description or hexPresent false really means an
    // absent file and nothing is left over from the fixture.
    std::filesystem::remove(folders.root / "program" / "Qd_Interface.txt");
    std::filesystem::remove(folders.root / "program" / "qd_fw.hex");
    if (c.description)
        folders.Write("Qd_Interface.txt", c.description);
    if (c.hexPresent)
        folders.Write("qd_fw.hex", HexFile(0, Counting(16)));
    Open();

    std::string expectedBox = c.boxText;
    if (expectedBox == "<description>")
        expectedBox = text::DescriptionFileMissing(folders.Program() + "Qd_Interface.txt");
    if (expectedBox.empty()) {
        EXPECT_TRUE(host->Boxes().empty());
    } else {
        ASSERT_EQ(host->Boxes().size(), 1u);
        EXPECT_EQ(host->Boxes()[0].text, expectedBox);
        EXPECT_EQ(host->Boxes()[0].caption, "Corvane Qd Interface Update");
        EXPECT_EQ(host->Boxes()[0].Icon(), fw::MB_ICONWARNING);
    }
    EXPECT_EQ(host->Enabled(IDC_BEGIN_UPDATE), c.usable);
    // The dialog keeps a HEX file name only while the firmware is usable. The line on the window
    // may still show the name of a file that could not be opened.
    EXPECT_EQ(dlg->m_HexFileName.empty(), !c.usable);
    EXPECT_EQ(host->Text(IDC_FIRMWARE_VERSION), c.versionLine);
    EXPECT_EQ(host->Text(IDC_FIRMWARE_FILE).rfind(c.fileLinePrefix, 0), 0u) << host->Text(IDC_FIRMWARE_FILE);
}

// The version appears only when the HEX file is usable: OneLine and HexMissing both supply 4.07.2,
// yet their version line stays blank. The warning puts five blanks on each side of the name, so
// OneLine, with an empty name, expects ten in a row, and TrailingBlank expects six after the name,
// one of them its own. CrLfAndThirdLine shows that carriage returns are dropped and further lines
// ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, DescriptionTest,
    ::testing::Values(
        DescriptionCase{"Good", "4.07.2\nqd_fw.hex\n", true, "", true, "Firmware version  =  4.07.2",
                        "Firmware file  =  qd_fw.hex     ("},
        DescriptionCase{"CrLfAndThirdLine", "4.07.2\r\nqd_fw.hex\r\nignored line\r\n", true, "", true,
                        "Firmware version  =  4.07.2", "Firmware file  =  qd_fw.hex     ("},
        DescriptionCase{"Missing", nullptr, true, "<description>", false, "Firmware version  =  ",
                        "Firmware file  ="},
        // One line only: the HEX path is the program folder itself, which is no file.
        DescriptionCase{"OneLine", "4.07.2\n", true, "Unable to open the firmware hex file:     \n          ", false,
                        "Firmware version  =  ", "Firmware file  =  "},
        DescriptionCase{"HexMissing", "4.07.2\nqd_fw.hex\n", false,
                        "Unable to open the firmware hex file:     \n     qd_fw.hex     ", false,
                        "Firmware version  =  ", "Firmware file  =  qd_fw.hex"},
        // A trailing blank is part of the name as shown.
        DescriptionCase{"TrailingBlank", "4.07.2\nnot_there.hex \n", true,
                        "Unable to open the firmware hex file:     \n     not_there.hex      ", false,
                        "Firmware version  =  ", "Firmware file  =  not_there.hex "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DialogTest, EnterOutsideAButtonKeepsTheDialogOpen)
{
    Open();
    // This is the command a dialog gets for Enter when no button takes it. The lParam of 0 names
    // no control window.
    host->Send(fw::WM_COMMAND, fw::MakeWParam(fw::IDOK, fw::BN_CLICKED), 0);
    EXPECT_FALSE(host->Ended());
}

TEST_F(DialogTest, AboutEntryAndContactInfoOpenTheAboutBox)
{
    Open();
    host->SystemCommand(IDM_ABOUTBOX);
    host->Click(IDC_CONTACT_INFO);
    // The menu entry and the button each open their own modal box, so two are recorded, and
    // closing them must not end the main dialog.
    ASSERT_EQ(host->ModalChildren().size(), 2u);
    EXPECT_EQ(host->ModalChildren()[0], "About Corvane Qd Interface Update");
    EXPECT_EQ(host->ModalChildren()[1], "About Corvane Qd Interface Update");
    EXPECT_FALSE(host->Ended());
}

TEST_F(DialogTest, DoneClosesPortReturnsLentPortAndEnds)
{
    Open();
    // The lent port is set directly, so the test needs no update run. The window listed next gives
    // the dialog a program to hand the port back to.
    dlg->m_LentPort = 5;
    walker.windows = {{"Brinmark PortProbe - COM5"}};
    host->Click(fw::IDCANCEL);
    EXPECT_TRUE(host->Ended());
    EXPECT_EQ(host->Result(), fw::IDCANCEL);
    ASSERT_EQ(walker.posts.size(), 1u);
    // The message carries the request in wParam and the port number in lParam. Exactly one is
    // posted, and m_LentPort then returns to -1, which means no port is lent.
    EXPECT_EQ(walker.posts[0].wParam, PORT_RECLAIM);
    EXPECT_EQ(walker.posts[0].lParam, 5);
    EXPECT_EQ(dlg->m_LentPort, -1);
    // The window's end stops the timer.
    EXPECT_TRUE(host->Destroyed());
    EXPECT_FALSE(host->TimerActive(IDT_LOADER_POLL));
}

} // namespace
} // namespace qdtest
