// The station window's tile tooltips on Windows: a line cut for want of room
// shows whole under the mouse, and a tile whose unit failed shows the failure's
// message wherever no cut line is under the mouse.
#include "framework/win32/station_window_win32.h"

#include <gtest/gtest.h>

namespace {

using fw::win32::StationTileTip;
using fw::win32::TILE_LINES;
using qd::station::Tile;
using qd::station::TileState;

// Checks which tooltip StationTileTip gives for a tile, the line under the mouse and the flags
// that say which lines are cut. MakeTile supplies tiles that differ only in state and reason, and
// each row of the table adds a line and flags. The rows fix an order of precedence: a cut line
// under the mouse is shown whole, otherwise a failed or unavailable tile shows its reason, and
// otherwise the tip is empty.
Tile MakeTile(TileState state, const std::string& reason)
{
    Tile t;
    t.m_Port.m_Label = "COM7";
    t.m_Port.m_Device = "COM7";
    t.m_Port.m_Adapter = "FTDI FT232R USB UART A50285BI on the bench's left-hand hub";
    t.m_State = state;
    t.m_Reason = reason;
    return t;
}

TEST(StationTileTipWin32, ACutLineShowsWholeElseTheFailure)
{
    const std::string refused = "The unit refused page 2 of 255 eight times.";
    const std::string unopened = "Unable to open serial port COM7.\nAnother program (a terminal) may hold it.";
    // The flags are indexed by line: 0 is the name, 2 the state and 3 the detail.
    constexpr std::array<bool, TILE_LINES> none{};
    constexpr std::array<bool, TILE_LINES> nameCut{true, false, false, false};
    constexpr std::array<bool, TILE_LINES> stateCut{false, false, true, false};
    constexpr std::array<bool, TILE_LINES> detailCut{false, false, false, true};
    // A line of -1 means the mouse is on none of the lines, so the flags do not count and a
    // failure's reason still shows. In the last row every flag is set but the index is TILE_LINES,
    // one past the end, so it must be range-checked before the flags are read. The cut state line
    // of a failure gives "Failed: " and the reason, not the reason alone.
    const struct {
        const char* name;
        Tile tile;
        int line;
        std::array<bool, TILE_LINES> cut;
        std::string tip;
    } cases[] = {
        {"an idle tile whose lines fit", MakeTile(TileState::Idle, ""), 0, none, ""},
        {"the cut name under the mouse", MakeTile(TileState::Idle, ""), 0, nameCut,
         "FTDI FT232R USB UART A50285BI on the bench's left-hand hub"},
        {"a cut line not under the mouse", MakeTile(TileState::Updated, ""), 1, nameCut, ""},
        {"below the lines", MakeTile(TileState::Idle, ""), -1, nameCut, ""},
        {"a failure over a line that fits", MakeTile(TileState::Failed, refused), 1, none, refused},
        {"a failure away from the lines", MakeTile(TileState::Failed, refused), -1, nameCut, refused},
        {"a failure's cut state line", MakeTile(TileState::Failed, refused), 2, stateCut, "Failed: " + refused},
        {"a port that cannot be opened: the sentence and the hint", MakeTile(TileState::Unavailable, unopened), 0,
         none, unopened},
        {"its cut hint line: the hint whole", MakeTile(TileState::Unavailable, unopened), 3, detailCut,
         "Another program (a terminal) may hold it."},
        {"a line index past the tile's lines", MakeTile(TileState::Waiting, ""), TILE_LINES, {true, true, true, true},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StationTileTip(c.tile, c.line, c.cut), c.tip);
    }
}

} // namespace
