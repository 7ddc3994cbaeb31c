// The texts of qd-update that the dialog does not have, beside the dialog's own (texts.h).
#pragma once

#include "station/run_texts.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/run_events.h"

namespace qd::cli {


// The whole help text as one string: the compiler joins the pieces, so each line needs its own \n,
// and a piece without one would run into the next. Descriptions start after 25 characters, and
// their continuation lines are indented by the same 25 spaces; "  -p, --port PORT" is 17
// characters long and so gets 8 spaces. Nothing here ties the text to the code that reads the
// options or returns the exit codes, so a change to an option, a default or an exit code has to be
// made here by hand as well.
inline constexpr const char* USAGE =
    "Usage: qd-update --port PORT [--port PORT ...] [OPTION...]\n"
    "  or:  qd-update --port auto [--match VID:PID | --match PATTERN] [OPTION...]\n"
    "  or:  qd-update --list-ports [--port PORT]\n"
    "  or:  qd-update --convert HEX OUT\n"
    "  or:  qd-update --report LOG [LOG...] [--since WHEN] [--until WHEN] [OPTION...]\n"
    "  or:  qd-update --help | --version\n"
    "\n"
    "Updates the firmware of the Corvane Ve4 and Zu8 Interface over a serial line.\n"
    "Start it, then press and release the unit's Reset button; the update runs\n"
    "when the boot loader answers.\n"
    "\n"
    "  -p, --port PORT        the serial port: a device path (/dev/ttyUSB0), its\n"
    "                         label as --list-ports shows it (ttyUSB0), or COMn; a\n"
    "                         network port: rfc2217://HOST:PORT (telnet, RFC 2217)\n"
    "                         or tcp://HOST:PORT (raw TCP);\n"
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
    "      --label TEXT       the unit's label (a serial number), for its result and\n"
    "                         its log line; one port without --repeat\n"
    "      --list-ports       list the serial ports: label, device, adapter\n"
    "      --convert HEX OUT  write the page image of HEX to OUT, as it would be sent\n"
    "      --report LOG...    totals of run logs (several: merged by time) per day,\n"
    "                         firmware version and failure; --since WHEN and\n"
    "                         --until WHEN (YYYY-MM-DD, today, yesterday, 7d, 12h;\n"
    "                         days in UTC) the units that ended then, --label TEXT\n"
    "                         the unit of that label, --failed each failed unit\n"
    "                         (time, port, label, unit, exit code, page, reason),\n"
    "                         --csv the records as CSV instead\n"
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

// --port auto with no adapter (that `match` takes, when given) plugged in.
std::string WaitingForAnAdapter(const std::string& match);
// --convert HEX OUT where OUT is the HEX file itself.
std::string ConvertOutputIsInput(const std::string& out);

// A note that warns of a file the run could not write (the wire trace, the
// run log: "qd-update: ..."; the settings file): kept with -q too.
bool IsFileWarning(const std::string& note);

} // namespace qd::cli
