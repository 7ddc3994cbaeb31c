/*
 * Turns the station model's tiles, firmware and totals into the words, colours and tooltips that
 * the windows draw, and keeps the list of network ports remembered between starts. Most functions
 * are pure: they take a tile, the time now and the ViewOptions and return text, so the same input
 * gives the same view. MakeTileView gathers these pieces into one TileView, which the tooltips and
 * the selected line then read. RememberedPorts holds state: the names it stores and those removed
 * since the start, which the views and StartAll consult through ViewOptions. Its Restore has to
 * run before the first Add or Remove, because both rewrite the whole stored list from the names in
 * memory.
 */
#include "station/station_view.h"

#include "platform/settings_store.h"
#include "serial/network_port.h"
#include "station/console_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace qd::station {

namespace {

// A tone's colour as on a light window.
Rgb BaseColour(Tone tone)
{
    switch (tone) {
    case Tone::Idle: return {90, 90, 90};
    case Tone::Waiting: return {0, 90, 170};
    case Tone::Busy: return {0, 100, 160};
    case Tone::Updated: return {0, 128, 0};
    case Tone::Failed: return {192, 0, 0};
    case Tone::Unavailable: return {160, 60, 0};
    case Tone::Absent: return {110, 110, 110};
    case Tone::Attention: return {150, 85, 0};
    }
    return {0, 0, 0};
}

// Turns an sRGB channel of 0 to 255 into linear light of 0 to 1, with the straight segment near
// black that the WCAG formula uses; luminance may only be summed from linear values.
double Channel(int v)
{
    const double c = v / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The weights add up to 1, so black gives 0 and white gives 1.
double Luminance(Rgb c) { return 0.2126 * Channel(c.r) + 0.7152 * Channel(c.g) + 0.0722 * Channel(c.b); }

// Each channel moved by `factor` (above 1 lighter, below darker).
Rgb Scaled(Rgb c, double factor)
{
    // Lightening shrinks the distance to 255 instead of multiplying the value, so a channel at 0
    // can rise too. With 1.12, 90 becomes 255 - 165 / 1.12, rounded to 108; with 1 / 1.12 it
    // becomes 80.
    auto f = [factor](int v) {
        const double x = factor >= 1 ? 255 - (255 - v) / factor : v * factor;
        return static_cast<uint8_t>(std::clamp(static_cast<int>(std::lround(x)), 0, 255));
    };
    return {f(c.r), f(c.g), f(c.b)};
}

// Without a line break find gives npos, and substr then returns the whole text.
std::string FirstLineOf(const std::string& s) { return s.substr(0, s.find('\n')); }

std::string AfterFirstLine(const std::string& s)
{
    const size_t nl = s.find('\n');
    return nl == std::string::npos ? std::string() : s.substr(nl + 1);
}

std::string PageText(int page, int pages) { return "page " + std::to_string(page) + " of " + std::to_string(pages); }

// "Failed at page 101 of 255: " or "Failed: ", before the reason.
std::string FailedPrefix(const Tile& t)
{
    return t.m_Page > 0 && t.m_Pages > 0 ? "Failed at " + PageText(t.m_Page, t.m_Pages) + ": " : "Failed: ";
}

// A limit of 0 turns the no-answer notice off. The limit itself counts as past: with 60000, a wait
// of exactly 60000 ms is reported.
bool PastNoAnswer(const Tile& t, uint32_t nowMs, const ViewOptions& o)
{
    return o.m_NoAnswerMs > 0 && nowMs - t.m_WaitSinceMs >= o.m_NoAnswerMs;
}

std::string NoAnswerText(uint32_t waitedMs)
{
    return "No unit has answered for " + ClockText(waitedMs) + ": is one connected and powered, and was Reset pressed?";
}

// A name as a line shows it: escaped, and cut when it is longer than a name
// can be (a damaged stored list may hold anything).
std::string QuotedName(const std::string& name)
{
    // The cut is made before ShownText escapes the name, so it counts raw bytes and cannot split
    // an escape that ShownText wrote.
    constexpr size_t SHOWN = 80;
    return "\"" + (name.size() > SHOWN ? ShownText(name.substr(0, SHOWN)) + "..." : ShownText(name)) + "\"";
}

// A port waits for a unit: the first of its run, or the next one after a result.
bool AwaitsUnit(const Tile& t) { return t.m_Running && !t.m_Stopping && (t.m_State == TileState::Waiting || t.m_NextUnit); }

} // namespace

// The lighter colour goes on top, so the order of the arguments does not matter. The 0.05 keeps
// the divisor above zero: black on white gives 1.05 / 0.05 = 21.
double Contrast(Rgb a, Rgb b)
{
    double la = Luminance(a), lb = Luminance(b);
    if (la < lb)
        std::swap(la, lb);
    return (la + 0.05) / (lb + 0.05);
}

Rgb ToneColour(Tone tone, Rgb window)
{
    Rgb c = BaseColour(tone);
    // Near a luminance of 0.18 black and white contrast equally with the window, at about 4.6:1.
    // Splitting there means that the fallback to pure white or black below reaches 4.5:1 on every
    // window colour; moving the threshold far would break that.
    const bool dark = Luminance(window) < 0.18;
    // The bound on the steps is needed because rounding can stall a channel short of the end: 4 /
    // 1.12 rounds back to 4, and 251 lightened stays 251. A colour that already reads well is
    // returned unchanged.
    for (int step = 0; step < 40 && Contrast(c, window) < 4.5; ++step)
        c = Scaled(c, dark ? 1.12 : 1 / 1.12);
    if (Contrast(c, window) < 4.5)
        c = dark ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
    return c;
}

Tone StateTone(TileState state)
{
    switch (state) {
    case TileState::Idle: return Tone::Idle;
    case TileState::Waiting: return Tone::Waiting;
    case TileState::Loader:
    case TileState::Pages: return Tone::Busy;
    case TileState::Updated: return Tone::Updated;
    case TileState::Failed: return Tone::Failed;
    case TileState::Unavailable: return Tone::Unavailable;
    case TileState::Absent: return Tone::Absent;
    }
    // Reached only by a value outside the enumeration, since the switch has no default.
    return Tone::Idle;
}

// Tenths are cut, not rounded: 12399 ms leaves 399 after the whole seconds, 399 / 100 is 3, and
// the text is "12.3 s".
std::string DurationText(uint32_t ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u s", static_cast<unsigned>(ms / 1000), static_cast<unsigned>(ms % 1000 / 100));
    return text;
}

std::string ClockText(uint32_t ms)
{
    // Parts of a second are dropped. 3723000 ms is 3723 s: 3723 / 3600 = 1, 62 % 60 = 2 and 3723 %
    // 60 = 3, hence "1:02:03"; 72 s stays in the short form, "1:12".
    const unsigned s = ms / 1000;
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%u:%02u:%02u", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%u:%02u", s / 60, s % 60);
    return text;
}

std::string TileName(const Tile& t, const ViewOptions& o)
{
    // A port without a known adapter goes by its label; m_AdapterLabel is never called with an
    // empty name.
    if (t.m_Port.m_Adapter.empty())
        return t.m_Port.m_Label;
    return o.m_AdapterLabel ? o.m_AdapterLabel(t.m_Port.m_Adapter) : t.m_Port.m_Adapter;
}

std::string StateText(const Tile& t, uint32_t nowMs, const ViewOptions& o)
{
    switch (t.m_State) {
    case TileState::Idle: return "Idle";
    case TileState::Waiting:
        // A lost connection is reported ahead of the waiting clock and the no-answer question, as
        // no unit could answer over it.
        if (t.m_Reconnecting && t.m_Running && !t.m_Stopping)
            return std::string(RECONNECTING_TEXT);
        // A port that is stopped or stopping counts no wait, so the line carries no clock.
        if (!AwaitsUnit(t))
            return "Waiting for Reset";
        if (PastNoAnswer(t, nowMs, o))
            return NoAnswerText(nowMs - t.m_WaitSinceMs);
        return "Waiting for Reset " + ClockText(nowMs - t.m_WaitSinceMs);
    case TileState::Loader: return t.m_Version.empty() ? "Boot loader answered" : "Boot loader version " + t.m_Version;
    case TileState::Pages: return "Page " + std::to_string(t.m_Page) + " of " + std::to_string(t.m_Pages);
    case TileState::Updated: {
        // The unit's time is its transfer; the wait for it goes apart.
        std::string text = "Updated in " + DurationText(t.m_TransferMs);
        // The test also keeps the subtraction from going below zero. An elapsed time of 64200 ms
        // with a transfer of 14200 ms gives "Updated in 14.2 s (waited 0:50)".
        if (t.m_ElapsedMs > t.m_TransferMs)
            text += " (waited " + ClockText(t.m_ElapsedMs - t.m_TransferMs) + ")";
        return text;
    }
    case TileState::Failed: return FailedPrefix(t) + t.m_Reason;
    case TileState::Unavailable: return "Cannot open the port";
    case TileState::Absent: return "Unplugged";
    }
    return {};
}

TileView MakeTileView(const Tile& t, uint32_t nowMs, const ViewOptions& o)
{
    TileView v;
    v.m_Lines[NAME_LINE] = TileName(t, o);
    v.m_Lines[DEVICE_LINE] = t.m_Port.m_Device;
    v.m_Lines[STATE_LINE] = StateText(t, nowMs, o);
    v.m_Tone = StateTone(t.m_State);
    // True for the wait before a first unit and for the wait after a result alike; the lines below
    // tell the two apart by the state.
    const bool noAnswer = AwaitsUnit(t) && PastNoAnswer(t, nowMs, o) && !t.m_Reconnecting;
    // Only a tile in the Waiting state changes its stripe. After a result the stripe keeps the
    // result's colour, and the detail line carries the warning about the next unit.
    if ((noAnswer || (t.m_Reconnecting && t.m_Running)) && t.m_State == TileState::Waiting)
        v.m_Tone = Tone::Attention;

    std::string& detail = v.m_Lines[DETAIL_LINE];
    // The first case that fits wins, so an unplugged adapter hides a stop under way, and that
    // hides the wait for the next unit. Absent is left out because its state line already says
    // "Unplugged".
    if (!t.m_Present && t.m_State != TileState::Absent) {
        detail = "Unplugged";
    } else if (t.m_Stopping) {
        detail = "Stopping";
    } else if (t.m_NextUnit && t.m_Running && t.m_Reconnecting) {
        detail = RECONNECTING_TEXT;
        v.m_DetailTone = Tone::Attention;
    } else if (t.m_NextUnit && t.m_Running) {
        if (noAnswer) {
            detail = NoAnswerText(nowMs - t.m_WaitSinceMs);
            v.m_DetailTone = Tone::Attention;
        } else {
            detail = "Waiting for the next unit " + ClockText(nowMs - t.m_WaitSinceMs);
        }
    } else if (t.m_State == TileState::Unavailable) {
        // The state line has a fixed text for this state, so only what follows the reason's first
        // line is shown here; a reason of one line leaves the detail empty.
        detail = AfterFirstLine(t.m_Reason);
    }

    v.m_Counts = "Updated " + std::to_string(t.m_Updated) + "   Failed " + std::to_string(t.m_Failed);
    v.m_CountsShort = "Upd " + std::to_string(t.m_Updated) + "  Fail " + std::to_string(t.m_Failed);
    // A failed or updated tile keeps its result here even when the next unit is overdue, because
    // the state is tested as well.
    if (noAnswer && t.m_State == TileState::Waiting)
        v.m_StateShort = "No answer for " + ClockText(nowMs - t.m_WaitSinceMs);
    else if (t.m_State == TileState::Updated)
        v.m_StateShort = "Updated in " + DurationText(t.m_TransferMs);
    else if (t.m_State == TileState::Failed)
        v.m_StateShort = t.m_Page > 0 && t.m_Pages > 0 ? "Failed at " + PageText(t.m_Page, t.m_Pages) : "Failed: " + t.m_Reason;
    else
        v.m_StateShort = v.m_Lines[STATE_LINE];
    v.m_InTransfer = t.m_State == TileState::Pages;
    if (t.m_State == TileState::Pages) {
        // At least 1, so the bar never has an empty range when the page count is 0. Page 101 of
        // 255 shows 100 of 255, and a page of 0 is clamped to 0 instead of -1.
        v.m_ProgressMax = std::max(1, t.m_Pages);
        v.m_ProgressValue = std::clamp(t.m_Page - 1, 0, v.m_ProgressMax); // the pages before the one on its way
    } else {
        v.m_ProgressMax = 1;
        v.m_ProgressValue = t.m_State == TileState::Updated ? 1 : 0;
    }
    v.m_Button = t.m_Running ? "Stop" : "Start";
    v.m_ButtonName = v.m_Button + " " + t.m_Port.m_Label;
    v.m_ButtonEnabled = t.m_Present && t.m_State != TileState::Absent && !t.m_Stopping;
    // Has to come after the detail and the button are chosen, since it overrides both: a removed
    // port shows its removal even when it is unplugged or could not be opened.
    if (o.m_Remembered && o.m_Remembered->Removed(t) && !t.m_Running) {
        detail = REMOVED_LINE;
        v.m_ButtonEnabled = false;
    }
    v.m_AccessibleName = v.m_Lines[NAME_LINE] + ", " + t.m_Port.m_Label + ": " + v.m_Lines[STATE_LINE] + ", updated " +
                         std::to_string(t.m_Updated) + ", failed " + std::to_string(t.m_Failed);

    // A refused text takes the place of the labels until the problem is cleared in the tile.
    if (!t.m_LabelProblem.empty()) {
        v.m_LabelLine = "Refused: it " + t.m_LabelProblem;
        v.m_LabelTone = Tone::Attention;
    } else if (!t.m_Label.empty()) {
        v.m_LabelLine = "Label: " + t.m_Label + (t.m_NextLabel.empty() ? "" : " (next: " + t.m_NextLabel + ")");
    } else if (!t.m_NextLabel.empty()) {
        v.m_LabelLine = "Label: " + t.m_NextLabel;
    }
    v.m_LabelFieldName = "Label for " + t.m_Port.m_Label;
    if (!t.m_LabelProblem.empty())
        v.m_LabelShort = "Refused";
    else if (!t.m_Label.empty() && !t.m_NextLabel.empty())
        v.m_LabelShort = "next " + t.m_NextLabel; // the one just typed; both are in the tooltip
    else
        v.m_LabelShort = t.m_Label.empty() ? t.m_NextLabel : t.m_Label;
    // Built last of the names, as it joins m_AccessibleName with the finished label line.
    v.m_CompactAccessibleName = v.m_LabelLine.empty() ? v.m_AccessibleName : v.m_AccessibleName + ", " + v.m_LabelLine;

    // A failure goes before the no-answer question, so a failed tile that waits for its next unit
    // still explains the failure. The fuller m_Message is preferred, with m_Reason standing in
    // when it is empty.
    if (t.m_State == TileState::Failed)
        v.m_Message = FailedPrefix(t) + (t.m_Message.empty() ? t.m_Reason : t.m_Message);
    else if (t.m_State == TileState::Unavailable)
        v.m_Message = t.m_Reason; // the sentence, then why and what to do
    else if (noAnswer)
        v.m_Message = NoAnswerText(nowMs - t.m_WaitSinceMs);
    return v;
}

std::string TileTip(const TileView& v, int line, const std::array<bool, TILE_LINES>& cut)
{
    // The range is checked before `cut` is read, so -1, or any other line outside the tile, falls
    // through to the message.
    if (line >= 0 && line < TILE_LINES && cut[static_cast<size_t>(line)])
        return v.m_Lines[static_cast<size_t>(line)];
    return v.m_Message;
}

std::string CompactTileTip(const TileView& v, int line, const std::array<bool, TILE_LINES>& cut)
{
    std::string tip = TileTip(v, line, cut);
    if (!v.m_LabelLine.empty())
        tip += (tip.empty() ? "" : "\n") + v.m_LabelLine;
    return tip;
}

int TileColumns(size_t tiles)
{
    if (!CompactTiles(tiles))
        return 4;
    // Adding 7 rounds the division up, which keeps the rows at eight or fewer: 17 tiles and 64
    // tiles both get 8 columns, 65 get 72 / 8 = 9.
    return std::max(8, static_cast<int>((tiles + 7) / 8));
}

bool CompactTiles(size_t tiles) { return tiles > 16; }

std::vector<AttentionItem> AttentionList(const std::vector<Tile>& tiles, uint32_t nowMs, const ViewOptions& o)
{
    // Two lists keep the tile order within each group while failures come first. The chain of
    // tests gives a tile one entry at most: one that failed and now waits for its next unit is
    // listed as failed only.
    std::vector<AttentionItem> failed, silent;
    for (size_t i = 0; i < tiles.size(); ++i) {
        const Tile& t = tiles[i];
        if (t.m_State == TileState::Failed)
            failed.push_back({i, t.m_Port.m_Label + " failed", Tone::Failed});
        else if (t.m_State == TileState::Unavailable)
            failed.push_back({i, t.m_Port.m_Label + " cannot be opened", Tone::Unavailable});
        else if (AwaitsUnit(t) && PastNoAnswer(t, nowMs, o))
            silent.push_back({i, t.m_Port.m_Label + " no answer", Tone::Attention});
    }
    failed.insert(failed.end(), silent.begin(), silent.end());
    return failed;
}

std::string SelectedLine(const Tile& t, const TileView& v)
{
    if (v.m_Message.empty())
        return {};
    // One paragraph, wrapped by the window: the message's line breaks and
    // indents become single spaces.
    std::string line = t.m_Port.m_Label + ": ";
    // A run of blanks is only noted here and written as one space before the next visible
    // character, so blanks at the end vanish. Those at the start vanish too, as the prefix already
    // ends in a space: "A\n  b" becomes "A b".
    bool blank = false;
    for (char c : v.m_Message) {
        if (c == '\n' || c == '\r' || c == ' ' || c == '\t') {
            blank = true;
            continue;
        }
        if (blank && line.back() != ' ')
            line += ' ';
        blank = false;
        line += c;
    }
    return line;
}

std::string FirmwareLine(const FirmwareInfo& f)
{
    // A firmware that was not accepted shows just the first line of its message, since this text
    // has a single line.
    if (!f.m_Ok)
        return f.m_Message.empty() ? NO_FIRMWARE : FirstLineOf(f.m_Message);
    std::string line;
    if (!f.m_Version.empty())
        line += "Firmware version " + f.m_Version + "    ";
    line += "File " + f.m_FileName;
    if (!f.m_Date.empty())
        line += "  (" + f.m_Date + ")";
    line += "    " + std::to_string(f.m_Pages) + " pages";
    return line;
}

std::string TotalsLine(const Totals& t)
{
    std::string line = "Updated " + std::to_string(t.m_Updated) + "   Failed " + std::to_string(t.m_Failed);
    // The rate is left out while it is 0, so a station that has no figure yet shows the counts
    // alone.
    if (t.m_UnitsPerHour > 0) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "   %.1f units per hour", t.m_UnitsPerHour);
        line += buf;
    }
    return line;
}

std::string RunLogLine(const std::string& path, const StationRunLog::Status& status)
{
    std::string line = "Run log: " + path;
    if (!status.m_Problem.empty())
        line += "    The last result was not written: " + status.m_Problem + ".";
    return line;
}

std::string ConfirmStopText(const std::vector<Tile>& all, const std::vector<size_t>& tiles, bool closing,
                            uint32_t nowMs, const ViewOptions& o)
{
    std::string names;
    for (size_t i : tiles) {
        // An index beyond the list is skipped, so a stale selection cannot read outside it.
        if (i >= all.size())
            continue;
        const Tile& t = all[i];
        names += "\n     " + t.m_Port.m_Label + "  " + TileName(t, o) + "  (" + StateText(t, nowMs, o) + ")";
    }
    return std::string(closing ? "A unit is being written. Closing stops it and leaves it half-written:"
                               : "Stopping leaves these units half-written:") +
           names + "\n\nThey must be updated again before they can be used.\n\n" +
           (closing ? "Close the station anyway?" : "Stop anyway?");
}

std::string NetworkPortProblem(const std::string& name)
{
    NetworkPortName parts;
    std::string why;
    if (!ParseNetworkPortName(name, &parts, &why))
        return why;
    // Checked only once the parser has accepted the name and filled `parts`. A host of 253
    // characters passes, one of 254 is refused.
    if (parts.host.size() > MAX_HOST_NAME)
        return "a host name has at most " + std::to_string(MAX_HOST_NAME) + " characters";
    return {};
}

std::string AddNetworkPort(StationModel& model, const std::string& name)
{
    // The name is checked before the model sees it, so a refused name makes no tile. A false from
    // AddNamedDevice is reported as no room left.
    if (const std::string why = NetworkPortProblem(name); !why.empty())
        return QuotedName(name) + " is not a network port: " + why + ".";
    return model.AddNamedDevice(name) ? std::string() : std::string(ADD_PORT_FULL);
}

bool MayStart(const Tile& tile, const ViewOptions& options)
{
    // Without a remembered list nothing can have been removed, so every tile may start.
    return !(options.m_Remembered && options.m_Remembered->Removed(tile));
}

void StartAll(StationModel& model, const ViewOptions& options)
{
    const std::vector<Tile>& tiles = model.Tiles();
    // Removal is recorded in RememberedPorts alone and the model is not told of it, so MayStart
    // has to be asked here beside the model's own rule.
    for (size_t i = 0; i < tiles.size(); ++i)
        if (model.StartedByStartAll(tiles[i].m_Port) && MayStart(tiles[i], options))
            model.Start(i);
}

std::string RestoreRememberedPorts(RememberedPorts* ports)
{
    std::string said;
    for (const std::string& line : ports ? ports->Restore() : std::vector<std::string>{})
        said += (said.empty() ? "" : "\n") + line;
    return said;
}

// Reads only: names left out stay in the settings until the next Add or Remove writes the list
// anew from m_Names.
std::vector<std::string> RememberedPorts::Restore()
{
    std::vector<std::string> lines;
    if (!m_Store)
        return lines;
    const std::string stored = m_Store->GetString(STATION_SETTINGS_SECTION, NETWORK_PORTS_ENTRY, "");
    const std::string leftOut = "Left out of the remembered ports: ";
    size_t refused = 0, beyond = 0;
    size_t pos = 0;
    while (pos < stored.size()) {
        if (stored[pos] == ' ' || stored[pos] == '\t') {
            ++pos;
            continue;
        }
        // The last name has no blank after it; taking the smaller of npos and the size ends it at
        // the end of the string, and so ends the loop.
        const size_t end = std::min(stored.find_first_of(" \t", pos), stored.size());
        const std::string name = stored.substr(pos, end - pos);
        pos = end;
        if (const std::string why = NetworkPortProblem(name); !why.empty()) {
            // Every refused name is counted but only the first MAX_LEFT_OUT_LINES get a line: 11
            // bad names give 8 lines and then "3 more names".
            if (++refused <= MAX_LEFT_OUT_LINES)
                lines.push_back(leftOut + QuotedName(name) + " is not a network port: " + why + ".");
            continue;
        }
        // Tested before the limit, so a repeat of a name already kept is not counted among those
        // beyond it.
        if (std::find(m_Names.begin(), m_Names.end(), name) != m_Names.end())
            continue; // the same port twice: one tile
        if (m_Names.size() >= MAX_REMEMBERED_PORTS) {
            ++beyond;
            continue;
        }
        m_Names.push_back(name);
        // Kept in the list: the ports named on the command line may have
        // taken the room that it finds at another start.
        if (!m_Model.AddNamedDevice(name))
            lines.push_back(QuotedName(name) + " is remembered, but has no tile: " + ADD_PORT_FULL);
    }
    if (refused > MAX_LEFT_OUT_LINES)
        lines.push_back(leftOut + std::to_string(refused - MAX_LEFT_OUT_LINES) + " more names that are not network ports.");
    if (beyond > 0)
        lines.push_back(leftOut + std::to_string(beyond) + " more than the " + std::to_string(MAX_REMEMBERED_PORTS) +
                        " the station keeps.");
    return lines;
}

std::string RememberedPorts::Add(const std::string& name)
{
    // The tile comes first: when the name is refused or there is no room, nothing is remembered or
    // stored.
    if (std::string problem = AddNetworkPort(m_Model, name); !problem.empty())
        return problem;
    std::erase(m_Removed, name); // added again: in service again
    // Already in the list, so there is nothing to write. A port that was removed is no longer in
    // m_Names and is appended again below.
    if (std::find(m_Names.begin(), m_Names.end(), name) != m_Names.end())
        return {};
    // At the limit the port still has its tile and works until the program ends; only the next
    // start will not know it.
    if (m_Names.size() >= MAX_REMEMBERED_PORTS)
        return QuotedName(name) + " is added, but not remembered: the station keeps " +
               std::to_string(MAX_REMEMBERED_PORTS) + " network ports.";
    m_Names.push_back(name);
    // When writing fails the name stays in m_Names, so a later Add or Remove that succeeds stores
    // it as well.
    return Store() ? std::string() : std::string(PORTS_NOT_STORED);
}

bool RememberedPorts::Remembers(size_t tile) const
{
    const std::vector<Tile>& tiles = m_Model.Tiles();
    return tile < tiles.size() &&
           std::find(m_Names.begin(), m_Names.end(), tiles[tile].m_Port.m_Device) != m_Names.end();
}

bool RememberedPorts::Removable(size_t tile) const
{
    // Remembers also checks the index, so it must stand before the look-up in Tiles().
    return Remembers(tile) && !m_Model.Tiles()[tile].m_Running;
}

std::string RememberedPorts::Remove(size_t tile)
{
    if (!Remembers(tile))
        return {};
    const Tile& t = m_Model.Tiles()[tile];
    if (t.m_Running)
        return "Stop " + t.m_Port.m_Label + " before it is removed.";
    std::erase(m_Names, t.m_Port.m_Device);
    // Takes effect even when storing fails below: the port is out of service for this run, but the
    // old stored list would bring it back at the next start.
    m_Removed.push_back(t.m_Port.m_Device);
    return Store() ? std::string() : std::string(PORTS_NOT_STORED);
}

bool RememberedPorts::Removed(const Tile& tile) const
{
    // Matched by device name, not by tile index, so adding the same name again through Add puts
    // its tile back in service.
    return std::find(m_Removed.begin(), m_Removed.end(), tile.m_Port.m_Device) != m_Removed.end();
}

// Writes the whole list each time, joined by the blanks that Restore splits at, so a name holding
// a blank would come back as two. Without a store the result is false, which Add and Remove report
// as not stored.
bool RememberedPorts::Store()
{
    std::string list;
    for (const std::string& name : m_Names)
        list += (list.empty() ? "" : " ") + name;
    return m_Store && m_Store->WriteString(STATION_SETTINGS_SECTION, NETWORK_PORTS_ENTRY, list);
}

} // namespace qd::station
