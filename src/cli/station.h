// Several units at once from one qd-update (and the station mode that keeps
// each port going): the firmware is converted once, then every port runs the
// single unit's exchange on a thread of its own, so each unit sees exactly
// the bytes and pauses a lone run gives it and no unit can hold up another.
#pragma once

#include "cli/options.h"
#include "cli/run_environment.h"

namespace qd::cli {

// Returns 0 when every unit was updated, 16 when any failed, 130 after
// Ctrl-C; with one port and no --repeat, that unit's own code.
int RunStation(const CliOptions& options, const RunEnvironment& env);

} // namespace qd::cli
