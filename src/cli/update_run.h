// One update run from the command line: the update engine's run
// (engine/update_engine.h), driven from a loop and reported on the console
// instead of in status lines and message boxes.
#pragma once

#include "cli/options.h"
#include "cli/run_environment.h"

namespace qd::cli {

// Returns the exit code (station/exit_codes.h). One port without --json and
// --repeat: the run as it always was; otherwise the station (cli/station.h).
int RunUpdate(const CliOptions& options, const RunEnvironment& env);

} // namespace qd::cli
