// One port's units, one after the other: the loop both station front ends run
// on each port's thread (qd-update's several ports, --repeat and --port auto;
// the station window's tiles). Each round waits for a unit and runs it
// (station/unit_run.h); the loop decides, by the one no-unit rule
// (station/no_unit_rule.h), whether the round was a unit, numbers the units
// (rounds without one take no number), and asks the front end where and
// whether the next unit is to be awaited.
#pragma once

#include "engine/run_events.h"
#include "station/no_unit_rule.h"
#include "station/unit_run.h"

namespace qd::station {

// What a port's loop tells its front end, and asks of it.
class PortFront {
public:
    virtual ~PortFront() = default;
    // The sink of the coming round's events, for unit `unit` if it is one.
    // Every event goes to it but the result, which the loop decides on.
    virtual RunSink& Events(int unit) = 0;
    // The round was unit `unit`: its result, to be shown, counted, logged.
    virtual void Unit(int unit, const RunResult& result) = 0;
    // The round had no unit; `noted`: the result's first line says what
    // became of the port (it went away, it cannot be opened again).
    virtual void NoUnit(int unit, const RunResult& result, bool noted) = 0;
    // After a round: whether the port awaits another unit, and on which
    // target (an adapter may come back on another device). `wasUnit`: the
    // round was a unit.
    virtual bool Next(PortTarget& target, const RunResult& last, bool wasUnit) = 0;
};

struct PortLoop {
    UnitRunSettings m_Settings;
    UnitEnvironment m_Env;
    const PreparedFirmware* m_Firmware = nullptr;
    PortTarget m_Target;                     // a target with m_Error set is a port that cannot be opened
    SerialDeviceFactory* m_Serial = nullptr; // null: m_Env's, then the platform's
    NoUnitRule m_Rule;
};

// Runs the port's rounds until the front end's Next() says no more; returns
// the last round's result.
RunResult RunPortUnits(PortLoop loop, PortFront& front);

} // namespace qd::station
