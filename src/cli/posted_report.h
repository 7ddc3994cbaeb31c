// A unit's events handed to the output writer under its port's slot and the
// unit's number: the run's thread never waits for a terminal, a file or a
// pipe. A lone run uses it as it is; a station's report adds its counting.
#pragma once

#include "cli/output_writer.h"
#include "cli/station_sinks.h"
#include "cli/unit_report.h"
#include "core/sha256.h"

#include <functional>
#include <string>
#include <vector>

namespace qd::cli {

class PostedReport : public UnitReport {
public:
    PostedReport(OutputWriter& output, size_t slot, int unit, bool verbose)
        : m_Output(output), m_Slot(slot), m_Unit(unit), m_Verbose(verbose)
    {
    }
    // Every event of the engine goes to the outputs as it is, but for those
    // named here: -v's go only when someone shows them, progress may be
    // dropped when output falls behind, those that point into the run go as
    // copies, and the ready byte and the identification's start show in the
    // outputs as the version that follows.
    void On(const RunEvent& event) override
    {
        std::visit(Overloaded{
                       [this](const run_event::PortOpened& e) {
                           if (m_Verbose)
                               PostEvent(false, e);
                       },
                       [this](const run_event::ImageReady& e) {
                           if (m_Verbose)
                               PostEvent(false, station_event::ImageReady{e.m_Image->size(),
                                                                          Sha256Hex(e.m_Image->data(), e.m_Image->size())});
                       },
                       [this](const run_event::Paused& e) {
                           if (m_Verbose)
                               PostEvent(PausesMayDrop(), e);
                       },
                       [this](const run_event::StillWaiting& e) { PostEvent(true, e); },
                       [this](const run_event::Page& e) { PostEvent(PageMayDrop(e.m_Send), e); },
                       [this](const run_event::PageAccepted& e) { PostEvent(true, e); },
                       [this](const run_event::LoaderAnswered&) { Answered(); },
                       [](const run_event::Identifying&) {},
                       [this](const run_event::Result& e) { Result(*e.m_Result); },
                       // Every other event, kept (an event that points into
                       // the run needs its copy in Stamped<>, station_sinks.h).
                       [this](const auto& e) { PostEvent(false, e); },
                   },
                   event);
    }

    // The unit's end as the outputs take it; a station's report decides
    // first whether there was a unit at all.
    virtual void Result(const UnitResult& result)
    {
        PostEvent(false, station_event::Result{result});
    }

protected:
    // The ready byte came: a unit is there.
    virtual void Answered() {}
    // Whether the writer may drop the event when output falls behind. A lone
    // run drops only a page's first send (a page sent again is always shown)
    // and keeps every -v pause line; a station may drop any of them.
    virtual bool PageMayDrop(int send) const { return send == 1; }
    virtual bool PausesMayDrop() const { return false; }

    void PostEvent(bool progress, StationEvent event)
    {
        m_Output.Post(m_Slot, m_Unit, progress,
                      [e = std::move(event)](StationSink& s, const EventStamp& at) { s.On(at, e); });
    }
    int Unit() const { return m_Unit; }
    // Posts a note-like event of this unit from any thread, for as long as
    // the output writer lives (the report itself may be gone by then).
    std::function<void(std::function<void(StationSink&, const EventStamp&)>)> Detached() const
    {
        OutputWriter* output = &m_Output;
        return [output, slot = m_Slot, unit = m_Unit](std::function<void(StationSink&, const EventStamp&)> event) {
            output->Post(slot, unit, false, std::move(event));
        };
    }

private:
    OutputWriter& m_Output;
    size_t m_Slot;
    int m_Unit;
    bool m_Verbose;
};

} // namespace qd::cli
