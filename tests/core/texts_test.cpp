// The longest of the system's own texts, pinned once as literals: a slip in
// a blank, a line end or a word shows here.
#include "core/texts.h"

#include <gtest/gtest.h>

namespace {

TEST(Texts, CommonFailureText)
{
    EXPECT_EQ(qd::text::CommonFailureText(),
              "\n\n"
              "Firmware update terminated.\n"
              "\n"
              "If some of the hex file was transferred, the firmware in the Corvane Qd Interface may be corrupt.     \n"
              "\n"
              "You should retry the firmware update procedure.\n"
              "\n"
              "If you continue to have problems, contact Brinmark Systems for support.\n"
              "     Office hours 8:00 AM - 4:30 PM Mountain Time, Monday to Friday\n"
              "     (403) 555-0147\n"
              "     support@brinmark-systems.example\n"
              "     www.brinmark-systems.example\n"
              "\n");
    // The box joins a sentence, the device name and the common text.
    EXPECT_EQ(qd::text::FailureBoxText("No response from the ").substr(0, 47),
              "No response from the Corvane Qd Interface.     ");
}

// A wait that ended because the poll byte could not be sent: nothing of the
// firmware went out, and the box says so instead of warning of a corrupt
// firmware.
TEST(Texts, NothingSentFailureText)
{
    EXPECT_EQ(qd::text::NothingSentFailureText(),
              "\n\n"
              "Firmware update terminated.\n"
              "\n"
              "Nothing was sent to the Corvane Qd Interface.     \n"
              "\n"
              "You should retry the firmware update procedure.\n"
              "\n"
              "If you continue to have problems, contact Brinmark Systems for support.\n"
              "     Office hours 8:00 AM - 4:30 PM Mountain Time, Monday to Friday\n"
              "     (403) 555-0147\n"
              "     support@brinmark-systems.example\n"
              "     www.brinmark-systems.example\n"
              "\n");
}

TEST(Texts, InstructionText)
{
    EXPECT_EQ(qd::text::InstructionText(),
              "- Connect the Corvane Ve4 or Zu8 Interface to a serial port on your PC.\n"
              "- Connect the AC adapter to the Qd Interface.\n"
              "- Select the appropriate serial port (COM1 to COM21).\n"
              "- Press the Begin Update button below.\n"
              "- Press and release the Reset button on the back of the Qd Interface.\n"
              "- Monitor the Firmware Update Status information.\n"
              "- A message box will indicate the success of the update.");
}

TEST(Texts, MissingDescriptionWarning)
{
    // "wil" is the warning's own spelling.
    EXPECT_EQ(qd::text::DescriptionFileMissing("C:\\Tools\\Qd_Interface.txt"),
              "Unable to open the firmware description file:     \n"
              "     C:\\Tools\\Qd_Interface.txt     \n"
              "\n"
              "Firmware update wil be disabled.");
}

// Built from the page size and the page limit the caller gives (the core
// takes no protocol header): each number lands in its place.
TEST(Texts, ImageTooLarge)
{
    EXPECT_EQ(qd::text::ImageTooLarge(256, 256, 255),
              "The firmware file is too large for the boot loader: 256 pages of 256 bytes, at most 255.     \n"
              "\n"
              "Nothing was sent to the Corvane Qd Interface.     ");
    EXPECT_EQ(qd::text::ImageTooLarge(300, 128, 511).substr(0, 88),
              "The firmware file is too large for the boot loader: 300 pages of 128 bytes, at most 511.");
}

} // namespace
