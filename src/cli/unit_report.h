// What one unit's update run tells the world: the engine's events and its
// result (engine/run_events.h). Each output of qd-update is one sink.
#pragma once

#include "engine/run_events.h"

namespace qd::cli {

using UnitResult = qd::RunResult;
using UnitReport = qd::RunSink;

} // namespace qd::cli
