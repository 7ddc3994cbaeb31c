/*
 * Turns what several port threads report into one stream of output in the style chosen at
 * construction: JSON lines on m_Out, or event lines or redrawn live lines on m_Err. The public
 * methods take m_Mutex and format and write under it; the private helpers do not lock, so they
 * rely on the caller holding the lock, because one thread cannot take a std::mutex twice.
 * WaitingForLoader opens a unit and clears its page counters, Page and PageAccepted feed the rate,
 * and Result stores the outcome. Summary counts those stored results, so it belongs after the last
 * Result.
 */
#include "cli/station_output.h"

#include "cli/console_text.h"
#include "cli/exit_codes.h"
#include "cli/progress_view.h"
#include "core/texts.h"

#include <algorithm>
#include <chrono>
#include <ctime>

namespace qd::cli {

namespace {

// Live lines are redrawn at most this often, whatever the units do.
constexpr uint32_t LIVE_REDRAW_MS = 100;

long long SystemUnixMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string PadRight(std::string s, size_t width)
{
    if (s.size() < width)
        s.append(width - s.size(), ' ');
    return s;
}

std::string Seconds(uint32_t ms)
{
    // The division is done in floating point, so 12300 gives "12.3 s"; the largest uint32_t gives
    // 11 characters, well within the buffer.
    char b[32];
    std::snprintf(b, sizeof b, "%.1f s", ms / 1000.0);
    return b;
}

// Where a failed run stood, for people.
std::string WhereItEnded(const UnitResult& r)
{
    // m_Page decides first: 5 of 120 gives " (at page 5 of 120)", 0 of 120 gives " (before the
    // first page)", and 0 of 0 adds nothing.
    if (r.m_Page > 0)
        return " (at page " + std::to_string(r.m_Page) + " of " + std::to_string(r.m_Pages) + ")";
    return r.m_Pages > 0 ? " (before the first page)" : "";
}

} // namespace

std::string IsoTime(long long unixMs)
{
    // Whole seconds go through the calendar conversion and the remainder is printed as
    // milliseconds: 1500 gives 1970-01-01T00:00:01.500Z.
    const std::time_t seconds = static_cast<std::time_t>(unixMs / 1000);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char b[80];
    std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(unixMs % 1000));
    return b;
}

// Walks the text by character, not by byte: each branch moves i past exactly what it has written,
// one byte for ASCII and for a byte that is not UTF-8, n bytes for a valid sequence. The result
// holds its own quotes, so callers append it as a finished JSON value.
std::string JsonString(const std::string& text)
{
    static const char HEX[] = "0123456789abcdef";
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        auto escaped = [&out](unsigned char b) {
            out += "\\u00";
            out.push_back(HEX[b >> 4]);
            out.push_back(HEX[b & 15]);
        };
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
            ++i;
        } else if (c == '\n') {
            out += "\\n";
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            escaped(c);
            ++i;
        } else if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
        } else {
            // Valid UTF-8 passes, C1 controls as their escaped code point.
            // A byte that is not UTF-8 becomes \udcNN (0x80 <= NN <= 0xFF),
            // a lone surrogate that no valid text can give: two different
            // names never give the same string, and the bytes can be had back
            // (Python's surrogateescape reads them so).
            uint32_t cp = 0;
            const size_t n = Utf8Length(text, i, &cp);
            if (n == 0) {
                out += "\\udc";
                out.push_back(HEX[c >> 4]);
                out.push_back(HEX[c & 15]);
                ++i;
            } else if (cp <= 0x9F) {
                escaped(static_cast<unsigned char>(cp));
                i += n;
            } else {
                out.append(text, i, n);
                i += n;
            }
        }
    }
    out.push_back('"');
    return out;
}

// m_States is sized from m_Units, since units has been moved from by then; this depends on m_Units
// being declared before m_States. A column count of 0 or less falls back to 80.
StationOutput::StationOutput(Style style, std::FILE* out, std::FILE* err, Clock& clock, std::vector<Unit> units,
                             int columns, long long (*now)())
    : m_Style(style), m_Out(out), m_Err(err), m_Clock(clock), m_Units(std::move(units)),
      m_States(m_Units.size()), m_Columns(columns > 0 ? columns : 80), m_NowFn(now ? now : SystemUnixMs)
{
}

std::string StationOutput::Now() const { return IsoTime(m_NowFn()); }

// Leaves the object open so that callers can add fields; EmitJson writes the closing brace. The
// event name goes in unescaped, so it must be plain text, while the port name is escaped.
std::string StationOutput::JsonHead(const char* event, size_t slot, int unit) const
{
    return "{\"event\":\"" + std::string(event) + "\",\"port\":" + JsonString(m_Units[slot].m_Port) +
           ",\"time\":\"" + Now() + "\",\"unit\":" + std::to_string(unit);
}

void StationOutput::EmitJson(const std::string& object)
{
    std::fputs((object + "}\n").c_str(), m_Out);
    std::fflush(m_Out);
}

void StationOutput::EmitLine(size_t slot, int unit, const std::string& text)
{
    std::string line = Now() + " " + ShownText(m_Units[slot].m_Port);
    if (unit > 1)
        line += " #" + std::to_string(unit);
    line += " " + text + "\n";
    std::fputs(line.c_str(), m_Err);
    std::fflush(m_Err);
}

void StationOutput::Text(const std::string& line)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Style == Style::Json)
        return;
    std::fputs((line + "\n").c_str(), m_Err);
    std::fflush(m_Err);
}

void StationOutput::Note(size_t slot, int unit, const std::string& text)
{
    // JSON carries the whole text and event lines only its first line. The live style prints
    // nothing, as an extra line would put the climb in DrawLive off by one.
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Style == Style::Json)
        EmitJson(JsonHead("note", slot, unit) + ",\"message\":" + JsonString(text));
    else if (m_Style == Style::Lines)
        EmitLine(slot, unit, FirstLine(text));
}

void StationOutput::WaitingForLoader(size_t slot, int unit)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    State& s = m_States[slot];
    s.m_Unit = unit;
    // m_Page back at 0 makes the next Page() take a new start tick, and m_Accepted at 0 keeps
    // Rate() at 0 until a page of this unit is accepted. m_Results stays, as it collects the
    // results of all units of the port.
    s.m_Page = s.m_Pages = s.m_Accepted = 0;
    // No elapsed time in milliseconds divides to this value, so the first Waiting() call passes
    // its check.
    s.m_LastWaitSecond = UINT32_MAX;
    s.m_State = "waiting for Reset";
    switch (m_Style) {
    case Style::Json:
        EmitJson(JsonHead("waiting", slot, unit));
        break;
    case Style::Lines:
        EmitLine(slot, unit, text::RESET_PROMPT);
        break;
    case Style::Live:
        DrawLive(true);
        break;
    }
}

void StationOutput::Waiting(size_t slot, uint32_t elapsedMs)
{
    // m_Style is not changed after construction, so it can be read before the lock is taken.
    if (m_Style != Style::Live)
        return;
    std::lock_guard<std::mutex> lock(m_Mutex);
    State& s = m_States[slot];
    // One redraw for each new second: 1000 to 1999 ms all give 1, so the calls in between cost no
    // output.
    if (elapsedMs / 1000 == s.m_LastWaitSecond)
        return;
    s.m_LastWaitSecond = elapsedMs / 1000;
    s.m_State = "waiting for Reset " + FormatDuration(s.m_LastWaitSecond);
    DrawLive(false);
}

void StationOutput::Identified(size_t slot, int unit, const std::string& version)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_States[slot].m_State = "boot loader " + ShownText(version);
    switch (m_Style) {
    case Style::Json:
        EmitJson(JsonHead("identified", slot, unit) + ",\"version\":" + JsonString(version));
        break;
    case Style::Lines:
        EmitLine(slot, unit, text::BootLoaderVersionLine(ShownText(version)));
        break;
    case Style::Live:
        DrawLive(true);
        break;
    }
}

void StationOutput::Page(size_t slot, int unit, int page, int pages, int send)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    State& s = m_States[slot];
    // The rate counts from the first send of the unit's first page; a resend of page 1 finds
    // m_Page at 1 and leaves the start alone.
    if (s.m_Page == 0)
        s.m_FirstPageTick = m_Clock.TickCount();
    s.m_Page = page;
    s.m_Pages = pages;
    switch (m_Style) {
    case Style::Json:
        if (send > 1)
            EmitJson(JsonHead("resend", slot, unit) + ",\"page\":" + std::to_string(page) +
                     ",\"pages\":" + std::to_string(pages) + ",\"send\":" + std::to_string(send));
        else
            EmitJson(JsonHead("page", slot, unit) + ",\"page\":" + std::to_string(page) +
                     ",\"pages\":" + std::to_string(pages));
        break;
    case Style::Lines:
        if (ShowsPlainLine(page - 1, pages, send > 1))
            EmitLine(slot, unit, text::ProgressLine(page, pages) +
                                     (send > 1 ? "  (sent again, send " + std::to_string(send) + ")" : ""));
        break;
    case Style::Live:
        s.m_State = "page " + std::to_string(page) + " of " + std::to_string(pages) +
                    (send > 1 ? " (send " + std::to_string(send) + ")" : "");
        // A resend is drawn at once; a first send may fall within the redraw interval, and then
        // its state waits in m_State for the next draw.
        DrawLive(send > 1);
        break;
    }
}

void StationOutput::PageAccepted(size_t slot, int accepted, int pages)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    State& s = m_States[slot];
    s.m_Accepted = accepted;
    s.m_Pages = pages;
    s.m_LastAcceptTick = m_Clock.TickCount();
}

void StationOutput::Result(size_t slot, int unit, const UnitResult& r)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    State& s = m_States[slot];
    // Kept in every style, because Summary counts and lists from here.
    s.m_Results.push_back(r);
    s.m_State = r.m_Ok ? "updated" : "FAILED: " + FirstLine(r.m_Message) + WhereItEnded(r);
    switch (m_Style) {
    case Style::Json: {
        std::string o = JsonHead("result", slot, unit) + ",\"ok\":" + (r.m_Ok ? "true" : "false") +
                        ",\"exit_code\":" + std::to_string(r.m_ExitCode) + ",\"message\":" + JsonString(r.m_Message) +
                        ",\"page\":" + std::to_string(r.m_Page) + ",\"pages\":" + std::to_string(r.m_Pages) +
                        ",\"pages_sent\":" + std::to_string(r.m_PagesAccepted) +
                        ",\"elapsed_ms\":" + std::to_string(r.m_ElapsedMs);
        if (!r.m_Version.empty())
            o += ",\"version\":" + JsonString(r.m_Version);
        const AdapterIdentity& a = m_Units[slot].m_Adapter;
        if (a.Known()) {
            std::string fields;
            for (const auto& [name, value] : a.Fields())
                fields += std::string(fields.empty() ? "" : ",") + "\"" + name + "\":" + JsonString(value);
            o += ",\"adapter\":{" + fields + "}";
        }
        EmitJson(o);
        break;
    }
    case Style::Lines: {
        std::string line = r.m_Ok ? text::SuccessStatusLine() + " (" + std::to_string(r.m_PagesAccepted) + " pages, " +
                                        Seconds(r.m_ElapsedMs) + ")"
                                  : FirstLine(r.m_Message) + WhereItEnded(r) + " [exit " +
                                        std::to_string(r.m_ExitCode) + "]";
        if (m_Units[slot].m_Adapter.Known())
            line += " {" + ShownText(m_Units[slot].m_Adapter.Short()) + "}";
        EmitLine(slot, unit, line);
        break;
    }
    case Style::Live:
        DrawLive(true);
        break;
    }
}

void StationOutput::Idle(size_t slot)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_States[slot].m_State = "stopped";
    if (m_Style == Style::Live)
        DrawLive(true);
}

double StationOutput::Rate(const State& s) const
{
    // Unsigned subtraction stays right when the tick counter wraps between the two. 50 pages in
    // 4000 ms give 12.5 pages/s; with no page accepted or no time passed the result is 0, which
    // also avoids a division by zero.
    const uint32_t elapsed = s.m_LastAcceptTick - s.m_FirstPageTick;
    if (s.m_Accepted == 0 || elapsed == 0)
        return 0;
    return s.m_Accepted * 1000.0 / elapsed;
}

std::string StationOutput::LiveLine(size_t slot) const
{
    const State& s = m_States[slot];
    size_t portWidth = 4;
    size_t adapterWidth = 0;
    for (const Unit& u : m_Units) {
        portWidth = std::max(portWidth, u.m_Port.size());
        adapterWidth = std::max(adapterWidth, std::min<size_t>(u.m_Adapter.Short().size(), 24));
    }
    std::string line = PadRight(ShownText(m_Units[slot].m_Port), portWidth + 2);
    if (adapterWidth > 0)
        line += PadRight(ShownText(m_Units[slot].m_Adapter.Short().substr(0, 24)), adapterWidth + 2);
    if (s.m_Unit > 1)
        line += "#" + std::to_string(s.m_Unit) + " ";
    line += s.m_State.empty() ? "starting" : s.m_State;
    // rfind with position 0 tests for a prefix: the rate shows only while pages are being sent,
    // not beside a result or a wait.
    if (const double rate = Rate(s); rate > 0 && s.m_State.rfind("page", 0) == 0) {
        char b[32];
        std::snprintf(b, sizeof b, "  %.1f pages/s", rate);
        line += b;
    }
    if (static_cast<int>(line.size()) > m_Columns - 1)
        line.resize(static_cast<size_t>(std::max(m_Columns - 1, 0)));
    return line;
}

void StationOutput::DrawLive(bool force)
{
    const uint32_t now = m_Clock.TickCount();
    // The interval applies only once something has been drawn; unsigned subtraction keeps it right
    // over a wrap of the tick counter.
    if (!force && m_Drawn && now - m_LastDraw < LIVE_REDRAW_MS)
        return;
    m_LastDraw = now;
    std::string s;
    // Each line ends with a newline, so the cursor rests just below the block and has to climb one
    // line per unit. The number of units is fixed, so the height drawn last time is the same.
    if (m_Drawn)
        s += "\x1b[" + std::to_string(m_Units.size()) + "A";
    for (size_t i = 0; i < m_Units.size(); ++i)
        s += "\r\x1b[2K" + LiveLine(i) + "\n";
    m_Drawn = true;
    std::fputs(s.c_str(), m_Err);
    std::fflush(m_Err);
}

StationOutput::Counts StationOutput::Summary(bool interrupted)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    Counts c;
    // Counts are taken from stored results, so a unit with no Result() is in neither figure.
    for (const State& s : m_States)
        for (const UnitResult& r : s.m_Results)
            (r.m_Ok ? c.m_Updated : c.m_Failed)++;
    if (m_Style == Style::Json) {
        std::fprintf(m_Out, "{\"event\":\"summary\",\"time\":\"%s\",\"updated\":%d,\"failed\":%d,\"interrupted\":%s}\n",
                     Now().c_str(), c.m_Updated, c.m_Failed, interrupted ? "true" : "false");
        std::fflush(m_Out);
        return c;
    }
    if (m_Style == Style::Live)
        DrawLive(true);

    // The table: one row per unit.
    struct Row {
        std::string cells[6];
    };
    std::vector<Row> rows;
    rows.push_back({{"PORT", "UNIT", "RESULT", "PAGES", "TIME", "MESSAGE"}});
    for (size_t i = 0; i < m_Units.size(); ++i) {
        int unit = 0;
        for (const UnitResult& r : m_States[i].m_Results) {
            ++unit;
            std::string message = r.m_Ok ? "" : FirstLine(r.m_Message) + WhereItEnded(r);
            if (m_Units[i].m_Adapter.Known())
                message = ShownText(m_Units[i].m_Adapter.Short()) + (message.empty() ? "" : "; " + message);
            rows.push_back({{ShownText(m_Units[i].m_Port), std::to_string(unit),
                             r.m_Ok ? "updated" : "failed " + std::to_string(r.m_ExitCode),
                             std::to_string(r.m_PagesAccepted) + "/" + std::to_string(r.m_Pages), Seconds(r.m_ElapsedMs),
                             message}});
        }
    }
    // Only the first five columns are padded; MESSAGE comes last and needs no width. The heading
    // row is measured too, so a column is never narrower than its title.
    size_t width[5] = {};
    for (const Row& r : rows)
        for (size_t k = 0; k < 5; ++k)
            width[k] = std::max(width[k], r.cells[k].size());
    std::string table;
    for (const Row& r : rows) {
        std::string line;
        for (size_t k = 0; k < 5; ++k)
            line += PadRight(r.cells[k], width[k] + 2);
        line += r.cells[5];
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        table += line + "\n";
    }
    table += "Updated: " + std::to_string(c.m_Updated) + "   Failed: " + std::to_string(c.m_Failed) +
             (interrupted ? "   (interrupted)" : "") + "\n";
    std::fputs(table.c_str(), m_Out);
    std::fflush(m_Out);
    return c;
}

} // namespace qd::cli
