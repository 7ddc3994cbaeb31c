// The texts of qd-update that the dialog does not have, beside the dialog's own (texts.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qd::cli {

inline constexpr const char* PROGRAM_VERSION = "2.0.0.41";

// The dialog's settings, so that the dialog pre-selects the port an update
// from the command line used.
inline constexpr const char* SETTINGS_COMPANY = "Brinmark Systems";
inline constexpr const char* SETTINGS_APP_NAME = "Ru_Rodadurav_Uzodev";

inline constexpr const char* USAGE =
    "Usage: qd-update --port PORT [--port PORT ...] [OPTION...]\n"
    "  or:  qd-update --port auto [--match VID:PID | --match PATTERN] [OPTION...]\n"
    "  or:  qd-update --list-ports [--port PORT]\n"
    "  or:  qd-update --convert HEX OUT\n"
    "  or:  qd-update --report LOG [--since DATE] [--csv]\n"
    "  or:  qd-update --help | --version\n"
    "\n"
    "Updates the firmware of the Corvane Ve4 and Zu8 Interface over a serial line.\n"
    "Start it, then press and release the unit's Reset button; the update runs\n"
    "when the boot loader answers.\n"
    "\n"
    "  -p, --port PORT        the serial port: a device path (/dev/ttyUSB0), its\n"
    "                         label as --list-ports shows it (ttyUSB0), or COMn;\n"
    "                         given several times, every unit is updated at once;\n"
    "                         auto: every serial adapter plugged in, now or later,\n"
    "                         gets a port of its own (station mode: implies --repeat)\n"
    "      --match WHAT       with --port auto, only the adapters with USB VID:PID\n"
    "                         (0403:6001) or whose device, by-id link or product\n"
    "                         matches the PATTERN (* and ?)\n"
    "  -f, --firmware FILE    a firmware description file (line 1 the version, line 2\n"
    "                         the HEX file, relative to the description's folder) or\n"
    "                         a HEX file; default: Qd_Interface.txt beside qd-update,\n"
    "                         else the one in the current folder\n"
    "  -w, --wait SECONDS     give up when the boot loader has not answered by then;\n"
    "                         without it qd-update waits until Ctrl-C\n"
    "      --no-remember      do not store the port for the dialog's next start\n"
    "      --progress STYLE   bar (on a terminal), lines (for logs), auto (default)\n"
    "      --repeat           station mode: after each unit, wait on the same port\n"
    "                         for the next one (swap the cable, press Reset) until\n"
    "                         Ctrl-C\n"
    "      --json             JSON lines on stdout, one object per event\n"
    "  -v, --verbose          also the port's settings, the image's size and SHA-256,\n"
    "                         each pause, each resend with the unit's byte\n"
    "  -q, --quiet            only errors and the result\n"
    "      --log FILE         append each unit's result to the run log FILE, one JSON\n"
    "                         line per unit (read it with --report)\n"
    "      --trace FILE       write the wire trace of the run to FILE: every byte\n"
    "                         sent and received, each pause, every port in one file\n"
    "      --list-ports       list the serial ports: label, device, adapter\n"
    "      --convert HEX OUT  write the page image of HEX to OUT, as it would be sent\n"
    "      --report LOG       totals of a run log per day, firmware version and\n"
    "                         failure; --since DATE (YYYY-MM-DD, UTC) from that day\n"
    "                         on, --csv the records as CSV instead\n"
    "  -h, --help             this text\n"
    "  -V, --version          the version\n"
    "\n"
    "Several ports or --repeat, without --wait: Ctrl-C ends the ports still waiting\n"
    "for a unit as \"no unit\" (not failed), prints the summary and exits as the\n"
    "units that were updated or failed decide; Ctrl-C during a transfer interrupts\n"
    "that unit (exit 130), as it does with one port.\n"
    "\n"
    "Exit codes: 0 updated; 2 bad command line; 3 description file; 4 HEX file\n"
    "missing; 5 HEX file invalid; 6 firmware too large; 7 page image file;\n"
    "8 port cannot be opened; 9 --wait ran out; 10 no response; 11 invalid version\n"
    "response; 12 no ready response; 13 invalid ready response; 14 port lost;\n"
    "15 --convert output not written; 16 several units (or --repeat): at least one\n"
    "failed; 17 --report: log unreadable or damaged; 130 interrupted.\n";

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
// --repeat: a port whose device went away, watched until it is back.
std::string WatchingForPort(const std::string& port);
// --port auto: a port's adapter was unplugged; it is known again by its
// identity, on whichever device it comes back.
std::string WatchingForAdapter(const std::string& port);
// --port auto: the adapter is there but its port could not be used.
std::string AdapterUnusable(const std::string& port);
// --port auto with no adapter (that `match` takes, when given) plugged in.
std::string WaitingForAnAdapter(const std::string& match);
// --convert HEX OUT where OUT is the HEX file itself.
std::string ConvertOutputIsInput(const std::string& out);

} // namespace qd::cli
