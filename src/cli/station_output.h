// The output of a station (several ports, --repeat or --json): JSON lines on
// stdout, time-stamped event lines on stderr when that is not a terminal, or
// one live line per unit on a terminal; a summary at the end. Called from
// every port's thread; one lock keeps the lines whole.
#pragma once

#include "cli/adapter_identity.h"
#include "cli/unit_report.h"
#include "core/clock.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace qd::cli {

// "2026-12-14T10:20:00.123Z" for a time in milliseconds since 1970 (UTC).
std::string IsoTime(long long unixMs);

// The JSON form of a string: quoted, with quotes, backslashes and control
// characters escaped; bytes that are not UTF-8 become \u00NN.
std::string JsonString(const std::string& text);

class StationOutput {
public:
    enum class Style { Json, Lines, Live };

    struct Unit {
        std::string m_Port; // as given on the command line
        AdapterIdentity m_Adapter;
    };

    struct Counts {
        int m_Updated = 0;
        int m_Failed = 0;
    };

    // `now` gives the wall time in milliseconds since 1970; empty: the system's.
    StationOutput(Style style, std::FILE* out, std::FILE* err, Clock& clock, std::vector<Unit> units, int columns,
                  long long (*now)() = nullptr);

    // A line for people before the units start (firmware version and file);
    // not shown as JSON.
    void Text(const std::string& line);

    void Note(size_t slot, int unit, const std::string& text);
    void WaitingForLoader(size_t slot, int unit);
    void Waiting(size_t slot, uint32_t elapsedMs);
    void Identified(size_t slot, int unit, const std::string& version);
    // `page` counts from 1; `send` is 1 for the first send, 2 for the first resend.
    void Page(size_t slot, int unit, int page, int pages, int send);
    void PageAccepted(size_t slot, int accepted, int pages);
    void Result(size_t slot, int unit, const UnitResult& result);
    // The port waits no more (a station ended by Ctrl-C before a unit came).
    void Idle(size_t slot);
    // The summary (JSON object, or a table on stdout); returns the counts.
    Counts Summary(bool interrupted);

private:
    struct State {
        std::string m_State;        // the live line's state column
        int m_Unit = 0;
        int m_Page = 0;
        int m_Pages = 0;
        int m_Accepted = 0;
        uint32_t m_FirstPageTick = 0;
        uint32_t m_LastAcceptTick = 0;
        uint32_t m_LastWaitSecond = UINT32_MAX;
        std::vector<UnitResult> m_Results;
    };

    std::string Now() const;
    std::string JsonHead(const char* event, size_t slot, int unit) const;
    void EmitJson(const std::string& object);
    void EmitLine(size_t slot, int unit, const std::string& text);
    std::string LiveLine(size_t slot) const;
    void DrawLive(bool force);
    double Rate(const State& s) const;

    mutable std::mutex m_Mutex;
    Style m_Style;
    std::FILE* m_Out;
    std::FILE* m_Err;
    Clock& m_Clock;
    std::vector<Unit> m_Units;
    std::vector<State> m_States;
    int m_Columns;
    long long (*m_NowFn)();
    bool m_Drawn = false;
    uint32_t m_LastDraw = 0;
};

} // namespace qd::cli
