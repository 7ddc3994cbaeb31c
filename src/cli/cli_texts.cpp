#include "cli/cli_texts.h"

#include "core/texts.h"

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

} // namespace qd::cli
