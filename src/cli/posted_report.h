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
    void Note(const std::string& text) override
    {
        Post(false, [text](StationSink& s, const EventStamp& at) { s.Note(at, text); });
    }
    // -v's events go to the writer only when someone shows them.
    void PortOpened(const DcbRecord& dcb) override
    {
        if (m_Verbose)
            Post(false, [dcb](StationSink& s, const EventStamp& at) { s.PortOpened(at, dcb); });
    }
    void ImageReady(const std::vector<uint8_t>& image) override
    {
        if (!m_Verbose)
            return;
        const size_t bytes = image.size();
        const std::string sha = Sha256Hex(image.data(), image.size());
        Post(false, [bytes, sha](StationSink& s, const EventStamp& at) { s.ImageReady(at, bytes, sha); });
    }
    void Paused(uint32_t askedMs, uint32_t takenMs) override
    {
        if (m_Verbose)
            Post(PausesMayDrop(), [askedMs, takenMs](StationSink& s, const EventStamp& at) { s.Paused(at, askedMs, takenMs); });
    }
    void Resend(int page, int pages, int send, uint8_t byte) override
    {
        Post(false, [=](StationSink& s, const EventStamp& at) { s.Resend(at, page, pages, send, byte); });
    }
    void WaitingForLoader() override
    {
        Post(false, [](StationSink& s, const EventStamp& at) { s.Waiting(at); });
    }
    void StillWaiting(uint32_t elapsedMs) override
    {
        Post(true, [elapsedMs](StationSink& s, const EventStamp& at) { s.StillWaiting(at, elapsedMs); });
    }
    void Identified(const std::string& version) override
    {
        Post(false, [version](StationSink& s, const EventStamp& at) { s.Identified(at, version); });
    }
    void Page(int page, int pages, int send) override
    {
        Post(PageMayDrop(send), [=](StationSink& s, const EventStamp& at) { s.Page(at, page, pages, send); });
    }
    void PageAccepted(int page, int pages) override
    {
        Post(true, [=](StationSink& s, const EventStamp& at) { s.PageAccepted(at, page, pages); });
    }
    void Result(const UnitResult& result) override
    {
        Post(false, [result](StationSink& s, const EventStamp& at) { s.Result(at, result); });
    }

protected:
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
