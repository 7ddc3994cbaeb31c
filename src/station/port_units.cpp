#include "station/port_units.h"

#include "core/clock.h"
#include "core/unit_traces.h"
#include "station/console_text.h"
#include "station/exit_codes.h"
#include "station/run_texts.h"

#include <algorithm>
#include <optional>

namespace qd::station {

namespace {

// Passes a round's events on to the front end, and keeps its result back for
// the loop to decide on: everything but the result reaches the front end as
// it comes. A round that connects a network port again asks the front end
// for its sink only once the port is open (`connectedAgain`: the line said
// first), so that tries that find the server still away show nothing.
class RoundSink : public RunSink {
public:
    RoundSink(PortFront& front, int unit, bool lazy, std::string connectedAgain = {})
        : m_Front(front), m_Unit(unit), m_ConnectedAgain(std::move(connectedAgain))
    {
        if (!lazy)
            Inner();
    }
    void On(const RunEvent& event) override
    {
        if (std::holds_alternative<run_event::LoaderAnswered>(event))
            m_Answered = true;
        if (std::holds_alternative<run_event::Result>(event))
            return;
        if (std::holds_alternative<run_event::PortOpened>(event)) {
            m_Opened = true;
            if (!m_Inner && !m_ConnectedAgain.empty())
                Inner().Note(m_ConnectedAgain);
        }
        m_Passed = true;
        Inner().On(event);
    }
    // The front end's sink of this round, asked for now if it was not yet.
    RunSink& Inner()
    {
        if (!m_Inner)
            m_Inner = &m_Front.Events(m_Unit);
        return *m_Inner;
    }
    bool Answered() const { return m_Answered; }
    bool Opened() const { return m_Opened; }
    // Whether any event of the round reached the front end.
    bool Passed() const { return m_Passed; }

private:
    PortFront& m_Front;
    int m_Unit;
    std::string m_ConnectedAgain;
    RunSink* m_Inner = nullptr;
    bool m_Answered = false;
    bool m_Opened = false;
    bool m_Passed = false;
};

// Whether the port is to stop: Ctrl-C or Stop, a reader that went, a device
// gone from the port list.
bool PortStopped(const UnitEnvironment& env, const PortTarget& target)
{
    return (env.m_Interrupted && env.m_Interrupted()) || (env.m_StopWaiting && env.m_StopWaiting()) ||
           (env.m_DeviceVanished && env.m_DeviceVanished(target.m_Device));
}

// The pause before the next try to connect: false when the port is to stop.
bool PauseBeforeReconnect(const UnitEnvironment& env, const PortTarget& target, uint32_t ms)
{
    Clock& clock = *env.m_Clock;
    const uint32_t end = clock.TickCount() + ms;
    for (;;) {
        if (PortStopped(env, target))
            return false;
        const uint32_t now = clock.TickCount();
        if (DeadlineReached(now, end))
            return true;
        clock.Sleep(std::min<uint32_t>(end - now, RECONNECT_SLICE_MS));
    }
}

} // namespace

RunResult RunPortUnits(PortLoop loop, PortFront& front)
{
    RunResult r;
    // A network port that lost its connection: the tries to connect again,
    // and the pause before the next one.
    bool reconnecting = false;
    bool connectedBefore = false;
    int quietTries = 0; // tries since the last connection closed, before anything is said
    uint32_t pauseMs = RECONNECT_FIRST_PAUSE_MS;
    const std::string shownName = ShownText(loop.m_Target.m_Name.empty() ? loop.m_Target.m_Device : loop.m_Target.m_Name);
    for (int unit = 1;;) {
        RoundSink round(front, unit, reconnecting || quietTries > 0,
                        reconnecting ? NetworkPortConnectedAgain(shownName) : std::string());
        // With a trace kept unit by unit, the round's lines go in a section
        // of their own, ended before the unit's result is told (so that the
        // trace holds the whole unit its log line names).
        std::shared_ptr<UnitTraces::Section> section;
        UnitEnvironment env = loop.m_Env;
        if (UnitTraces* traces = loop.m_Env.m_UnitTraces) {
            section = traces->Begin(TraceChannel(loop.m_Env, loop.m_Target), unit);
            env.m_Trace = &UnitTraces::Trace(*section);
        }
        if (!loop.m_Target.m_Error.empty()) {
            r = RunResult{};
            r.m_End = RunEnd::PortUnavailable;
            r.m_ExitCode = ExitCodeOf(r);
            r.m_Message = loop.m_Target.m_Error;
        } else {
            r = RunPreparedUnit(loop.m_Settings, env, *loop.m_Firmware, loop.m_Target, loop.m_Serial, round);
        }
        if (round.Opened()) {
            connectedBefore = true;
            reconnecting = false;
            quietTries = 0;
        }
        const bool lost = ConnectionLost(r, loop.m_Target.m_Device, connectedBefore, loop.m_Rule);
        // A network port whose connection went: a unit it cut off is a
        // failed unit; a wait it cut off, or a try that found the server
        // still away, had none. Said once; then the port connects again.
        const UnitEnd end = lost && !round.Answered() ? UnitEnd::NoUnit
                                                      : ClassifyEnd(r, round.Answered(), unit - 1, loop.m_Rule);
        if (section)
            loop.m_Env.m_UnitTraces->End(*section, end != UnitEnd::Unit ? "none" : r.m_Ok ? "updated" : "failed");
        const bool wasUnit = end == UnitEnd::Unit;
        if (lost && !reconnecting && !round.Opened() && !wasUnit && quietTries < RECONNECT_QUIET_TRIES) {
            // Turned away just after the last connection closed: tried again
            // shortly, without a word.
            ++quietTries;
            if (round.Passed())
                front.NoUnit(unit, r, false);
            if (!PauseBeforeReconnect(loop.m_Env, loop.m_Target, RECONNECT_QUIET_PAUSE_MS))
                return r;
            continue;
        }
        if (lost) {
            if (wasUnit)
                front.Unit(unit++, r);
            else if (round.Passed())
                front.NoUnit(unit, r, false);
            if (!reconnecting) {
                round.Inner().Note(NetworkPortReconnecting(shownName));
                front.Reconnecting();
                reconnecting = true;
                pauseMs = RECONNECT_FIRST_PAUSE_MS;
            }
            if (!PauseBeforeReconnect(loop.m_Env, loop.m_Target, pauseMs))
                return r;
            pauseMs = std::min(pauseMs * 2, RECONNECT_LONGEST_PAUSE_MS);
            continue;
        }
        round.Inner();
        if (wasUnit)
            front.Unit(unit++, r);
        else
            front.NoUnit(unit, r, end == UnitEnd::NoUnitNoted);
        if (!front.Next(loop.m_Target, r, wasUnit))
            return r;
    }
}

} // namespace qd::station
