/*
 * Maps the command line's options to one unit's settings; the caller and the option must both
 * allow remembering.
 */
#include "cli/run_environment.h"

namespace qd::cli {

UnitRunSettings UnitSettingsOf(const CliOptions& options, bool remember)
{
    UnitRunSettings s;
    s.m_WaitMs = options.m_WaitMs;
    s.m_Remember = remember && options.m_Remember;
    s.m_WatchPauses = options.m_Verbosity == Verbosity::Verbose;
    return s;
}

} // namespace qd::cli
