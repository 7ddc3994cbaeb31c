// Exit codes of qd-update: one per way a run can end, so that a script can
// tell a missing file from a silent unit without reading the messages.
// docs/qd-update.md lists them for users. The one table from every end of a
// run (the outcomes of firmware/update_outcome.h, the engine's ends) to its
// code is here, with qd-update: the dialog has no exit codes.
#pragma once

#include "engine/run_events.h"
#include "firmware/update_outcome.h"

namespace qd {

enum ExitCode : int {
    EXIT_OK = 0,
    EXIT_USAGE = 2,                 // the command line makes no sense
    EXIT_DESCRIPTION_MISSING = 3,   // the firmware description file cannot be read or names no HEX file
    EXIT_HEX_MISSING = 4,           // the HEX file cannot be opened or read
    EXIT_HEX_INVALID = 5,           // the HEX file is not a valid firmware hex file
    EXIT_IMAGE_TOO_LARGE = 6,       // more pages than the boot loader takes; nothing was sent
    EXIT_IMAGE_FILE = 7,            // the page image cannot be written or read back (full disk, no temp folder)
    EXIT_PORT_UNAVAILABLE = 8,      // the serial port cannot be opened
    EXIT_WAIT_EXPIRED = 9,          // --wait ran out before the boot loader announced itself
    EXIT_NO_RESPONSE = 10,          // "No response from the ..."
    EXIT_INVALID_VERSION = 11,      // "Invalid version response from the ..."
    EXIT_NO_READY = 12,             // "No ready response from the ..."
    EXIT_INVALID_READY = 13,        // "Invalid ready response from the ..."
    EXIT_PORT_LOST = 14,            // the port stopped working during the run (unplugged, closed)
    EXIT_OUTPUT_FILE = 15,          // --convert could not write its output
    EXIT_SOME_FAILED = 16,          // several units (or --repeat): at least one was not updated
    EXIT_LOG_FILE = 17,             // --report: the log cannot be read, or lines before its last are damaged
    EXIT_INTERRUPTED = 130,         // Ctrl-C or SIGTERM
};

// The code of each end of the exchange and of each page image status.
int ExitCodeOf(TransferOutcome outcome);
int ExitCodeOf(PageImageStatus status);

// The code of each end of a run. A run that could not have its firmware keeps
// the code it was given (the file that was missing says which).
int ExitCodeOf(const RunResult& result);

} // namespace qd
