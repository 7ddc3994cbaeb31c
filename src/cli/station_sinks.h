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

class StationSink {
public:
    virtual ~StationSink() = default;
    // --port auto: an adapter took `at.m_Slot` (a new one, or its own again
    // with `port` as it is now); it comes before every other event of the slot.
    virtual void PortAdded(const EventStamp& at, const StationUnit& port, PortArrival how) {}
    // A line for people before the units start (firmware version and file).
    virtual void Text(const std::string& line) {}
    virtual void Note(const EventStamp& at, const std::string& text) {}
    virtual void Waiting(const EventStamp& at) {}
    virtual void StillWaiting(const EventStamp& at, uint32_t elapsedMs) {}
    virtual void Identified(const EventStamp& at, const std::string& version) {}
    // `page` counts from 1; `send` is 1 for the first send, 2 for the first resend.
    virtual void Page(const EventStamp& at, int page, int pages, int send) {}
    // The unit asked for `page` again with `byte`; `send` is the send to come.
    virtual void Resend(const EventStamp& at, int page, int pages, int send, uint8_t byte) {}
    virtual void PageAccepted(const EventStamp& at, int page, int pages) {}
    // -v's events: the port's line settings, the image (its size and
    // SHA-256), each pause of the exchange.
    virtual void PortOpened(const EventStamp& at, const DcbRecord& settings) {}
    virtual void ImageReady(const EventStamp& at, size_t bytes, const std::string& sha256) {}
    virtual void Paused(const EventStamp& at, uint32_t askedMs, uint32_t takenMs) {}
    virtual void Result(const EventStamp& at, const UnitResult& result) {}
    // The port waits no more and no unit came: the run (or the port's
    // station) ended while it waited, or its adapter went away. No unit, so
    // no result and nothing counted.
    virtual void Idle(const EventStamp& at) {}
    // `count` progress events of the port were not shown: output fell behind.
    virtual void Dropped(const EventStamp& at, long long count) {}
    virtual void Summary(long long wallMs, const StationCounts& counts, bool interrupted) {}
};

// One JSON object per line on stdout (docs/qd-update-events.schema.json).
class JsonLinesSink : public StationSink {
public:
    JsonLinesSink(std::FILE* out, std::vector<StationUnit> units, OutputFn write = PlainOutput);
    void PortAdded(const EventStamp& at, const StationUnit& port, PortArrival how) override;
    void Note(const EventStamp& at, const std::string& text) override;
    void Waiting(const EventStamp& at) override;
    void Identified(const EventStamp& at, const std::string& version) override;
    void Page(const EventStamp& at, int page, int pages, int send) override;
    void Resend(const EventStamp& at, int page, int pages, int send, uint8_t byte) override;
    void Result(const EventStamp& at, const UnitResult& result) override;
    void Idle(const EventStamp& at) override;
    void Dropped(const EventStamp& at, long long count) override;
    void Summary(long long wallMs, const StationCounts& counts, bool interrupted) override;
    // A lone run's --label: carried in its result.
    void SetLabel(std::string label) { m_Label = std::move(label); }

private:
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
    void PortAdded(const EventStamp& at, const StationUnit& port, PortArrival how) override;
    void Text(const std::string& line) override;
    void Note(const EventStamp& at, const std::string& text) override;
    void Waiting(const EventStamp& at) override;
    void Identified(const EventStamp& at, const std::string& version) override;
    void Page(const EventStamp& at, int page, int pages, int send) override;
    void Result(const EventStamp& at, const UnitResult& result) override;
    void Idle(const EventStamp& at) override;
    void Dropped(const EventStamp& at, long long count) override;
    // Takes the port at `slot` as it is now, without a line.
    void Adopt(size_t slot, const StationUnit& port) { PlacePort(m_Units, slot, port); }

private:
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
    // A new port grows a line; the columns are fitted again.
    void PortAdded(const EventStamp& at, const StationUnit& port, PortArrival how) override;
    void Text(const std::string& line) override;
    void Waiting(const EventStamp& at) override;
    void StillWaiting(const EventStamp& at, uint32_t elapsedMs) override;
    void Identified(const EventStamp& at, const std::string& version) override;
    void Page(const EventStamp& at, int page, int pages, int send) override;
    void PageAccepted(const EventStamp& at, int page, int pages) override;
    void Result(const EventStamp& at, const UnitResult& result) override;
    void Idle(const EventStamp& at) override;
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
    // Every port --port auto found has a row, a unit or not.
    void PortAdded(const EventStamp& at, const StationUnit& port, PortArrival how) override;
    void Result(const EventStamp& at, const UnitResult& result) override;
    void Idle(const EventStamp& at) override;
    void Summary(long long wallMs, const StationCounts& counts, bool interrupted) override;
    // The results it holds, counted.
    StationCounts Counts() const;

private:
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
