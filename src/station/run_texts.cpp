#include "station/run_texts.h"

#include "core/texts.h"
#include "engine/run_events.h"
#include "serial/network_port.h"
#include "station/console_text.h"

namespace qd {

std::string ImageWriteFailed(const std::string& imagePath, const std::string& why)
{
    return "Writing " + imagePath + " failed" + why + "; it was removed.";
}

std::string ImageTooLargeForLoader(size_t pages, size_t pageSize, size_t maxPages)
{
    return "The firmware is too large for the boot loader: its page image has " + std::to_string(pages) +
           " pages of " + std::to_string(pageSize) + " bytes, and at most " + std::to_string(maxPages) +
           " can be sent (the HEX file holds data at 0xFF00 or above). Nothing was sent.";
}

std::string WaitExpired(const std::string& seconds, const std::string& port)
{
    return "The boot loader of the " + std::string(text::DEVICE_NAME) + " did not answer within " + seconds +
           " (--wait). Was the Reset button pressed, and is the unit on " + port + "? Nothing was sent.";
}

std::string InterruptedDuringPages(int accepted, size_t pages)
{
    return "after " + std::to_string(accepted) + " of " + std::to_string(pages) + " pages were accepted.\nThe " +
           text::DEVICE_NAME + STAYS_IN_BOOT_LOADER +
           " with incomplete firmware: run qd-update again and press its Reset button.";
}

std::string InterruptedBeforePages()
{
    return "before any page was sent.\nThe " + std::string(text::DEVICE_NAME) + STAYS_IN_BOOT_LOADER +
           " until its Reset button is pressed.";
}

std::string ImageRefusedBeforeSending(const char* sentence)
{
    return std::string(sentence) + text::DEVICE_NAME + ".\nNothing was sent to the unit; it stays in its boot loader " +
           "until its Reset button is pressed.";
}

std::string PortStoppedWorking(const std::string& port)
{
    if (IsNetworkPortName(port))
        return "The network port " + port +
               " stopped working: the connection was closed (the server stopped, the network failed, or another "
               "client took the port over).";
    return "The serial port " + port +
           " stopped working: the cable or USB adapter was unplugged, or the device was closed.";
}

std::string NoAnswer(const std::string& waited)
{
    return "No unit has answered for " + waited + ": is one connected and powered, and was Reset pressed?";
}

std::string WatchingForPort(const std::string& port)
{
    return "Waiting for " + port + " to come back; plug the adapter in again, or press Ctrl-C.";
}

std::string NetworkPortReconnecting(const std::string& port)
{
    return "The network port " + port +
           " lost its connection; connecting again until the server answers, or press Ctrl-C.";
}

std::string NetworkPortConnectedAgain(const std::string& port)
{
    return "The network port " + port + " is connected again.";
}

std::string WatchingForAdapter(const std::string& port)
{
    return "The adapter of " + port + " was unplugged; waiting for it to be plugged in again, or press Ctrl-C.";
}

std::string AdapterUnusable(const std::string& port)
{
    return port + " cannot be used; unplug its adapter and plug it in again, or press Ctrl-C.";
}

std::string ReplyDetail(const std::string& expected, const std::string& got, bool cut)
{
    return " (expected \"" + expected + "\", got \"" + got + (cut ? "\"...)" : "\")");
}

std::string WithReplyDetail(const std::string& message, const RunResult& r)
{
    if (r.m_Expected.empty())
        return message;
    const size_t lf = message.find('\n');
    const std::string detail = ReplyDetail(ShownText(r.m_Expected), ShownText(r.m_Reply), r.m_ReplyCut);
    if (lf == std::string::npos)
        return message + detail;
    return message.substr(0, lf) + detail + message.substr(lf);
}

} // namespace qd
