/*
 * Builds the updater's messages that need a value or a shared constant joined in, from the string
 * constants in the header. The functions keep no state and return a new string by value, so they
 * can be called in any order. Failure texts are layered: one sentence about what went wrong, then
 * a common block with retry advice and support contacts. The blanks and line feeds inside the
 * literals are part of the text.
 */
#include "core/texts.h"

namespace qd::text {

// The std::string around DEVICE_NAME is needed because two C strings cannot be joined with +.
std::string WindowCaption() { return std::string(DEVICE_NAME) + " Firmware Update"; }
std::string AboutMenuEntry() { return std::string("About ") + DEVICE_NAME + " Update..."; }
std::string UpdateBoxCaption() { return std::string(DEVICE_NAME) + " Update"; }

std::string InstructionText()
{
    return "- Connect the Corvane Ve4 or Zu8 Interface to a serial port on your PC.\n"
           "- Connect the AC adapter to the Qd Interface.\n"
           "- Select the appropriate serial port (COM1 to COM21).\n"
           "- Press the Begin Update button below.\n"
           "- Press and release the Reset button on the back of the Qd Interface.\n"
           "- Monitor the Firmware Update Status information.\n"
           "- A message box will indicate the success of the update.";
}

std::string DescriptionFileMissing(const std::string& path)
{
    return "Unable to open the firmware description file:     \n"
           "     " + path + "     \n\n"
           "Firmware update wil be disabled.";
}

std::string FirmwareNotFound(const std::string& besideProgram, const std::string& currentFolder)
{
    const auto shown = [](std::string folder) {
        // Drops one trailing slash for display, so "/opt/qd/" shows as "/opt/qd"; the size test
        // keeps the root folder "/" from becoming empty.
        if (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        return folder;
    };
    std::string s = std::string("No firmware description file (") + DESCRIPTION_FILE_NAME + ") was found.     \n\n" +
                    "The program looked for it beside itself, in " + shown(besideProgram);
    // The second folder is named only when it is given and differs from the first, so the same
    // place is not listed twice.
    if (!currentFolder.empty() && currentFolder != besideProgram)
        s += ",     \nand in the folder it was started from, " + shown(currentFolder);
    return s + ".     \n\nFirmware update will be disabled until you choose a firmware file.";
}

std::string HexFileMissing(const std::string& hexFileName)
{
    return "Unable to open the firmware hex file:     \n"
           "     " + hexFileName + "     ";
}

std::string NoSerialPortsInstalled() { return "There are no serial ports installed on this computer.     "; }

std::string PortsBeyondButtonsNote(const std::vector<int>& ports)
{
    std::string names;
    // The first name gets no separator, the last gets " and ", those between get a comma: 23, 25,
    // 27 gives "COM23, COM25 and COM27". Testing i == 0 first keeps a single port free of " and ".
    for (size_t i = 0; i < ports.size(); ++i)
        names += (i == 0 ? "" : i + 1 == ports.size() ? " and " : ", ") + ("COM" + std::to_string(ports[i]));
    // The lowest port, given the ascending order, serves as the example for --port; the check
    // keeps ports[0] from being read on an empty list.
    const std::string first = ports.empty() ? std::string("COMn") : "COM" + std::to_string(ports[0]);
    return names + (ports.size() == 1 ? " is" : " are") +
           " present, but this program offers COM1 to COM22. In Device Manager, give the adapter a port number "
           "from 1 to 22 (Port Settings, Advanced), or use qd-update.exe --port " + first + ".";
}

std::string UnableToOpenPort(int port)
{
    return "Unable to open serial port COM" + std::to_string(port) + "     ";
}

std::string BootLoaderVersionLine(const std::string& version)
{
    return "Boot loader version  =  " + version;
}

std::string ProgressCaption(int page, int pages)
{
    // Widened before multiplying so that page * 100 cannot overflow an int; the division rounds
    // down, so page 3 of 8 gives 300 / 8 = 37. Zero pages give 0 instead of a division by zero.
    const int percent = pages > 0 ? static_cast<int>(static_cast<long long>(page) * 100 / pages) : 0;
    return std::to_string(percent) + " % - " + WindowCaption();
}

std::string ProgressLine(int page, int pages)
{
    return "Sending hex file page  " + std::to_string(page) + "  of  " + std::to_string(pages);
}

std::string SuccessStatusLine() { return std::string(DEVICE_NAME) + " firmware successfully updated"; }

std::string SuccessBoxText()
{
    return std::string("The ") + DEVICE_NAME + " firmware has been successfully updated.     ";
}

// The sentence must end in a blank, as "No response from the " does, because the device name
// follows directly.
std::string FailureSentence(const char* sentence)
{
    return std::string(sentence) + DEVICE_NAME + ".     ";
}

namespace {

// The common text of a failed run, around one sentence on what the unit
// may now hold.
std::string FailureTextAround(const std::string& unitSentence)
{
    std::string t;
    // The leading line feeds end the caller's sentence and leave a blank line, so the block can be
    // appended as it is.
    t += "\n\n";
    t += "Firmware update terminated.\n";
    t += "\n";
    // unitSentence brings its own line feed; the one added next then makes the blank line.
    t += unitSentence;
    t += "\n";
    t += "You should retry the firmware update procedure.\n";
    t += "\n";
    t += "If you continue to have problems, contact Brinmark Systems for support.\n";
    t += std::string("     Office hours ") + SUPPORT_HOURS + "\n";
    t += std::string("     ") + SUPPORT_PHONE + "\n";
    t += std::string("     ") + SUPPORT_EMAIL + "\n";
    t += std::string("     ") + SUPPORT_WEB + "\n";
    t += "\n";
    return t;
}

} // namespace

std::string CommonFailureText()
{
    return FailureTextAround(std::string("If some of the hex file was transferred, the firmware in the ") +
                             DEVICE_NAME + " may be corrupt.     \n");
}

std::string NothingSentFailureText()
{
    return FailureTextAround(std::string("Nothing was sent to the ") + DEVICE_NAME + ".     \n");
}

// Takes the text about a possibly corrupt unit; for a run that sent nothing, join FailureSentence
// with NothingSentFailureText instead.
std::string FailureBoxText(const char* sentence) { return FailureSentence(sentence) + CommonFailureText(); }

std::string AboutCaption() { return std::string("About ") + DEVICE_NAME + " Update"; }
std::string AboutTitle() { return std::string(DEVICE_NAME) + " Firmware Update"; }

std::string AboutContactBlock()
{
    // The line order must match ABOUT_CONTACT_LABELS, which is a separate string; the address
    // comes last because its three lines share one label.
    return std::string(SUPPORT_PHONE) + "\n" + SUPPORT_FAX + "\n" + "mailto:" + SUPPORT_EMAIL + "\n" +
           SUPPORT_WEB + "\n" + SUPPORT_HOURS + "\n" + SUPPORT_ADDRESS_STREET + "\n" + SUPPORT_ADDRESS_BOX +
           "\n" + SUPPORT_ADDRESS_TOWN;
}

// Only words the message and compares nothing: 300, 128 and 256 give "300 pages of 128 bytes, at
// most 256".
std::string ImageTooLarge(int pages, int pageSize, int maxPages)
{
    return "The firmware file is too large for the boot loader: " + std::to_string(pages) + " pages of " +
           std::to_string(pageSize) + " bytes, at most " + std::to_string(maxPages) +
           ".     \n\nNothing was sent to the " + DEVICE_NAME + ".     ";
}

} // namespace qd::text
