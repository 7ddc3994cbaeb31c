// What the station's windows show, once for both: the texts of a tile and of
// the window, the tone (and so the colour) of each state, the tooltips, and
// the questions before units are left half-written. No window system here:
// the Qt window (station/qt) and the Win32 window (station/win32) each draw
// these texts and colours with their own controls.
#pragma once

#include "station/station_catalog.h"
#include "station/station_log.h"
#include "station/station_model.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qd {
class SettingsStore;
}

namespace qd::station {

// The window's fixed texts.
inline constexpr const char* STATION_TITLE = "Corvane Qd Interface Update Station";
inline constexpr const char* OPEN_FIRMWARE_BUTTON = "&Open firmware...";
inline constexpr const char* OPEN_FIRMWARE_TITLE = "Open firmware";
inline constexpr const char* START_ALL_BUTTON = "Start &all";
inline constexpr const char* STOP_ALL_BUTTON = "S&top all";
inline constexpr const char* START_NEW_BOX = "Start &new ports";
inline constexpr const char* COPY_BUTTON = "&Copy result";
inline constexpr const char* COPY_NAME = "Copy the selected port's last result";
inline constexpr const char* STOP_BEFORE_FIRMWARE = "Stop every port before you choose another firmware.";
inline constexpr const char* OPEN_FIRMWARE_FIRST = "Open a firmware file first.";
inline constexpr const char* NO_FIRMWARE = "No firmware: open a description or HEX file, or drop one here.";
// The hint in a tile's label field (a barcode scanner types into it).
inline constexpr const char* LABEL_PLACEHOLDER = "Scan label";
// Adding a network port (a serial device server's line) as a tile.
inline constexpr const char* ADD_PORT_PLACEHOLDER = "rfc2217://host:port or tcp://host:port";
inline constexpr const char* ADD_PORT_BUTTON = "A&dd port";
inline constexpr const char* ADD_PORT_NAME = "Network port to add";
inline constexpr const char* ADD_PORT_FULL = "No more ports can be added.";
// A network port's tile while its lost connection is made again.
inline constexpr const char* RECONNECTING_TEXT = "Connection lost: connecting again";
// Forgetting a network port added in the window (the tile's context menu);
// its tile stays, out of service, until the program ends.
inline constexpr const char* REMOVE_PORT_ITEM = "&Remove port";
inline constexpr const char* REMOVED_LINE = "Removed: gone at the next start";
inline constexpr const char* PORTS_NOT_STORED = "The network ports could not be stored for the next start.";

// Where the network ports added in the window are kept: the program's
// settings, in a section of the station's own (the dialog's "Settings"
// section is never touched), one entry holding the names in the order they
// were added, separated by blanks (no network port name holds one).
inline constexpr const char* STATION_SETTINGS_SECTION = "Station";
inline constexpr const char* NETWORK_PORTS_ENTRY = "NetworkPorts";
// At most as many as the station has ports of its own.
inline constexpr size_t MAX_REMEMBERED_PORTS = MAX_NAMED_DEVICES;
// The names read back that are left out get a line each, this many at most;
// one more line counts the rest.
inline constexpr size_t MAX_LEFT_OUT_LINES = 8;
// The longest host name DNS allows; a longer name is refused as damage.
inline constexpr size_t MAX_HOST_NAME = 253;

// A port waits this long for a unit's ready byte before its tile says that
// no unit has answered (it keeps waiting; nothing fails).
inline constexpr uint32_t DEFAULT_NO_ANSWER_MS = 60000;

class RememberedPorts;

struct ViewOptions {
    uint32_t m_NoAnswerMs = DEFAULT_NO_ANSWER_MS;
    // The network ports added in the window: a tile removed from them is
    // shown as removed and is not started (null: none).
    const RememberedPorts* m_Remembered = nullptr;
    // Shortens an adapter's name for its tile (Linux: the by-id name without
    // the bus word and interface); null: the name as it is.
    std::string (*m_AdapterLabel)(const std::string&) = nullptr;
};

// What a colour says; the words say it first.
enum class Tone { Idle, Waiting, Busy, Updated, Failed, Unavailable, Absent, Attention };

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// The WCAG 2 contrast of two colours (1 to 21).
double Contrast(Rgb a, Rgb b);
// A tone's colour against `window`: its own hue, darkened or lightened until
// its words read at 4.5:1 or better.
Rgb ToneColour(Tone tone, Rgb window);
Tone StateTone(TileState state);

// The lines a tile shows from the top (TileView::m_Lines).
enum TileLineIndex { NAME_LINE, DEVICE_LINE, STATE_LINE, DETAIL_LINE, TILE_LINES };

// A tile as words and tones at one moment.
struct TileView {
    std::array<std::string, TILE_LINES> m_Lines; // name, device, state, detail (may be empty)
    Tone m_Tone = Tone::Idle;       // the stripe and the state line
    Tone m_DetailTone = Tone::Idle; // Attention for a no-answer line; else the window's text
    std::string m_Counts;           // "Updated 3   Failed 0"
    std::string m_CountsShort;      // "Upd 3  Fail 0", for a compact tile
    // The state line of a compact tile: "No answer for 1:12", "Failed at page
    // 3 of 5" (before the pages "Failed: reason"), "Updated in 21.0 s"; the
    // whole line is in the accessible name.
    std::string m_StateShort;
    int m_ProgressMax = 1;          // the bar: m_ProgressValue of m_ProgressMax
    int m_ProgressValue = 0;
    bool m_InTransfer = false;      // pages moving (the page may be shown late)
    std::string m_Button;           // "Start", "Stop"
    std::string m_ButtonName;       // "Start ttyUSB0", "Stop COM7"
    bool m_ButtonEnabled = true;
    std::string m_AccessibleName;   // "adapter, port: state, updated N, failed M"
    // The whole message behind the tile's state (a failure with its page and
    // every line of its reason, a port that cannot be opened with its hint,
    // the no-answer question); empty when there is none.
    std::string m_Message;
    // The unit's label: "Label: SN-1" (the unit being written, or the one
    // waited for), "Label: SN-1 (next: SN-2)", or why a typed text was
    // refused ("Refused: it holds a control character", in
    // m_LabelTone Attention); empty: none.
    std::string m_LabelLine;
    Tone m_LabelTone = Tone::Idle;
    std::string m_LabelFieldName; // the field's accessible name: "Label for ttyUSB0"
    // A compact tile has no label line: its label shows as a mark beside
    // its name, the label alone ("SN-1": the unit being written, or the one
    // waited for; a 100 px tile has no room for a word before it), "next
    // SN-2" (a label typed for the unit after the one being written),
    // "Refused" (in m_LabelTone); empty: none. Its whole
    // label line is in the compact tile's accessible name (m_AccessibleName,
    // then the label line) and its tooltip (CompactTileTip).
    std::string m_LabelShort;
    std::string m_CompactAccessibleName;
    bool operator==(const TileView&) const = default;
};

TileView MakeTileView(const Tile& tile, uint32_t nowMs, const ViewOptions& options);

// The tooltip with the mouse over line `line` (-1: elsewhere on the tile),
// `cut` telling which lines were cut for want of room: that line whole when
// it is cut, else the tile's whole message; empty for none.
std::string TileTip(const TileView& view, int line, const std::array<bool, TILE_LINES>& cut);
// A compact tile's tooltip: TileTip's, then the label line when there is one.
std::string CompactTileTip(const TileView& view, int line, const std::array<bool, TILE_LINES>& cut);

// The name a tile goes by: its adapter's (shortened), else its port's.
std::string TileName(const Tile& tile, const ViewOptions& options);

// The words of a state, the tile's state line ("Idle", "Waiting for Reset 0:42",
// "Page 12 of 255", "Updated in 14.2 s (waited 0:50)", "Failed at page 3 of 5: ...").
std::string StateText(const Tile& tile, uint32_t nowMs, const ViewOptions& options);

// "12.3 s"
std::string DurationText(uint32_t ms);
// "0:42", "1:00", "1:02:03"
std::string ClockText(uint32_t ms);

std::string FirmwareLine(const FirmwareInfo& firmware);
std::string TotalsLine(const Totals& totals);
std::string RunLogLine(const std::string& path, const StationRunLog::Status& status);

// How many tiles a row holds, and whether they are compact (name, state,
// page, counts): four large ones up to 16 tiles, which fit a 1366 x 768
// screen; beyond that compact ones, eight rows of them (64 on that screen).
int TileColumns(size_t tiles);
bool CompactTiles(size_t tiles);

// A tile that needs the operator: its last unit failed (or its port cannot be
// opened), or no unit has answered it. The windows list these above the
// tiles, failures first, so that none is out of sight.
struct AttentionItem {
    size_t m_Tile = 0;
    std::string m_Text; // "ttyUSB3 failed", "ttyUSB40 no answer"
    Tone m_Tone = Tone::Failed;
    bool operator==(const AttentionItem&) const = default;
};
std::vector<AttentionItem> AttentionList(const std::vector<Tile>& tiles, uint32_t nowMs, const ViewOptions& options);

// The selected tile's message line under the tiles: "ttyUSB3: Failed at page 3 of 5: ..."; empty for none.
std::string SelectedLine(const Tile& tile, const TileView& view);

// Adds the network port `name` as a tile that Start all starts, as a device
// named on the command line is (nothing connects until it is started).
// Empty when added (or already there); else why not, to show in the window:
// a name the network port parser refuses with its reason, the name escaped.
std::string AddNetworkPort(StationModel& model, const std::string& name);

// Why `name` is no network port the station takes: the parser's reason, or a
// host name longer than DNS allows. Empty: it is one.
std::string NetworkPortProblem(const std::string& name);

// Whether tile `tile` may be started (a removed network port may not), and
// Start all: the tiles StationModel::StartAll starts, less the removed ones.
bool MayStart(const Tile& tile, const ViewOptions& options);
void StartAll(StationModel& model, const ViewOptions& options);

// The network ports added in the window, remembered for the next start in
// the station's section of the settings (STATION_SETTINGS_SECTION,
// NETWORK_PORTS_ENTRY). Ports named on the command line are not remembered.
// The stored list is outside input: each name is checked as a typed one is,
// a bad one is left out with a line that says so, and at most
// MAX_REMEMBERED_PORTS are taken. Removing a port forgets it at once; its
// tile stays until the program ends, shown as removed and never started
// (the model keeps every tile it made).
class RememberedPorts {
public:
    // `store` null: nothing is read or kept.
    RememberedPorts(StationModel& model, SettingsStore* store) : m_Model(model), m_Store(store) {}

    // Reads the stored list once: each good name becomes a tile (not
    // started). The lines for the names left out, for the window's message
    // area; empty when none.
    std::vector<std::string> Restore();
    // A name typed in the window: added as AddNetworkPort adds it, and
    // remembered. Empty when done; else why not, or that it could not be kept.
    std::string Add(const std::string& name);
    // Whether tile `tile` is a remembered network port (the context menu's
    // item is offered), and whether it may be removed now (it is not running).
    bool Remembers(size_t tile) const;
    bool Removable(size_t tile) const;
    // Forgets tile `tile`'s port and takes it out of service. Empty when
    // done; else why not (or that the list could not be stored).
    std::string Remove(size_t tile);
    // Whether `tile`'s port was removed since the program started.
    bool Removed(const Tile& tile) const;
    const std::vector<std::string>& Names() const { return m_Names; }

private:
    bool Store();
    StationModel& m_Model;
    SettingsStore* m_Store;
    std::vector<std::string> m_Names;   // remembered, in the order added
    std::vector<std::string> m_Removed; // removed since the start; their tiles stay
};

// What a window says when it takes `ports` (null: none) at its start: the
// lines for the stored names left out, one a line; empty when there are none.
std::string RestoreRememberedPorts(RememberedPorts* ports);

// The question before Stop or closing leaves `tiles` half-written.
std::string ConfirmStopText(const std::vector<Tile>& all, const std::vector<size_t>& tiles, bool closing,
                            uint32_t nowMs, const ViewOptions& options);

} // namespace qd::station
