/*
 * Turns a station's events into output text in four forms: JSON lines, time-stamped event lines,
 * live lines redrawn in place, and a summary table. Each sink's On hands an event to
 * ShowEvents::To, and the sink's Show methods build the text and pass it to the OutputFn given at
 * construction. Each sink keeps its own list of units, indexed by the slot in the event's stamp,
 * so a port found later must be placed there before other events use its slot. The live lines and
 * the table also keep state per slot: one overwrites it as a unit moves on, the other collects
 * results until Summary. The sinks take no locks, as they rely on the one writer thread that calls
 * them.
 */
#include "cli/station_sinks.h"

#include "station/console_text.h"
#include "station/no_unit_rule.h"
#include "cli/cli_texts.h"
#include "core/json.h"
#include "station/exit_codes.h"
#include "cli/progress_view.h"
#include "core/texts.h"

#include <algorithm>
#include <ctime>

namespace qd::cli {

namespace {

// Text without a line break comes back whole: find gives npos, and substr takes that as "to the
// end".
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// One decimal is kept, so 12345 ms reads "12.3 s".
std::string Seconds(uint32_t ms)
{
    char b[32];
    std::snprintf(b, sizeof b, "%.1f s", ms / 1000.0);
    return b;
}

// Where a failed run stood, for people.
std::string WhereItEnded(const UnitResult& r)
{
    // Pages count from 1, so page 0 means that none was sent. Page 3 of 128 gives " (at page 3 of
    // 128)", page 0 of 128 gives " (before the first page)", and a run that has no page count yet
    // adds nothing.
    if (r.m_Page > 0)
        return " (at page " + std::to_string(r.m_Page) + " of " + std::to_string(r.m_Pages) + ")";
    return r.m_Pages > 0 ? " (before the first page)" : "";
}

// The message as a row of a table or a line shows it: its first line and
// where the run stood, and the warning that the unit stays in its boot
// loader when the message carries one.
std::string ShortMessage(const UnitResult& r)
{
    std::string text = FirstLine(r.m_Message) + WhereItEnded(r);
    // Walks from line break to line break and looks at the line after each. The first line is
    // already in the text and is not looked at again, so it cannot appear twice.
    for (size_t at = r.m_Message.find('\n'); at != std::string::npos; at = r.m_Message.find('\n', at + 1)) {
        const std::string line = FirstLine(r.m_Message.substr(at + 1));
        if (line.find(STAYS_IN_BOOT_LOADER) != std::string::npos)
            text += " " + line;
    }
    return text;
}

// "10:41:07" on this computer's clock.
std::string TimeOfDay(long long unixMs)
{
    const std::time_t seconds = static_cast<std::time_t>(unixMs / 1000);
    std::tm local{};
#ifdef _WIN32
    // The Windows function takes the result first and the time second; the POSIX one below takes
    // them the other way round.
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    char b[16];
    std::strftime(b, sizeof b, "%H:%M:%S", &local);
    return b;
}

// What a port ended with when no unit came.
constexpr const char* NO_UNIT = "no unit";
// Shared by the JSON note and the event line; the live line and the table use the shorter NO_UNIT,
// which fits a column.
constexpr const char* NO_UNIT_NOTE = "no unit: the port stopped waiting for a boot loader";

// Output fell behind: what was left out, and that results never are.
std::string DroppedNote(long long count)
{
    return "qd-update: output fell behind; " + std::to_string(count) +
           " progress events of this port were not shown (results are never dropped)";
}

// The event line of an adapter's arrival.
const char* ArrivalText(PortArrival how)
{
    switch (how) {
    case PortArrival::Present: return "adapter present";
    case PortArrival::PluggedIn: return "adapter plugged in";
    case PortArrival::Back: return "adapter plugged in again";
    }
    // Reached only by a value outside the enumerators, so that the caller still gets a valid
    // string to append.
    return "";
}

// Its name in the JSON lines.
const char* ArrivalName(PortArrival how)
{
    switch (how) {
    case PortArrival::Present: return "present";
    case PortArrival::PluggedIn: return "plugged_in";
    case PortArrival::Back: return "back";
    }
    return "";
}

// The adapter's known fields as a JSON object, or nothing when none is known.
std::string AdapterJson(const AdapterIdentity& a)
{
    // The result carries its own leading comma, so it can be appended to an open object as it is.
    // With no known field it is empty and the "adapter" key is missing rather than an empty
    // object.
    if (!a.Known())
        return "";
    std::string fields;
    // Only the values are escaped. The names go between the quotes as they are, so they must be
    // plain JSON key text.
    for (const auto& [name, value] : a.Fields())
        fields += std::string(fields.empty() ? "" : ",") + "\"" + name + "\":" + JsonString(value);
    return ",\"adapter\":{" + fields + "}";
}

} // namespace

// Puts a port at its slot, growing the list when the slot is new and replacing the entry when the
// port was there before. Growing can leave default entries in between: slot 2 in an empty list
// makes three entries, of which only the last is filled.
void PlacePort(std::vector<StationUnit>& units, size_t slot, const StationUnit& unit)
{
    if (slot >= units.size())
        units.resize(slot + 1);
    units[slot] = unit;
}

// Works in UTC, so the trailing Z holds on a computer in any time zone. For example, 1500 gives
// "1970-01-01T00:00:01.500Z": the seconds come from the division by 1000, the milliseconds from
// the remainder.
std::string IsoTime(long long unixMs)
{
    const std::time_t seconds = static_cast<std::time_t>(unixMs / 1000);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char b[80];
    // tm_year counts from 1900 and tm_mon from 0, hence the two additions.
    std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(unixMs % 1000));
    return b;
}

std::string JsonString(const std::string& text) { return JsonQuote(text); }

bool PlainOutput(std::FILE* file, const std::string& text)
{
    const bool ok = std::fputs(text.c_str(), file) >= 0;
    // The flush stands to the left of &&, so it runs even when fputs failed. True means that both
    // the write and the flush worked.
    return std::fflush(file) == 0 && ok;
}

// --- JSON lines ---

JsonLinesSink::JsonLinesSink(std::FILE* out, std::vector<StationUnit> units, OutputFn write)
    : m_Out(out), m_Units(std::move(units)), m_Write(std::move(write))
{
}

// Leaves the object open: callers append further fields, each with its leading comma, and Emit
// adds the closing brace and the line break. A caller that closed the object itself would write a
// second brace.
std::string JsonLinesSink::Head(const char* event, const EventStamp& at) const
{
    return "{\"event\":\"" + std::string(event) + "\",\"port\":" + JsonString(m_Units[at.m_Slot].m_Port) +
           ",\"time\":\"" + IsoTime(at.m_WallMs) + "\",\"unit\":" + std::to_string(at.m_Unit);
}

void JsonLinesSink::On(const EventStamp& at, const StationEvent& event)
{
    ShowEvents::To(*this, at, event, not_shown::JsonLines{});
}

void JsonLinesSink::Emit(const std::string& object) { m_Write(m_Out, object + "}\n"); }

void JsonLinesSink::ShowNote(const EventStamp& at, const std::string& text)
{
    Emit(Head("note", at) + ",\"message\":" + JsonString(text));
}

void JsonLinesSink::ShowWaiting(const EventStamp& at) { Emit(Head("waiting", at)); }

void JsonLinesSink::ShowIdentified(const EventStamp& at, const std::string& version)
{
    Emit(Head("identified", at) + ",\"version\":" + JsonString(version));
}

void JsonLinesSink::ShowPage(const EventStamp& at, int page, int pages, int send)
{
    // A page sent again has its event already: the resend.
    if (send == 1)
        Emit(Head("page", at) + ",\"page\":" + std::to_string(page) + ",\"pages\":" + std::to_string(pages));
}

void JsonLinesSink::ShowResend(const EventStamp& at, int page, int pages, int send, uint8_t byte)
{
    // The byte is the resend request itself; the result carries the byte
    // that ended a run, where one did.
    Emit(Head("resend", at) + ",\"page\":" + std::to_string(page) + ",\"pages\":" + std::to_string(pages) +
         ",\"send\":" + std::to_string(send));
}

void JsonLinesSink::ShowResult(const EventStamp& at, const UnitResult& r)
{
    // The message goes out complete, with its line breaks escaped, while the event lines keep only
    // its first line. The fields up to elapsed_ms are in every result; those below appear only
    // where they apply, so a reader must allow for missing keys.
    std::string o = Head("result", at) + ",\"ok\":" + (r.m_Ok ? "true" : "false") +
                    ",\"exit_code\":" + std::to_string(r.m_ExitCode) + ",\"message\":" + JsonString(r.m_Message) +
                    ",\"page\":" + std::to_string(r.m_Page) + ",\"pages\":" + std::to_string(r.m_Pages) +
                    ",\"pages_sent\":" + std::to_string(r.m_PagesAccepted) +
                    ",\"elapsed_ms\":" + std::to_string(r.m_ElapsedMs);
    // The transfer's own time, the wait for the unit's Reset apart.
    if (r.m_Step >= RunStep::HexCheck)
        o += ",\"transfer_ms\":" + std::to_string(r.m_TransferMs);
    if (r.m_Resends > 0)
        o += ",\"resends\":" + std::to_string(r.m_Resends);
    // Zero is a byte a unit can really send, so "no byte" is a negative value and the test is >=
    // 0.
    if (r.m_BadByte >= 0)
        o += ",\"byte\":" + std::to_string(r.m_BadByte);
    if (!r.m_Version.empty())
        o += ",\"version\":" + JsonString(r.m_Version);
    // The reply is shown only beside what was expected; an empty reply still appears when
    // something was expected.
    if (!r.m_Expected.empty()) {
        o += ",\"reply\":" + JsonString(r.m_Reply) + ",\"expected\":" + JsonString(r.m_Expected);
        if (r.m_ReplyCut)
            o += ",\"reply_cut\":true";
    }
    if (!m_Label.empty())
        o += ",\"label\":" + JsonString(m_Label);
    o += AdapterJson(m_Units[at.m_Slot].m_Adapter);
    Emit(o);
}

void JsonLinesSink::ShowPortAdded(const EventStamp& at, const StationUnit& port, PortArrival how)
{
    // The port is placed before Head is called, because Head reads the port's name from this slot.
    PlacePort(m_Units, at.m_Slot, port);
    Emit(Head("adapter", at) + ",\"change\":\"" + ArrivalName(how) + "\"" + AdapterJson(port.m_Adapter));
}

void JsonLinesSink::ShowIdle(const EventStamp& at)
{
    // The marks start empty and grow as ports go idle, so the list can be shorter than m_Units.
    // Slots skipped on the way count as not idle.
    if (m_Idle.size() <= at.m_Slot)
        m_Idle.resize(at.m_Slot + 1, false);
    m_Idle[at.m_Slot] = true;
    Emit(Head("note", at) + ",\"message\":" + JsonString(NO_UNIT_NOTE));
}

// The ports that count as not updated for want of a unit, counted and by
// name; nothing when there are none (the summary stays as it was).
std::string JsonLinesSink::NoUnitPorts(const StationCounts& c) const
{
    // The marks alone do not decide this. With --repeat or --port auto a port can go idle without
    // being counted as not updated, and then the summary leaves both fields out.
    if (c.m_NoUnit == 0)
        return std::string();
    std::string list;
    // Both bounds are needed: ports beyond the last mark have no entry in m_Idle and did not go
    // idle.
    for (size_t i = 0; i < m_Idle.size() && i < m_Units.size(); ++i)
        if (m_Idle[i])
            list += (list.empty() ? "" : ",") + JsonString(m_Units[i].m_Port);
    return ",\"no_unit\":" + std::to_string(c.m_NoUnit) + ",\"no_unit_ports\":[" + list + "]";
}

void JsonLinesSink::ShowDropped(const EventStamp& at, long long count)
{
    Emit(Head("note", at) + ",\"message\":" + JsonString(DroppedNote(count)) + ",\"dropped\":" + std::to_string(count));
}

void JsonLinesSink::Summary(long long wallMs, const StationCounts& c, bool interrupted)
{
    // Built without Head, since a summary belongs to no port or unit and has no slot to look up.
    Emit("{\"event\":\"summary\",\"time\":\"" + IsoTime(wallMs) + "\",\"updated\":" + std::to_string(c.m_Updated) +
         ",\"failed\":" + std::to_string(c.m_Failed) + ",\"interrupted\":" + (interrupted ? "true" : "false") +
         NoUnitPorts(c));
}

// --- Event lines ---

EventLinesSink::EventLinesSink(std::FILE* err, std::vector<StationUnit> units, OutputFn write)
    : m_Err(err), m_Units(std::move(units)), m_Write(std::move(write))
{
}

void EventLinesSink::Emit(const EventStamp& at, const std::string& text)
{
    std::string line = IsoTime(at.m_WallMs) + " " + ShownText(m_Units[at.m_Slot].m_Port);
    // The first unit goes without a number, so a run of one unit per port shows only the port's
    // name; from the second on the line reads, for example, "COM3 #2".
    if (at.m_Unit > 1)
        line += " #" + std::to_string(at.m_Unit);
    m_Write(m_Err, line + " " + text + "\n");
}

void EventLinesSink::On(const EventStamp& at, const StationEvent& event)
{
    ShowEvents::To(*this, at, event, not_shown::EventLines{});
}

void EventLinesSink::Text(const std::string& line) { m_Write(m_Err, line + "\n"); }

void EventLinesSink::ShowPortAdded(const EventStamp& at, const StationUnit& port, PortArrival how)
{
    PlacePort(m_Units, at.m_Slot, port);
    std::string line = ArrivalText(how);
    if (port.m_Adapter.Known())
        line += " {" + ShownText(port.m_Adapter.Short()) + "}";
    Emit(at, line);
}

void EventLinesSink::ShowNote(const EventStamp& at, const std::string& text) { Emit(at, FirstLine(text)); }

void EventLinesSink::ShowWaiting(const EventStamp& at) { Emit(at, text::RESET_PROMPT); }

void EventLinesSink::ShowIdentified(const EventStamp& at, const std::string& version)
{
    Emit(at, text::BootLoaderVersionLine(ShownText(version)));
}

void EventLinesSink::ShowPage(const EventStamp& at, int page, int pages, int send)
{
    // ShowsPlainLine takes the page counted from 0, so page 1 is passed as 0. It also learns
    // whether this is a repeat send, and only the pages it picks get a line.
    if (ShowsPlainLine(page - 1, pages, send > 1))
        Emit(at, text::ProgressLine(page, pages) + (send > 1 ? "  (sent again, send " + std::to_string(send) + ")" : ""));
}

void EventLinesSink::ShowResult(const EventStamp& at, const UnitResult& r)
{
    // A success reads like "... (128 pages, 12.3 s)". A failure gives the first line of the
    // message, where the run stood and "[exit N]".
    std::string line = r.m_Ok ? text::SuccessStatusLine() + " (" + std::to_string(r.m_PagesAccepted) + " pages, " +
                                    Seconds(r.m_ElapsedMs) + ")"
                              : FirstLine(r.m_Message) + WhereItEnded(r) + " [exit " + std::to_string(r.m_ExitCode) + "]";
    if (m_Units[at.m_Slot].m_Adapter.Known())
        line += " {" + ShownText(m_Units[at.m_Slot].m_Adapter.Short()) + "}";
    Emit(at, line);
}

void EventLinesSink::ShowIdle(const EventStamp& at) { Emit(at, NO_UNIT_NOTE); }

void EventLinesSink::ShowDropped(const EventStamp& at, long long count) { Emit(at, DroppedNote(count)); }

// --- Live lines ---

LiveLinesSink::LiveLinesSink(std::FILE* err, std::vector<StationUnit> units, int columns, OutputFn write)
    : m_Err(err), m_Units(std::move(units)), m_States(m_Units.size()), m_Columns(columns > 0 ? columns : 80),
      m_Write(std::move(write))
{
    // The widths depend on the port names and the terminal's columns, so both must be set by now.
    // ShowPortAdded measures again when a port joins.
    FitColumns();
}

void LiveLinesSink::On(const EventStamp& at, const StationEvent& event)
{
    ShowEvents::To(*this, at, event, not_shown::LiveLines{});
}

void LiveLinesSink::FitColumns()
{
    // The last column stays free: a line that fills the terminal's width
    // wraps on some terminals and the redraw would then climb too few lines.
    const size_t width = static_cast<size_t>(std::max(m_Columns - 1, 20));
    // Example with 80 columns, so a width of 79: port names may take up to 29 columns (79 * 3 /
    // 8). With a port of 4 columns, an adapter of 20 is shown, as 4 + 2 + 20 + 2 + 48 = 76 fits;
    // one of 24 needs 80, and the whole adapter column is left out.
    size_t longest = 4;
    size_t adapter = 0;
    for (const StationUnit& u : m_Units) {
        longest = std::max(longest, DisplayWidth(ShownText(u.m_Port)));
        adapter = std::max(adapter, std::min<size_t>(DisplayWidth(ShownText(u.m_Adapter.Short())), 24));
    }
    // A long port name gives up its middle before the state and the tally
    // give up anything.
    m_PortWidth = std::min(longest, std::max<size_t>(12, width * 3 / 8));
    // The adapter's column only where the state keeps room enough beside it.
    m_AdapterWidth = adapter > 0 && m_PortWidth + 2 + adapter + 2 + 48 <= width ? adapter : 0;
}

void LiveLinesSink::ShowPortAdded(const EventStamp& at, const StationUnit& port, PortArrival)
{
    PlacePort(m_Units, at.m_Slot, port);
    // The states must cover every unit before Draw, which reads one for each entry of m_Units.
    if (m_States.size() < m_Units.size())
        m_States.resize(m_Units.size());
    FitColumns();
    Draw(at.m_Tick, true);
}

void LiveLinesSink::Text(const std::string& line) { m_Write(m_Err, line + "\n"); }

// Starts the slot's next unit. The zeroed page makes ShowPage take a new start time, the zeroed
// accepted count silences the old rate, and the cleared m_ShowsResult lets the tally of earlier
// units appear.
void LiveLinesSink::ShowWaiting(const EventStamp& at)
{
    State& s = m_States[at.m_Slot];
    s.m_Unit = at.m_Unit;
    s.m_Page = s.m_Accepted = 0;
    s.m_LastWaitSecond = UINT32_MAX;
    s.m_NoAnswerTold = false;
    s.m_State = "waiting for Reset";
    s.m_ShowsResult = false;
    Draw(at.m_Tick, true);
}

void LiveLinesSink::ShowStillWaiting(const EventStamp& at, uint32_t elapsedMs)
{
    State& s = m_States[at.m_Slot];
    // Events within the same second change nothing on the line. UINT32_MAX, set when the wait
    // began, equals no real second, so second 0 is shown too.
    if (elapsedMs / 1000 == s.m_LastWaitSecond)
        return;
    s.m_LastWaitSecond = elapsedMs / 1000;
    s.m_State = "waiting for Reset " + FormatDuration(s.m_LastWaitSecond);
    // Told once per wait; ShowWaiting clears the flag for the next unit. Above redraws the live
    // lines itself, so no Draw follows.
    if (elapsedMs >= station::NO_ANSWER_MS && !s.m_NoAnswerTold) {
        s.m_NoAnswerTold = true;
        Above(TimeOfDay(at.m_WallMs) + " " + ShownText(m_Units[at.m_Slot].m_Port) + " " +
                  NoAnswer(FormatDuration(s.m_LastWaitSecond)),
              at.m_Tick);
        return;
    }
    Draw(at.m_Tick, false);
}

void LiveLinesSink::ShowIdentified(const EventStamp& at, const std::string& version)
{
    m_States[at.m_Slot].m_State = "boot loader " + ShownText(version);
    Draw(at.m_Tick, true);
}

void LiveLinesSink::ShowPage(const EventStamp& at, int page, int pages, int send)
{
    State& s = m_States[at.m_Slot];
    // Only a unit's first page sets the start of the rate's time; a resend of page 1 finds m_Page
    // already at 1 and leaves it.
    if (s.m_Page == 0)
        s.m_FirstPageTick = at.m_Tick;
    s.m_Page = page;
    s.m_State = "page " + std::to_string(page) + " of " + std::to_string(pages) +
                (send > 1 ? " (send " + std::to_string(send) + ")" : "");
    // A first send may be held back by the redraw limit, while a resend is drawn at once.
    Draw(at.m_Tick, send > 1);
}

// Only stores the figures for the rate; the next Draw shows them.
void LiveLinesSink::ShowPageAccepted(const EventStamp& at, int page, int pages)
{
    State& s = m_States[at.m_Slot];
    s.m_Accepted = page;
    s.m_LastAcceptTick = at.m_Tick;
}

void LiveLinesSink::ShowResult(const EventStamp& at, const UnitResult& r)
{
    State& s = m_States[at.m_Slot];
    s.m_Unit = at.m_Unit;
    s.m_State = r.m_Ok ? "updated" : "FAILED: " + FirstLine(r.m_Message) + WhereItEnded(r);
    (r.m_Ok ? s.m_Updated : s.m_Failed)++;
    // While the line shows the result itself the tally is hidden. The m_Last fields below keep the
    // details for the tally's "last:" part once the next wait begins.
    s.m_ShowsResult = true;
    s.m_LastOk = r.m_Ok;
    s.m_LastExitCode = r.m_ExitCode;
    s.m_LastElapsedMs = r.m_ElapsedMs;
    s.m_LastWallMs = at.m_WallMs;
    // With finished units shown, the result also becomes a lasting line above the live ones, since
    // the next unit overwrites the slot's own line.
    if (m_FinishedUnits) {
        Above(TimeOfDay(at.m_WallMs) + " " + ShownText(m_Units[at.m_Slot].m_Port) + " unit " +
                  std::to_string(at.m_Unit) + " " +
                  (r.m_Ok ? "updated in " + Seconds(r.m_ElapsedMs)
                          : "failed " + std::to_string(r.m_ExitCode) + ": " + ShortMessage(r)),
              at.m_Tick);
        return;
    }
    Draw(at.m_Tick, true);
}

// Climbs to the first live line, clears from there to the end of the screen, writes the text and
// has the live lines drawn anew.
void LiveLinesSink::Above(const std::string& what, uint32_t tick)
{
    // The lines go where the live lines were; they are drawn again, whole,
    // below them.
    const size_t width = static_cast<size_t>(std::max(m_Columns - 1, 20));
    std::string text = m_Drawn && m_DrawnLines > 0 ? "\x1b[" + std::to_string(m_DrawnLines) + "A" : "";
    text += "\r\x1b[J";
    bool first = true;
    // Lines after the first are indented by two columns, so the text is wrapped two columns short
    // of the width.
    for (const std::string& part : WrapToWidth(what, width - 2)) {
        text += (first ? "" : "  ") + part + "\n";
        first = false;
    }
    m_Write(m_Err, text);
    // The cursor now stands below the new text. With m_Drawn still set, Draw would climb again and
    // write over it.
    m_Drawn = false;
    Draw(tick, true);
}

void LiveLinesSink::ShowIdle(const EventStamp& at)
{
    State& s = m_States[at.m_Slot];
    s.m_State = NO_UNIT;
    // Lets the tally of the port's earlier units stand beside "no unit".
    s.m_ShowsResult = false;
    Draw(at.m_Tick, true);
}

// A last forced draw brings out any state that the redraw limit held back. The totals are left to
// the table.
void LiveLinesSink::Summary(long long, const StationCounts&, bool) { Draw(m_LastTick, true); }

double LiveLinesSink::Rate(const State& s) const
{
    // Runs from the sending of the first page to the latest acceptance: 10 pages accepted 5000 ms
    // after the first was sent give 2.0 pages/s. The unsigned subtraction stays right when the
    // tick counter wraps between the two.
    const uint32_t elapsed = s.m_LastAcceptTick - s.m_FirstPageTick;
    if (s.m_Accepted == 0 || elapsed == 0)
        return 0;
    return s.m_Accepted * 1000.0 / elapsed;
}

std::string LiveLinesSink::Line(size_t slot) const
{
    const State& s = m_States[slot];
    const size_t width = static_cast<size_t>(std::max(m_Columns - 1, 20));
    std::string line = PadColumns(ShortenMiddle(ShownText(m_Units[slot].m_Port), m_PortWidth), m_PortWidth + 2);
    if (m_AdapterWidth > 0)
        line += PadColumns(CutToWidth(ShownText(m_Units[slot].m_Adapter.Short()), m_AdapterWidth), m_AdapterWidth + 2);
    // The sizes are unsigned, so a prefix wider than the line must give 0 here; a plain
    // subtraction would give a huge room.
    const size_t room = width > DisplayWidth(line) ? width - DisplayWidth(line) : 0;

    std::string head = s.m_Unit > 1 ? "#" + std::to_string(s.m_Unit) + " " : "";
    head += s.m_State.empty() ? "starting" : s.m_State;
    std::string rate;
    // Rate keeps its value after the last page until the next wait begins, so the state's text
    // decides whether it is shown: only lines that start with "page" carry it.
    if (const double r = Rate(s); r > 0 && s.m_State.rfind("page", 0) == 0) {
        char b[32];
        std::snprintf(b, sizeof b, "  %.1f pages/s", r);
        rate = b;
    }
    // The tally once the line no longer shows the last result itself; the
    // counts stay when the room is short, the last result's details go first.
    std::string counts, last;
    if (s.m_Updated + s.m_Failed > 0 && !s.m_ShowsResult) {
        counts = "  updated " + std::to_string(s.m_Updated) + ", failed " + std::to_string(s.m_Failed);
        last = ", last: " + (s.m_LastOk ? "updated " + Seconds(s.m_LastElapsedMs)
                                        : "failed " + std::to_string(s.m_LastExitCode)) +
               " at " + TimeOfDay(s.m_LastWallMs);
    }
    // Tried from the fullest form to the shortest, and the first that fits wins: the last result
    // goes first, then the rate.
    for (const std::string& rest : {head + rate + counts + last, head + rate + counts, head + counts}) {
        if (DisplayWidth(rest) <= room)
            return line + rest;
    }
    // Still too long: the state gives up its end, the counts stay whole.
    const size_t countsWidth = DisplayWidth(counts);
    // At least 12 columns must be left for the state. With a room of 60 and "  updated 3, failed
    // 1" taking 21, the state is cut to 39; below a room of 33 the state and the counts are cut as
    // one text.
    if (room >= countsWidth + 12)
        return line + CutToWidth(head, room - countsWidth) + counts;
    return line + CutToWidth(head + counts, room);
}

void LiveLinesSink::Draw(uint32_t tick, bool force)
{
    m_LastTick = tick;
    // Skipping loses nothing: the state is already stored and the next draw shows it. The unsigned
    // difference also holds when the tick counter wraps.
    if (!force && m_Drawn && tick - m_LastDraw < REDRAW_MS)
        return;
    m_LastDraw = tick;
    std::string s;
    // Up the lines drawn last time; a port added since grows a line below.
    if (m_Drawn && m_DrawnLines > 0)
        s += "\x1b[" + std::to_string(m_DrawnLines) + "A";
    // Each line is erased before it is written, so a shorter text leaves no remains of a longer
    // one.
    for (size_t i = 0; i < m_Units.size(); ++i)
        s += "\r\x1b[2K" + Line(i) + "\n";
    m_Drawn = true;
    // Remembered for the next climb, because m_Units may have grown by then and climbing by the
    // new count would overwrite a line above the block.
    m_DrawnLines = m_Units.size();
    m_Write(m_Err, s);
}

// --- The summary table ---

SummaryTableSink::SummaryTableSink(std::FILE* out, std::vector<StationUnit> units, OutputFn write, int columns)
    : m_Out(out), m_Units(std::move(units)), m_Results(m_Units.size()), m_Idle(m_Units.size(), false),
      m_Write(std::move(write)), m_Columns(columns > 0 ? columns : 80)
{
}

void SummaryTableSink::ShowPortAdded(const EventStamp& at, const StationUnit& port, PortArrival)
{
    PlacePort(m_Units, at.m_Slot, port);
    // Resizing keeps the rows already collected, so an adapter that comes back adds to its slot's
    // earlier results.
    m_Results.resize(m_Units.size());
    m_Idle.resize(m_Units.size(), false);
    // A port found has its row even when no unit came before the end.
    m_Idle[at.m_Slot] = true;
}

void SummaryTableSink::On(const EventStamp& at, const StationEvent& event)
{
    ShowEvents::To(*this, at, event, not_shown::SummaryTable{});
}

void SummaryTableSink::ShowResult(const EventStamp& at, const UnitResult& r)
{
    const StationUnit& u = m_Units[at.m_Slot];
    // The row takes its own copy of the port and the adapter. A later arrival can replace the
    // slot's unit, and the earlier rows must still name what was there at the time.
    m_Results[at.m_Slot].push_back({at.m_Unit, u.m_Port, u.m_Adapter, r});
}

// The mark matters only for a port without results; Summary ignores it once the slot has a row.
void SummaryTableSink::ShowIdle(const EventStamp& at) { m_Idle[at.m_Slot] = true; }

StationCounts SummaryTableSink::Counts() const
{
    StationCounts c;
    for (const auto& port : m_Results)
        for (const Row& row : port)
            (row.m_Result.m_Ok ? c.m_Updated : c.m_Failed)++;
    return c;
}

// Collects all cells first, measures the columns, picks the layout and then writes table and
// totals in one call. The totals come from the counts passed in, as ports without a unit cannot be
// told from the rows.
void SummaryTableSink::Summary(long long, const StationCounts& c, bool interrupted)
{
    const std::string totals = "Updated: " + std::to_string(c.m_Updated) + "   Failed: " + std::to_string(c.m_Failed) +
                               (c.m_NoUnit ? "   No unit: " + std::to_string(c.m_NoUnit) : std::string()) +
                               (interrupted ? "   (interrupted)" : "") + "\n";
    // --port auto that never found an adapter: no port, no table.
    if (m_Units.empty()) {
        m_Write(m_Out, totals);
        return;
    }
    constexpr size_t COLUMNS = 7;
    constexpr size_t PORT = 0, MESSAGE = COLUMNS - 1;
    struct Cells {
        std::string cells[COLUMNS];
    };
    std::vector<Cells> rows;
    // The headings are measured with the data, so no column gets narrower than its own heading.
    rows.push_back({{"PORT", "UNIT", "RESULT", "PAGES", "TIME", "RESENDS", "MESSAGE"}});
    for (size_t i = 0; i < m_Units.size(); ++i) {
        const std::string port = ShownText(m_Units[i].m_Port);
        for (const Row& row : m_Results[i]) {
            const UnitResult& r = row.m_Result;
            std::string message = r.m_Ok ? "" : ShortMessage(r);
            if (row.m_Adapter.Known())
                message = ShownText(row.m_Adapter.Short()) + (message.empty() ? "" : "; " + message);
            rows.push_back({{ShownText(row.m_Port), std::to_string(row.m_Unit), r.m_Ok ? "updated" : "failed " + std::to_string(r.m_ExitCode),
                             std::to_string(r.m_PagesAccepted) + "/" + std::to_string(r.m_Pages),
                             Seconds(r.m_ElapsedMs), std::to_string(r.m_Resends), message}});
        }
        // A port that ended with no unit at all says so.
        if (m_Results[i].empty() && m_Idle[i])
            rows.push_back({{port, "-", NO_UNIT, "", "", "", ""}});
    }

    // The last column of the terminal stays free, as on the live lines.
    const size_t width = static_cast<size_t>(std::max(m_Columns - 1, 40));
    // Example with 80 columns, so a width of 79: middle columns of 4, 7, 7, 6 and 7 with two
    // blanks each make 41. A port of 4 puts the messages at column 4 + 2 + 41 = 47, so they stay
    // beside the rows up to 32 columns wide.
    size_t widths[COLUMNS] = {};
    for (const Cells& r : rows)
        for (size_t k = 0; k < COLUMNS; ++k)
            widths[k] = std::max(widths[k], DisplayWidth(r.cells[k]));
    size_t others = 0;
    for (size_t k = PORT + 1; k < MESSAGE; ++k)
        others += widths[k] + 2;
    // A long port name gives up its middle to keep the row within the width.
    const size_t portWidth = std::min(widths[PORT], std::max<size_t>(12, width > others + 2 ? width - others - 2 : 0));
    const size_t messageAt = portWidth + 2 + others;
    // One message that is too wide moves all of them below their rows, so the table keeps a single
    // layout. The heading row is left out of the check.
    bool besideRows = true;
    for (size_t k = 1; k < rows.size(); ++k)
        besideRows = besideRows && messageAt + DisplayWidth(rows[k].cells[MESSAGE]) <= width;

    std::string table;
    for (size_t k = 0; k < rows.size(); ++k) {
        const Cells& r = rows[k];
        std::string line = PadColumns(ShortenMiddle(r.cells[PORT], portWidth), portWidth + 2);
        for (size_t col = PORT + 1; col < MESSAGE; ++col) {
            // Numbers stand to the right of their column's heading.
            const bool number = col == 5 && k > 0;
            // Column 5 is RESENDS; its heading in row 0 is padded on the right like the other
            // columns.
            line += number ? std::string(widths[col] - DisplayWidth(r.cells[col]), ' ') + r.cells[col] + "  "
                           : PadColumns(r.cells[col], widths[col] + 2);
        }
        if (besideRows)
            line += r.cells[MESSAGE];
        // Drops the padding left by empty last cells, so lines do not end in blanks.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        table += line + "\n";
        // Otherwise each message goes under its row, indented.
        if (!besideRows && k > 0)
            for (const std::string& part : WrapToWidth(r.cells[MESSAGE], width - 4))
                table += "    " + part + "\n";
    }
    m_Write(m_Out, table + totals);
}

} // namespace qd::cli
