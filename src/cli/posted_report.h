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
    // Every event of the engine is either posted or, where no output shows
    // it, named here as left out: a new event does not build until it is one
    // or the other.
    void On(const RunEvent& event) override
    {
        std::visit(Overloaded{
                       [this](const run_event::Note& e) {
                           Post(false, [text = e.m_Text](StationSink& s, const EventStamp& at) { s.Note(at, text); });
                       },
                       // -v's events go to the writer only when someone shows them.
                       [this](const run_event::PortOpened& e) {
                           if (m_Verbose)
                               Post(false, [dcb = e.m_Settings](StationSink& s, const EventStamp& at) { s.PortOpened(at, dcb); });
                       },
                       [this](const run_event::ImageReady& e) {
                           if (!m_Verbose)
                               return;
                           const size_t bytes = e.m_Image->size();
                           const std::string sha = Sha256Hex(e.m_Image->data(), e.m_Image->size());
                           Post(false, [bytes, sha](StationSink& s, const EventStamp& at) { s.ImageReady(at, bytes, sha); });
                       },
                       [this](const run_event::Paused& e) {
                           if (m_Verbose)
                               Post(PausesMayDrop(), [e](StationSink& s, const EventStamp& at) {
                                   s.Paused(at, e.m_AskedMs, e.m_TakenMs);
                               });
                       },
                       [this](const run_event::Resend& e) {
                           Post(false, [e](StationSink& s, const EventStamp& at) {
                               s.Resend(at, e.m_Page, e.m_Pages, e.m_Send, e.m_Byte);
                           });
                       },
                       [this](const run_event::WaitingForLoader&) {
                           Post(false, [](StationSink& s, const EventStamp& at) { s.Waiting(at); });
                       },
                       [this](const run_event::StillWaiting& e) {
                           Post(true, [e](StationSink& s, const EventStamp& at) { s.StillWaiting(at, e.m_ElapsedMs); });
                       },
                       // The ready byte and the identification's start show
                       // in the outputs as the version that follows.
                       [this](const run_event::LoaderAnswered&) { Answered(); },
                       [](const run_event::Identifying&) {},
                       [this](const run_event::Identified& e) {
                           Post(false, [v = e.m_Version](StationSink& s, const EventStamp& at) { s.Identified(at, v); });
                       },
                       [this](const run_event::Page& e) {
                           Post(PageMayDrop(e.m_Send), [e](StationSink& s, const EventStamp& at) {
                               s.Page(at, e.m_Page, e.m_Pages, e.m_Send);
                           });
                       },
                       [this](const run_event::PageAccepted& e) {
                           Post(true, [e](StationSink& s, const EventStamp& at) { s.PageAccepted(at, e.m_Page, e.m_Pages); });
                       },
                       [this](const run_event::Result& e) { Result(*e.m_Result); },
                   },
                   event);
    }

    // The unit's end as the outputs take it; a station's report decides
    // first whether there was a unit at all.
    virtual void Result(const UnitResult& result)
    {
        Post(false, [result](StationSink& s, const EventStamp& at) { s.Result(at, result); });
    }

protected:
    // The ready byte came: a unit is there.
    virtual void Answered() {}
    // Whether the writer may drop the event when output falls behind. A lone
    // run drops only a page's first send (a page sent again is always shown)
    // and keeps every -v pause line; a station may drop any of them.
    virtual bool PageMayDrop(int send) const { return send == 1; }
    virtual bool PausesMayDrop() const { return false; }

    void Post(bool progress, std::function<void(StationSink&, const EventStamp&)> event)
    {
        m_Output.Post(m_Slot, m_Unit, progress, std::move(event));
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
