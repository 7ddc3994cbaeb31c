// Every text the updater shows, in one place, exact to the blank. The dialog,
// the command-line updater and the tests all take their texts from here.
#pragma once

#include <string>
#include <vector>

namespace qd::text {

// The device name is one piece that many texts join in.
inline constexpr const char* DEVICE_NAME = "Corvane Qd Interface";

// Contact data of the maker's technical support, defined once for the build.
inline constexpr const char* SUPPORT_PHONE = "(403) 555-0147";
inline constexpr const char* SUPPORT_FAX = "(403) 555-0148";
inline constexpr const char* SUPPORT_EMAIL = "support@brinmark-systems.example";
inline constexpr const char* SUPPORT_WEB = "www.brinmark-systems.example";
inline constexpr const char* SUPPORT_HOURS = "8:00 AM - 4:30 PM Mountain Time, Monday to Friday";
inline constexpr const char* SUPPORT_ADDRESS_STREET = "1200 - 10th Avenue S.W.";
inline constexpr const char* SUPPORT_ADDRESS_BOX = "P.O. Box 4410, Station C";
inline constexpr const char* SUPPORT_ADDRESS_TOWN = "Calgary, Alberta  T2T 5N3";
inline constexpr const char* COMPANY_NAME_LINE =
    "Brinmark Systems Ltd., Calgary, Alberta, (403) 555-0147, www.brinmark-systems.example";

// Main dialog.
inline constexpr const char* PRODUCT_LINE = "Use for updating the Corvane Ve4 & Zu8 Interface firmware.";
inline constexpr const char* RESET_PROMPT = "Press & release the Corvane Qd Reset button to start update.";
inline constexpr const char* SUPPORT_GROUP = "Brinmark Support & Contact Information: ";
inline constexpr const char* SUPPORT_HINT =
    "If you are having problems with this update, please contact technical support.";
inline constexpr const char* FIRMWARE_FILE_PREFIX = "Firmware file  =  ";
inline constexpr const char* FIRMWARE_FILE_INITIAL = "Firmware file  =";
inline constexpr const char* FIRMWARE_VERSION_PREFIX = "Firmware version  =  ";
inline constexpr const char* BEGIN_UPDATE = "Begin Update";
inline constexpr const char* CANCEL_UPDATE = "Cancel Update";
inline constexpr const char* DESCRIPTION_FILE_NAME = "Qd_Interface.txt";

std::string WindowCaption();       // "Corvane Qd Interface Firmware Update"
std::string AboutMenuEntry();      // "About Corvane Qd Interface Update..."
std::string UpdateBoxCaption();    // "Corvane Qd Interface Update"
std::string InstructionText();
std::string DescriptionFileMissing(const std::string& path);

// Where the program may be told its firmware (the Linux dialog): the warning
// when no description was found where it looked (`besideProgram`, and
// `currentFolder` when that is another folder), the offer to choose one, and
// the window menu's entry that chooses one at any time.
std::string FirmwareNotFound(const std::string& besideProgram, const std::string& currentFolder);
inline constexpr const char* CHOOSE_FIRMWARE_OFFER =
    "\n\nChoose the firmware file now?\n"
    "(Later: Ctrl+O, or \"Open firmware...\" in the menu of a right click on the window.)";
inline constexpr const char* OPEN_FIRMWARE_MENU_ENTRY = "Open firmware...";
inline constexpr const char* OPEN_FIRMWARE_SHORTCUT = "Ctrl+O";
inline constexpr const char* OPEN_FIRMWARE_CAPTION = "Open firmware";
inline constexpr const char* OPEN_FIRMWARE_FILTER =
    "Firmware description or HEX file (*.txt *.TXT *.hex *.HEX);;All files (*)";
std::string HexFileMissing(const std::string& hexFileName);
std::string NoSerialPortsInstalled(); // "There are no serial ports installed on this computer.     "
// The dialog's one note when the system has ports above COM22 (`ports`,
// ascending) and none of the adapters it offers: "COM27 is present, but this
// program offers COM1 to COM22. ..."
std::string PortsBeyondButtonsNote(const std::vector<int>& ports);
std::string UnableToOpenPort(int port); // "Unable to open serial port COM%d     "

// Page image.
inline constexpr const char* ERROR_CAPTION = "Firmware Update Error";
inline constexpr const char* CANNOT_CREATE_IMAGE = "Unable to create the temporary firmware file.               ";
inline constexpr const char* CANNOT_OPEN_HEX = "Unable to open the firmware file.               ";
inline constexpr const char* INVALID_HEX = "Invalid firmware hex file.                           ";

// Transfer.
inline constexpr const char* UPDATE_FAILED = "Firmware update failed";
inline constexpr const char* CANNOT_OPEN_IMAGE = "Unable to open the temporary firmware file.               ";
inline constexpr const char* SUCCESS_CAPTION = "Firmware Update Complete";
inline constexpr const char* NO_RESPONSE = "No response from the ";
inline constexpr const char* INVALID_VERSION_RESPONSE = "Invalid version response from the ";
inline constexpr const char* NO_READY_RESPONSE = "No ready response from the ";
inline constexpr const char* INVALID_READY_RESPONSE = "Invalid ready response from the ";
// Images the transfer refuses before it sends a byte (the dialog and
// qd-update refuse them earlier still, with their own texts).
inline constexpr const char* IMAGE_TOO_LARGE_RESPONSE = "Firmware image too large for the boot loader of the ";
inline constexpr const char* EMPTY_IMAGE_RESPONSE = "Empty firmware image for the ";
// The line stopped taking bytes (a hung adapter, a unit that stopped reading)
// or the port failed under a write.
inline constexpr const char* WRITE_FAILED_RESPONSE = "Unable to send data to the ";
// Every page accepted, then the end command could not be written.
inline constexpr const char* END_NOT_SENT_RESPONSE =
    "Every page was written, but the unit was not told to start its firmware: the end command could not be sent to the ";
// The end command was written, but the line hung up or failed (or did not
// drain) in the pause after it: whether the unit took it is not known. The
// dialog shows the box of a failed port instead; the rest say this.
inline constexpr const char* END_NOT_CONFIRMED_RESPONSE =
    "Every page was accepted, but the line failed as the end command went out, so the end command may not have "
    "reached the ";
// The line before the box of an invalid ready response, where the unit's
// boot loader sent its ready byte instead of an answer (the dialog's box
// stays as it is).
inline constexpr const char* UNIT_RESTARTED =
    "The unit restarted during the transfer: its boot loader sent its ready byte (0xD0) instead of an answer.";
inline constexpr const char* NO_FAILURE = "";

std::string BootLoaderVersionLine(const std::string& version); // "Boot loader version  =  %s"
std::string ProgressLine(int page, int pages);                 // "Sending hex file page  %d  of  %d"
// The Linux dialog's title while pages go out, so that a minimised window
// tells too: "37 % - Corvane Qd Interface Firmware Update".
std::string ProgressCaption(int page, int pages);
std::string SuccessStatusLine();   // "Corvane Qd Interface firmware successfully updated"
std::string SuccessBoxText();      // "The Corvane Qd Interface firmware has been successfully updated.     "
std::string FailureSentence(const char* sentence); // sentence + device + ".     "
std::string CommonFailureText();
// The common text for a run that ended before any byte of the firmware went
// out (the poll byte could not be sent while waiting for the boot loader):
// it says that nothing was sent instead of what a half transfer may leave.
std::string NothingSentFailureText();
std::string FailureBoxText(const char* sentence); // FailureSentence + CommonFailureText

// About box.
std::string AboutCaption();        // "About Corvane Qd Interface Update"
std::string AboutTitle();          // "Corvane Qd Interface Firmware Update"
inline constexpr const char* ABOUT_VERSION = "Version 2.0.0.42";
inline constexpr const char* ABOUT_RELEASED = "Released November 12, 2012";
inline constexpr const char* ABOUT_PURPOSE =
    "This update utility can only be used to update\nthe Corvane Ve4 & Zu8 Interface firmware.";
inline constexpr const char* ABOUT_RIGHTS_1 = "Copyright (C) 2004-2012 Brinmark Systems Ltd.";
inline constexpr const char* ABOUT_RIGHTS_2 = "All rights reserved.";
inline constexpr const char* ABOUT_CONTACT_LABEL = "Contact information:";
inline constexpr const char* ABOUT_CONTACT_LABELS = "Phone:\nFAX:\nEmail:\nWeb:\nHours:\nAddress:";
std::string AboutContactBlock();
inline constexpr const char* MAIL_SUBJECT_SUFFIX = "?Subject=Firmware Update";

} // namespace qd::text

namespace qd::text {
// Begin Update with no port button selected (the port list may be empty).
inline constexpr const char* NO_PORT_SELECTED =
    "No serial port is selected.     \n\nSelect the serial port of the Corvane Qd Interface, then press Begin Update again.     ";
// A firmware image the boot loader cannot take (data at 0xFF00 or above):
// `pages` of `pageSize` bytes where the boot loader takes `maxPages`.
std::string ImageTooLarge(int pages, int pageSize, int maxPages);
} // namespace qd::text
