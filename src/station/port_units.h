// One port's units, one after the other: the loop both station front ends run
// on each port's thread (qd-update's several ports, --repeat and --port auto;
// the station window's tiles). Each round waits for a unit and runs it
// (station/unit_run.h); the loop decides, by the one no-unit rule
// (station/no_unit_rule.h), whether the round was a unit, numbers the units
// (rounds without one take no number), and asks the front end where and
// whether the next unit is to be awaited. A network port that lost its
// connection (NoUnitRule::m_ReconnectNetwork) connects again by itself,
// saying so once, with a pause that grows from RECONNECT_FIRST_PAUSE_MS to
// RECONNECT_LONGEST_PAUSE_MS between tries, until it is connected or the
// port is to stop (Ctrl-C, Stop, a reader that went).
#pragma once

#include "engine/run_events.h"
#include "station/no_unit_rule.h"
#include "station/unit_run.h"

namespace qd::station {

// The pauses between a network port's tries to connect again: the first,
// doubled after each try, up to the longest. Each looks at the stop request
// every RECONNECT_SLICE_MS.
inline constexpr uint32_t RECONNECT_FIRST_PAUSE_MS = 1000;
inline constexpr uint32_t RECONNECT_LONGEST_PAUSE_MS = 5000;
inline constexpr uint32_t RECONNECT_SLICE_MS = 50;
// A server that turns the next connection away just after the last one
// closed (ser2net still releasing its serial device) is tried again this
// many times, this long apart, before the port is said to have lost its
// connection.
inline constexpr int RECONNECT_QUIET_TRIES = 2;
inline constexpr uint32_t RECONNECT_QUIET_PAUSE_MS = 250;

// What a port's loop tells its front end, and asks of it.
class PortFront {
public:
    virtual ~PortFront() = default;
    // The sink of the coming round's events, for unit `unit` if it is one.
    // Every event goes to it but the result, which the loop decides on.
    // Asked before Unit() and NoUnit(); a try to connect a network port
    // again that does not connect asks nothing at all.
    virtual RunSink& Events(int unit) = 0;
    // The round was unit `unit`: its result, to be shown, counted, logged.
    virtual void Unit(int unit, const RunResult& result) = 0;
    // The round had no unit; `noted`: the result's first line says what
    // became of the port (it went away, it cannot be opened again).
    virtual void NoUnit(int unit, const RunResult& result, bool noted) = 0;
    // After a round: whether the port awaits another unit, and on which
    // target (an adapter may come back on another device). `wasUnit`: the
    // round was a unit. Not asked after a round that left a network port
    // without its connection: the loop connects it again itself.
    virtual bool Next(PortTarget& target, const RunResult& last, bool wasUnit) = 0;
    // A network port lost its connection and is being connected again (told
    // once, after the note that says so); its next round's events say it is back.
    virtual void Reconnecting() {}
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
