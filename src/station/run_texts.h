// The sentences of an update run beyond the dialog's box texts (core/texts.h),
// as the front ends of a run of their own say them: qd-update and the station.
#pragma once

#include <cstddef>
#include <string>

namespace qd {

// The dialog's settings, so that the dialog pre-selects the port an update
// from the command line used.
inline constexpr const char* SETTINGS_COMPANY = "Brinmark Systems";
inline constexpr const char* SETTINGS_APP_NAME = "Ru_Rodadurav_Uzodev";
// The version every program of the package reports and logs.
inline constexpr const char* PROGRAM_VERSION = "2.0.0.41";

// The sentences of an update run that qd-update adds to the dialog's box
// texts (core/texts.h) or says where the dialog says nothing.
inline constexpr const char* NO_PRIVATE_FOLDER =
    "No private folder for it could be made (set TMPDIR to a folder of yours).";
// "Writing PATH failed (REASON); it was removed." `why` is " (reason)" or empty.
std::string ImageWriteFailed(const std::string& imagePath, const std::string& why);
// The image file changed under the run: what it holds is not what was built.
inline constexpr const char* IMAGE_CHANGED = "it no longer holds the image built from the HEX file";
std::string ImageTooLargeForLoader(size_t pages, size_t pageSize, size_t maxPages);
std::string WaitExpired(const std::string& seconds, const std::string& port);
inline constexpr const char* INTERRUPTED = "Firmware update interrupted ";
inline constexpr const char* INTERRUPTED_BEFORE_ANSWER = "before the boot loader answered; nothing was sent to the unit.";
inline constexpr const char* INTERRUPTED_WHILE_WAITING =
    "while waiting for the boot loader; no firmware was sent to the unit.";
// What the unit is left with after a run that ended inside the boot loader;
// the line that says so is kept wherever a message is shortened.
inline constexpr const char* STAYS_IN_BOOT_LOADER = " stays in its boot loader";
std::string InterruptedDuringPages(int accepted, size_t pages);
std::string InterruptedBeforePages();
// An image the boot loader was never sent (too large or empty): `sentence`
// completed by the device name, then that nothing was sent.
std::string ImageRefusedBeforeSending(const char* sentence);
std::string PortStoppedWorking(const std::string& port);
// A port that no unit has answered for `waited` ("1:00"), which keeps waiting.
std::string NoAnswer(const std::string& waited);
// --repeat: a port whose device went away, watched until it is back.
std::string WatchingForPort(const std::string& port);
// A station's network port whose connection was lost: said once, as it
// begins to connect again; then once it is connected again.
std::string NetworkPortReconnecting(const std::string& port);
std::string NetworkPortConnectedAgain(const std::string& port);
// --port auto: a port's adapter was unplugged; it is known again by its
// identity, on whichever device it comes back.
std::string WatchingForAdapter(const std::string& port);
// --port auto: the adapter is there but its port could not be used.
std::string AdapterUnusable(const std::string& port);
struct RunResult;

// What a unit answered instead of its identification, shown after the
// failure sentence: ` (expected "VE4/8-2.11-2560", got "VE4/8-2.10-2560")`.
// Both texts come escaped (ShownText); `cut`: the unit said more than shown.
std::string ReplyDetail(const std::string& expected, const std::string& got, bool cut);
// The message `message` with the reply detail of `r` after its first line;
// unchanged when `r` carries no reply.
std::string WithReplyDetail(const std::string& message, const RunResult& r);
} // namespace qd
