// Where qd-update runs its units: a unit's surroundings (station/unit_run.h)
// and where its outputs go; and what its options ask of each unit's run.
#pragma once

#include "cli/options.h"
#include "serial/port_list.h"
#include "station/unit_run.h"

#include <cstdio>
#include <functional>
#include <vector>

namespace qd::cli {

// A unit's surroundings, and where qd-update's outputs go.
struct RunEnvironment : UnitEnvironment {
    std::FILE* m_Out = stdout; // the result line
    std::FILE* m_Err = stderr; // everything else
    bool m_Bar = false;
    int m_Columns = 0;
    // One port's plain lines go into a file or a pipe: each starts with the
    // time, as the lines of several ports do.
    bool m_StampLines = false;
    long long (*m_Now)() = nullptr; // wall time in ms since 1970; null: the system's
    // The system's ports by their names, where --port auto looks for
    // adapters beside the catalog (serial/port_list.h); empty: ListSystemPorts.
    std::function<std::vector<PortEntry>()> m_SystemPorts;
};

// What one unit's run is asked for by qd-update's options; `remember`: the
// run may store its port for the dialog (a lone unit).
UnitRunSettings UnitSettingsOf(const CliOptions& options, bool remember);

} // namespace qd::cli
