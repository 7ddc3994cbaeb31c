#include "station/port_units.h"

#include "station/exit_codes.h"
#include "core/unit_traces.h"

#include <optional>

namespace qd::station {

namespace {

// Passes a round's events on, and keeps its result back for the loop to
// decide on: everything but the result reaches the front end as it comes.
class RoundSink : public RunSink {
public:
    explicit RoundSink(RunSink& inner) : m_Inner(inner) {}
    void On(const RunEvent& event) override
    {
        if (std::holds_alternative<run_event::LoaderAnswered>(event))
            m_Answered = true;
        if (std::holds_alternative<run_event::Result>(event))
            return;
        m_Inner.On(event);
    }
    bool Answered() const { return m_Answered; }

private:
    RunSink& m_Inner;
    bool m_Answered = false;
};

} // namespace

RunResult RunPortUnits(PortLoop loop, PortFront& front)
{
    RunResult r;
    for (int unit = 1;;) {
        RoundSink round(front.Events(unit));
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
        const UnitEnd end = ClassifyEnd(r, round.Answered(), unit - 1, loop.m_Rule);
        if (section)
            loop.m_Env.m_UnitTraces->End(*section, end != UnitEnd::Unit ? "none" : r.m_Ok ? "updated" : "failed");
        const bool wasUnit = end == UnitEnd::Unit;
        if (wasUnit)
            front.Unit(unit++, r);
        else
            front.NoUnit(unit, r, end == UnitEnd::NoUnitNoted);
        if (!front.Next(loop.m_Target, r, wasUnit))
            return r;
    }
}

} // namespace qd::station
