// No file a run writes may be a file it reads or another one it writes: the
// wire trace (--trace) replaces its file whole and the run log (--log) is
// appended to, so either one aimed at the firmware, its description or the
// other would destroy it. Names are compared by what they name (the same
// file through any link, or the same final path before it exists), never as
// text, and a clash is refused before anything is written.
#pragma once

#include "cli/options.h"

#include <string>

namespace qd::cli {

// The command line's error for the first clash ("--trace names the firmware
// file fw.hex"), without the program name; empty when there is none.
// `programFolder` finds the default description, as the run does.
std::string OutputClash(const CliOptions& options, const std::string& programFolder,
                        const std::string& currentFolder = std::string());

} // namespace qd::cli
