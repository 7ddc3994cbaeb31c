// The outputs of qd-update, one class each: JSON lines on stdout, time-stamped
// event lines on stderr, live lines on a terminal, the summary table. Each is
// a sink of the station's events (the engine's events with the port's slot,
// the unit's number and the moment they happened). They are called from one
// thread only, the output writer's (cli/output_writer.h); none of them ever
// runs on a transfer's path.
#pragma once

#include "station/adapter_identity.h"
#include "station/station_ports.h"
#include "cli/unit_report.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <type_traits>
#include <variant>
#include <vector>

namespace qd::cli {

// "2026-12-14T10:20:00.123Z" for a time in milliseconds since 1970 (UTC).
std::string IsoTime(long long unixMs);

// The JSON form of a string: quoted, with quotes, backslashes and control
// characters escaped; bytes that are not UTF-8 become \u00NN.
std::string JsonString(const std::string& text);

using station::PortArrival;
using station::StationUnit;

// What the sinks keep per port: `unit` at `slot`, the list grown to it.
void PlacePort(std::vector<StationUnit>& units, size_t slot, const StationUnit& unit);

// Who and when: the port's slot, the unit on it (from 1), the wall time
// (milliseconds since 1970) and the tick count when it happened.
struct EventStamp {
    size_t m_Slot = 0;
    int m_Unit = 1;
    long long m_WallMs = 0;
    uint32_t m_Tick = 0;
};

struct StationCounts {
    int m_Updated = 0;
    int m_Failed = 0;
    // Named ports without --repeat, each one unit to update, that saw none
    // before the run ended: not updated either.
    int m_NoUnit = 0;
};

// Writes text where it goes; false when it could not (the reader is gone).
using OutputFn = std::function<bool(std::FILE* file, const std::string& text)>;
bool PlainOutput(std::FILE* file, const std::string& text);

// The station's own events, and the engine's that point into the run (the
// image, the result) as the outputs keep them.
namespace station_event {
// --port auto: an adapter took `at.m_Slot` (a new one, or its own again
// with `m_Port` as it is now); it comes before every other event of the slot.
struct PortAdded { StationUnit m_Port; PortArrival m_How = PortArrival::Present; };
// -v: the page image's size and SHA-256.
struct ImageReady { size_t m_Bytes = 0; std::string m_Sha256; };
struct Result { UnitResult m_Result; };
// The port waits no more and no unit came: the run (or the port's station)
// ended while it waited, or its adapter went away. No unit, so no result
// and nothing counted.
struct Idle {};
// `m_Count` progress events of the port were not shown: output fell behind.
struct Dropped { long long m_Count = 0; };
} // namespace station_event

// What an output takes: every event of the engine (run_events.h), each as it
// is but for those that point into the run, and the station's own. A new
// engine event is one of them at once.
template <class E>
struct Stamped {
    using Type = E;
};
template <>
struct Stamped<run_event::ImageReady> {
    using Type = station_event::ImageReady;
};
template <>
struct Stamped<run_event::Result> {
    using Type = station_event::Result;
};
template <class Engine, class... Station>
struct StampedEvents;
template <class... E, class... Station>
struct StampedEvents<std::variant<E...>, Station...> {
    using Type = std::variant<typename Stamped<E>::Type..., Station...>;
};
using StationEvent =
    StampedEvents<RunEvent, station_event::PortAdded, station_event::Idle, station_event::Dropped>::Type;

// An output. Every event comes through On(); each output visits every type
// (std::visit with one case per type, those it does not show named as such),
// so a new event does not build until each output shows it or says it does not.
class StationSink {
public:
    virtual ~StationSink() = default;
    virtual void On(const EventStamp& at, const StationEvent& event) = 0;
    // A line for people before the units start (firmware version and file).
    virtual void Text(const std::string& line) = 0;
    virtual void Summary(long long wallMs, const StationCounts& counts, bool interrupted) = 0;

    // How the station tells each one. `page` counts from 1; `send` is 1 for
    // the first send, 2 for the first resend (the send to come, after a resend).
    void PortAdded(const EventStamp& at, const StationUnit& port, PortArrival how) { On(at, station_event::PortAdded{port, how}); }
    void Note(const EventStamp& at, const std::string& text) { On(at, run_event::Note{text}); }
    void Waiting(const EventStamp& at) { On(at, run_event::WaitingForLoader{}); }
    void StillWaiting(const EventStamp& at, uint32_t elapsedMs) { On(at, run_event::StillWaiting{elapsedMs}); }
    void Identified(const EventStamp& at, const std::string& version) { On(at, run_event::Identified{version}); }
    void Page(const EventStamp& at, int page, int pages, int send) { On(at, run_event::Page{page, pages, send}); }
    void Resend(const EventStamp& at, int page, int pages, int send, uint8_t byte) { On(at, run_event::Resend{page, pages, send, byte}); }
    void PageAccepted(const EventStamp& at, int page, int pages) { On(at, run_event::PageAccepted{page, pages}); }
    void PortOpened(const EventStamp& at, const DcbRecord& settings) { On(at, run_event::PortOpened{settings}); }
    void ImageReady(const EventStamp& at, size_t bytes, const std::string& sha256) { On(at, station_event::ImageReady{bytes, sha256}); }
    void Paused(const EventStamp& at, uint32_t askedMs, uint32_t takenMs) { On(at, run_event::Paused{askedMs, takenMs}); }
    void Result(const EventStamp& at, const UnitResult& result) { On(at, station_event::Result{result}); }
    void Idle(const EventStamp& at) { On(at, station_event::Idle{}); }
    void Dropped(const EventStamp& at, long long count) { On(at, station_event::Dropped{count}); }
};

// How an output takes each event: ShowEvents::To(*this, at, event,
// Except<...>) in its On() calls the output's Show... for every type but
// those it names as not shown; a type neither shown nor named does not build.
// The engine's events come apart into their fields here, once for every
// output; an event without its line here goes to the output's Show(at, e).
struct ShowEvents {
    template <class... NotShown>
    struct Except {};

    template <class Sink, class... NotShown>
    static void To(Sink& sink, const EventStamp& at, const StationEvent& event, Except<NotShown...>)
    {
        std::visit(
            [&](const auto& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (!(std::is_same_v<E, NotShown> || ...))
                    One(sink, at, e);
            },
            event);
    }

private:
    template <class S, class E>
    static void One(S& s, const EventStamp& at, const E& e) { s.Show(at, e); }
    template <class S>
    static void One(S& s, const EventStamp& at, const run_event::Note& e) { s.ShowNote(at, e.m_Text); }
    template <class S>
    static void One(S& s, const EventStamp& at, const run_event::PortOpened& e) { s.ShowPortOpened(at, e.m_Settings); }
    template <class S>
    static void One(S& s, const EventStamp& at, const station_event::ImageReady& e) { s.ShowImageReady(at, e.m_Bytes, e.m_Sha256); }
    template <class S>
    static void One(S& s, const EventStamp& at, const run_event::WaitingForLoader&) { s.ShowWaiting(at); }
    template <class S>
    static void One(S& s, const EventStamp& at, const run_event::StillWaiting& e) { s.ShowStillWaiting(at, e.m_ElapsedMs); }
    template <class S>
    static void One(S& s, const EventStamp& at, const run_event::Identified& e) { s.ShowIdentified(at, e.m_Version); }
    template <class S>
    static void One(S& s, const EventStamp& at, const run_event::Page& e) { s.ShowPage(at, e.m_Page, e.m_Pages, e.m_Send); }
    template <class S>
    static void One(S& s, const EventStamp& at, const run_event::Resend& e)
    {
        s.ShowResend(at, e.m_Page, e.m_Pages, e.m_Send, e.m_Byte);
    }
    template <class S>
    static void One(S& s, const EventStamp& at, const run_event::PageAccepted& e) { s.ShowPageAccepted(at, e.m_Page, e.m_Pages); }
    template <class S>
    static void One(S& s, const EventStamp& at, const run_event::Paused& e) { s.ShowPaused(at, e.m_AskedMs, e.m_TakenMs); }
    template <class S>
    static void One(S& s, const EventStamp& at, const station_event::Result& e) { s.ShowResult(at, e.m_Result); }
    template <class S>
    static void One(S& s, const EventStamp& at, const station_event::PortAdded& e) { s.ShowPortAdded(at, e.m_Port, e.m_How); }
    template <class S>
    static void One(S& s, const EventStamp& at, const station_event::Idle&) { s.ShowIdle(at); }
    template <class S>
    static void One(S& s, const EventStamp& at, const station_event::Dropped& e) { s.ShowDropped(at, e.m_Count); }
};

// What each output does not show, side by side; the rest each one shows
// (its Show...). A new event is in the list of every output that does not
// show it, or the build says which output neither shows nor lists it.
namespace not_shown {
// JsonLinesSink: not the wait's seconds, accepted pages, -v's events, the answer before the version.
using JsonLines = ShowEvents::Except<run_event::PortOpened, station_event::ImageReady, run_event::StillWaiting,
    run_event::LoaderAnswered, run_event::Identifying, run_event::PageAccepted, run_event::Paused>;
// EventLinesSink: not the wait's seconds, resends, accepted pages, -v's events, the answer before the version.
using EventLines = ShowEvents::Except<run_event::PortOpened, station_event::ImageReady, run_event::StillWaiting,
    run_event::LoaderAnswered, run_event::Identifying, run_event::Resend, run_event::PageAccepted, run_event::Paused>;
// LiveLinesSink: not notes, resends, drops, -v's events, the answer before the version.
using LiveLines = ShowEvents::Except<run_event::Note, run_event::PortOpened, station_event::ImageReady,
    run_event::LoaderAnswered, run_event::Identifying, run_event::Resend, run_event::Paused, station_event::Dropped>;
// SummaryTableSink: each unit's end alone.
using SummaryTable = ShowEvents::Except<run_event::Note, run_event::PortOpened, station_event::ImageReady,
    run_event::WaitingForLoader, run_event::StillWaiting, run_event::LoaderAnswered, run_event::Identifying,
    run_event::Identified, run_event::Page, run_event::Resend, run_event::PageAccepted, run_event::Paused,
    station_event::Dropped>;
// VerboseLinesSink (verbose_output.h): -v's events alone; the rest is the event lines' or nobody's.
using VerboseLines = ShowEvents::Except<run_event::Note, run_event::WaitingForLoader, run_event::StillWaiting,
    run_event::LoaderAnswered, run_event::Identifying, run_event::Identified, run_event::Page,
    run_event::PageAccepted, station_event::Result, station_event::Idle, station_event::Dropped>;
// FailureLinesSink (verbose_output.h): notes and failures alone, not the way a unit goes.
using FailureLines = ShowEvents::Except<run_event::PortOpened, station_event::ImageReady, run_event::WaitingForLoader,
    run_event::StillWaiting, run_event::LoaderAnswered, run_event::Identifying, run_event::Identified,
    run_event::Page, run_event::Resend, run_event::PageAccepted, run_event::Paused, station_event::Idle,
    station_event::Dropped>;
// ConsoleSink (update_run.cpp), a lone port: no adapters come, and its end is its result.
using Console = ShowEvents::Except<run_event::LoaderAnswered, run_event::Identifying, station_event::PortAdded,
    station_event::Idle>;
} // namespace not_shown

// One JSON object per line on stdout (docs/qd-update-events.schema.json).
class JsonLinesSink : public StationSink {
public:
    JsonLinesSink(std::FILE* out, std::vector<StationUnit> units, OutputFn write = PlainOutput);
    void On(const EventStamp& at, const StationEvent& event) override;
    void Text(const std::string&) override {} // the lines for people are not JSON
    void Summary(long long wallMs, const StationCounts& counts, bool interrupted) override;
    // A lone run's --label: carried in its result.
    void SetLabel(std::string label) { m_Label = std::move(label); }

private:
    friend struct ShowEvents;
    void ShowPortAdded(const EventStamp& at, const StationUnit& port, PortArrival how);
    void ShowNote(const EventStamp& at, const std::string& text);
    void ShowWaiting(const EventStamp& at);
    void ShowIdentified(const EventStamp& at, const std::string& version);
    void ShowPage(const EventStamp& at, int page, int pages, int send);
    void ShowResend(const EventStamp& at, int page, int pages, int send, uint8_t byte);
    void ShowResult(const EventStamp& at, const UnitResult& result);
    void ShowIdle(const EventStamp& at);
    void ShowDropped(const EventStamp& at, long long count);
    std::string Head(const char* event, const EventStamp& at) const;
    void Emit(const std::string& object);
    std::string NoUnitPorts(const StationCounts& counts) const;

    std::FILE* m_Out;
    std::vector<StationUnit> m_Units;
    std::vector<bool> m_Idle; // per port: it ended with no unit
    OutputFn m_Write;
    std::string m_Label;
};

// Time-stamped lines on stderr, for logs.
class EventLinesSink : public StationSink {
public:
    EventLinesSink(std::FILE* err, std::vector<StationUnit> units, OutputFn write = PlainOutput);
    void On(const EventStamp& at, const StationEvent& event) override;
    void Summary(long long, const StationCounts&, bool) override {} // the table's
    void Text(const std::string& line) override;
    // Takes the port at `slot` as it is now, without a line.
    void Adopt(size_t slot, const StationUnit& port) { PlacePort(m_Units, slot, port); }

private:
    friend struct ShowEvents;
    void ShowPortAdded(const EventStamp& at, const StationUnit& port, PortArrival how);
    void ShowNote(const EventStamp& at, const std::string& text);
    void ShowWaiting(const EventStamp& at);
    void ShowIdentified(const EventStamp& at, const std::string& version);
    void ShowPage(const EventStamp& at, int page, int pages, int send);
    void ShowResult(const EventStamp& at, const UnitResult& result);
    void ShowIdle(const EventStamp& at);
    void ShowDropped(const EventStamp& at, long long count);
    void Emit(const EventStamp& at, const std::string& text);

    std::FILE* m_Err;
    std::vector<StationUnit> m_Units;
    OutputFn m_Write;
};

// One line per port on a terminal, redrawn in place at most ten times a
// second, each fitted to the terminal's width. Once a port has had a unit,
// its line keeps a tally of the port's units and the last one's result while
// the next unit runs ("updated 3, failed 1, last: updated 20.9 s at
// 10:41:07", the time of day on this computer's clock).
class LiveLinesSink : public StationSink {
public:
    LiveLinesSink(std::FILE* err, std::vector<StationUnit> units, int columns, OutputFn write = PlainOutput);
    void On(const EventStamp& at, const StationEvent& event) override;
    void Text(const std::string& line) override;
    void Summary(long long wallMs, const StationCounts& counts, bool interrupted) override;
    // A station that goes on from unit to unit (--repeat, --port auto):
    // each finished unit also gets a line of its own above the live lines
    // ("10:41:07 ttyUSB1 unit 3 failed 10: REASON (at page 101 of 255)"),
    // wrapped to the width, which stays on the screen as the ports go on.
    // A port that no unit has answered for a minute (NO_ANSWER_MS) says so
    // there once, whatever the mode, and its live line keeps counting.
    void ShowFinishedUnits(bool on) { m_FinishedUnits = on; }

    static constexpr uint32_t REDRAW_MS = 100;

private:
    friend struct ShowEvents;
    // A new port grows a line; the columns are fitted again.
    void ShowPortAdded(const EventStamp& at, const StationUnit& port, PortArrival how);
    void ShowWaiting(const EventStamp& at);
    void ShowStillWaiting(const EventStamp& at, uint32_t elapsedMs);
    void ShowIdentified(const EventStamp& at, const std::string& version);
    void ShowPage(const EventStamp& at, int page, int pages, int send);
    void ShowPageAccepted(const EventStamp& at, int page, int pages);
    void ShowResult(const EventStamp& at, const UnitResult& result);
    void ShowIdle(const EventStamp& at);
    struct State {
        std::string m_State; // the line's state column
        int m_Unit = 0;
        int m_Page = 0;
        int m_Accepted = 0;
        uint32_t m_FirstPageTick = 0;
        uint32_t m_LastAcceptTick = 0;
        uint32_t m_LastWaitSecond = UINT32_MAX;
        bool m_NoAnswerTold = false; // the no-answer line was written for this wait
        // The port's units so far and the last one's end.
        int m_Updated = 0;
        int m_Failed = 0;
        bool m_ShowsResult = false; // the state is the last result itself
        bool m_LastOk = false;
        int m_LastExitCode = 0;
        uint32_t m_LastElapsedMs = 0;
        long long m_LastWallMs = 0;
    };
    std::string Line(size_t slot) const;
    // Writes `text` as lines of their own above the live lines, wrapped to
    // the width, and draws the live lines again below them.
    void Above(const std::string& text, uint32_t tick);
    void Draw(uint32_t tick, bool force);
    void FitColumns();
    double Rate(const State& s) const;

    std::FILE* m_Err;
    std::vector<StationUnit> m_Units;
    std::vector<State> m_States;
    int m_Columns;
    size_t m_PortWidth = 0;    // the port column, without its gap
    size_t m_AdapterWidth = 0; // 0: no adapter column
    OutputFn m_Write;
    bool m_FinishedUnits = false;
    bool m_Drawn = false;
    size_t m_DrawnLines = 0; // the lines the last redraw wrote
    uint32_t m_LastDraw = 0;
    uint32_t m_LastTick = 0;
};

// The table of every unit's result at the end, on stdout, fitted to
// `columns` (80 when not known): a port that had no unit has a row that says
// so; each unit's resends have a column; messages that do not fit beside
// their rows go on lines of their own under them.
class SummaryTableSink : public StationSink {
public:
    SummaryTableSink(std::FILE* out, std::vector<StationUnit> units, OutputFn write = PlainOutput, int columns = 80);
    void On(const EventStamp& at, const StationEvent& event) override;
    void Text(const std::string&) override {}
    void Summary(long long wallMs, const StationCounts& counts, bool interrupted) override;
    // The results it holds, counted.
    StationCounts Counts() const;

private:
    friend struct ShowEvents;
    // Every port --port auto found has a row, a unit or not.
    void ShowPortAdded(const EventStamp& at, const StationUnit& port, PortArrival how);
    void ShowResult(const EventStamp& at, const UnitResult& result);
    void ShowIdle(const EventStamp& at);
    std::FILE* m_Out;
    std::vector<StationUnit> m_Units;
    struct Row {
        int m_Unit = 0;
        std::string m_Port;         // the port's name then (an adapter may come back on another device)
        AdapterIdentity m_Adapter;
        UnitResult m_Result;
    };
    std::vector<std::vector<Row>> m_Results; // per port
    std::vector<bool> m_Idle;
    OutputFn m_Write;
    int m_Columns;
};

} // namespace qd::cli
