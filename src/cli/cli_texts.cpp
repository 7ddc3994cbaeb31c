/*
 * Builds the messages that depend on the command line and picks out the notes that quiet mode must
 * still show.
 */
#include "cli/cli_texts.h"

#include "station/console_text.h"
#include "core/texts.h"
#include "serial/network_port.h"
#include "engine/run_events.h"

namespace qd::cli {

std::string WaitingForAnAdapter(const std::string& match)
{
    return "qd-update: no serial adapter" + (match.empty() ? std::string() : " matching " + match) +
           " is plugged in; waiting for one (Ctrl-C ends).";
}

std::string ConvertOutputIsInput(const std::string& out)
{
    return "The output " + out + " is the HEX file itself; choose another name. Nothing was written.";
}

bool IsFileWarning(const std::string& note)
{
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    return note.rfind("qd-update: ", 0) == 0 || note == PORT_NOT_REMEMBERED;
}

} // namespace qd::cli
