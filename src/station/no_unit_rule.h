// When a port's run had no unit at all: the one rule of both station front
// ends (qd-update's several ports, --repeat and --port auto, and qd-station's
// tiles). A port whose boot loader never answered sent nothing but poll
// bytes; whether that is a failed unit or no unit depends on how its run
// ended and on what the station is for.
#pragma once

#include "engine/run_events.h"

#include <cstdint>
#include <string>

namespace qd::station {

struct NoUnitRule {
    // A stop (Ctrl-C, Stop, a reader that went) while the port waits: no
    // unit was there.
    bool m_StopWhileWaiting = false;
    // The port went away while it waited, or could not be opened again after
    // a unit of its own (an adapter unplugged with its cable, a unit swapped
    // with its adapter): no unit, however soon after the last one it came.
    bool m_PortGoneWhileWaiting = false;
    // A port that cannot be opened had no unit even before its first one
    // (--port auto: its adapter was pulled as it was found).
    bool m_OpenFailureIsNoUnit = false;
    // A network port whose connection was lost (while it waited, or under a
    // unit's transfer), or that cannot be connected again after it was
    // connected, connects again and goes on waiting for units: a station
    // that waits for unit after unit (--repeat, qd-station's tiles).
    bool m_ReconnectNetwork = false;
};

// A port that has waited this long without an answer says so (and what to
// look at), and keeps waiting: a unit that never answers counts no failure.
inline constexpr uint32_t NO_ANSWER_MS = 60000;

enum class UnitEnd {
    Unit,         // a unit's result: counted, logged, shown
    NoUnit,       // no unit; nothing to say
    NoUnitNoted,  // no unit; the result's first line says what became of the port
};

// Whether a round of a port's loop left a network port without its
// connection, so that the loop connects again (m_ReconnectNetwork): the
// connection dropped during the round (RunEnd::PortLost), or it could not be
// had again (a network open failure) although `connectedBefore`, an earlier
// round or this one, had the port open. Never for a local port, for a stop,
// or for a port that was never connected (its first open fails as it did).
bool ConnectionLost(const RunResult& result, const std::string& device, bool connectedBefore, const NoUnitRule& rule);

// `answered`: the boot loader's ready byte came. `unitsBefore`: the units this
// port reported since it was started.
UnitEnd ClassifyEnd(const RunResult& result, bool answered, int unitsBefore, const NoUnitRule& rule);

} // namespace qd::station
