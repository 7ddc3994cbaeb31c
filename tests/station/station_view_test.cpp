// The station windows' view model, without a window: what a tile says and in
// which tone for each state and time, the wait and its no-answer line, a
// failure with its page, the tooltips, the colours' contrast, the window's
// lines and questions, and qd-station's command line.
#include "station/station_options.h"
#include "station/station_view.h"
#include "station/station_rig.h"

#include "platform/ini_settings.h"
#include "platform/settings_store.h"
#include "support/hex_builder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

using namespace qd::station;

// Label and device are both "COM7" while the adapter text is long, so a test can tell whether a
// name came from the adapter or from the port. Only the state and the reason vary; a test that
// needs running, pages or a message sets them on the returned tile.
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

// Moved with the tooltip's rule from the Win32 window: a line cut for want of
// room shows whole under the mouse, and a tile whose unit failed shows the
// failure's message wherever no cut line is under the mouse.
TEST(StationTileTip, ACutLineShowsWholeElseTheFailure)
{
    // The newline in the second text matters. The tooltip of an unavailable port shows both parts
    // when no cut line is under the mouse, while the detail line holds just what follows the
    // newline.
    const std::string refused = "The unit refused page 2 of 255 eight times.";
    const std::string unopened = "Unable to open serial port COM7.\nAnother program (a terminal) may hold it.";
    constexpr std::array<bool, TILE_LINES> none{};
    // A flag's index is the line's index: 0 is the name, 2 the state and 3 the detail. Each case
    // gives the line under the mouse apart from the flags, because a line that is cut but not
    // pointed at must not supply the tooltip.
    constexpr std::array<bool, TILE_LINES> nameCut{true, false, false, false};
    constexpr std::array<bool, TILE_LINES> stateCut{false, false, true, false};
    constexpr std::array<bool, TILE_LINES> detailCut{false, false, false, true};
    // The last row passes TILE_LINES, one past the last flag, with each flag true. The empty
    // answer can then come just from the index check, which has to be made before the array is
    // read; -1 stands for a mouse outside the lines.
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
        {"a failure over a line that fits", MakeTile(TileState::Failed, refused), 1, none, "Failed: " + refused},
        {"a failure away from the lines", MakeTile(TileState::Failed, refused), -1, nameCut, "Failed: " + refused},
        {"a failure's cut state line", MakeTile(TileState::Failed, refused), 2, stateCut, "Failed: " + refused},
        {"a port that cannot be opened: the sentence and the hint", MakeTile(TileState::Unavailable, unopened), 0,
         none, unopened},
        {"its cut hint line: the hint whole", MakeTile(TileState::Unavailable, unopened), 3, detailCut,
         "Another program (a terminal) may hold it."},
        {"a line index past the tile's lines", MakeTile(TileState::Waiting, ""), TILE_LINES, {true, true, true, true},
         ""},
    };
    // TileTip works on the finished view, so a row tests the whole path from tile to view to tip.
    // The time is 0 throughout, which keeps the waiting and updated tiles below the no-answer
    // limit.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TileTip(MakeTileView(c.tile, 0, {}), c.line, c.cut), c.tip);
    }
}

// Each state in words, at a moment: the waits with their time, the
// no-answer line past its time, a failure with the page it reached, an
// updated unit's transfer time with its wait apart.
TEST(StationTileView, EachStateInWordsAndTone)
{
    // 72000 ms waited reads 1:12. The same sentence serves as the state line of a waiting tile and
    // as the detail line of a tile whose last unit is done and whose next one stays silent.
    const std::string noAnswer72 =
        "No unit has answered for 1:12: is one connected and powered, and was Reset pressed?";
    const std::string noAnswer60 =
        "No unit has answered for 1:00: is one connected and powered, and was Reset pressed?";
    const struct {
        const char* name;
        TileState state;
        bool running, nextUnit, present;
        const char* version;
        int page;
        uint32_t waitedMs; // now - the wait's start
        std::string stateLine, detail;
        // The two tones are apart because a tile can report two units at once: at 72 s the line
        // "Updated in 21.0 s" keeps the Updated tone, while the detail line about the next unit
        // turns to Attention.
        Tone tone, detailTone;
        bool reconnecting = false; // a network port connecting again
    } cases[] = {
        {"idle", TileState::Idle, false, false, true, "", 0, 0, "Idle", "", Tone::Idle, Tone::Idle},
        {"just started", TileState::Waiting, true, false, true, "", 0, 0, "Waiting for Reset 0:00", "", Tone::Waiting,
         Tone::Idle},
        {"waited 42 s", TileState::Waiting, true, false, true, "", 0, 42900, "Waiting for Reset 0:42", "",
         Tone::Waiting, Tone::Idle},
        {"a second short of the no-answer time", TileState::Waiting, true, false, true, "", 0, 59999,
         "Waiting for Reset 0:59", "", Tone::Waiting, Tone::Idle},
        {"no answer at 60 s", TileState::Waiting, true, false, true, "", 0, 60000, noAnswer60, "", Tone::Attention,
         Tone::Idle},
        {"no answer at 72 s", TileState::Waiting, true, false, true, "", 0, 72000, noAnswer72, "", Tone::Attention,
         Tone::Idle},
        {"waited over an hour", TileState::Waiting, true, false, true, "", 0, 3723000,
         "No unit has answered for 1:02:03: is one connected and powered, and was Reset pressed?", "",
         Tone::Attention, Tone::Idle},
        {"boot loader answered", TileState::Loader, true, false, true, "", 0, 0, "Boot loader answered", "",
         Tone::Busy, Tone::Idle},
        {"boot loader version", TileState::Loader, true, false, true, "VE4/8-2.11-2560", 0, 0,
         "Boot loader version VE4/8-2.11-2560", "", Tone::Busy, Tone::Idle},
        {"pages", TileState::Pages, true, false, true, "", 7, 0, "Page 7 of 255", "", Tone::Busy, Tone::Idle},
        {"updated: the transfer, the wait apart", TileState::Updated, true, true, true, "", 255, 5000,
         "Updated in 21.0 s (waited 0:49)", "Waiting for the next unit 0:05", Tone::Updated, Tone::Idle},
        {"updated, the next unit silent past the no-answer time", TileState::Updated, true, true, true, "", 255, 72000,
         "Updated in 21.0 s (waited 0:49)", noAnswer72, Tone::Updated, Tone::Attention},
        {"failed at a page", TileState::Failed, true, true, true, "", 101, 3000,
         "Failed at page 101 of 255: No answer", "Waiting for the next unit 0:03", Tone::Failed, Tone::Idle},
        {"failed before the pages", TileState::Failed, false, false, true, "", 0, 0, "Failed: No answer", "",
         Tone::Failed, Tone::Idle},
        {"a cut unit's adapter unplugged", TileState::Failed, false, false, false, "", 101, 0,
         "Failed at page 101 of 255: No answer", "Unplugged", Tone::Failed, Tone::Idle},
        {"the port cannot be opened", TileState::Unavailable, false, false, true, "", 0, 0, "Cannot open the port",
         "the hint", Tone::Unavailable, Tone::Idle},
        {"unplugged", TileState::Absent, false, false, false, "", 0, 0, "Unplugged", "", Tone::Absent, Tone::Idle},
        // A lost connection says so rather than blame a unit for not answering.
        {"connection lost while waiting", TileState::Waiting, true, false, true, "", 0, 72000,
         "Connection lost: connecting again", "", Tone::Attention, Tone::Idle, true},
        {"connection lost after an update", TileState::Updated, true, true, true, "", 255, 72000,
         "Updated in 21.0 s (waited 0:49)", "Connection lost: connecting again", Tone::Updated, Tone::Attention, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tile t;
        t.m_Port.m_Label = "ttyUSB3";
        t.m_State = c.state;
        t.m_Running = c.running;
        t.m_NextUnit = c.nextUnit;
        t.m_Reconnecting = c.reconnecting;
        t.m_Present = c.present;
        t.m_Version = c.version;
        t.m_Page = c.page;
        t.m_Pages = 255;
        // Elapsed less transfer is the wait for the unit: 70900 - 21000 = 49900 ms, shown as 0:49.
        // Whole seconds are cut off, not rounded up, and the transfer alone is shown in tenths.
        t.m_ElapsedMs = 70900;
        t.m_TransferMs = 21000;
        // The wait starts at 1000 and the view is taken at 1000 + waitedMs. A view that took the
        // present time for the time waited would be a second out, and the row with 59999 ms would
        // turn into a no-answer line.
        t.m_WaitSinceMs = 1000;
        // Two parts are needed for the unavailable port alone: its state line is the fixed "Cannot
        // open the port", and the text after the newline becomes the detail line. The failed rows
        // use the short reason after "Failed".
        t.m_Reason = c.state == TileState::Unavailable ? "Unable to open serial port ttyUSB3\nthe hint" : "No answer";
        const TileView v = MakeTileView(t, 1000 + c.waitedMs, {});
        EXPECT_EQ(v.m_Lines[STATE_LINE], c.stateLine);
        EXPECT_EQ(v.m_Lines[DETAIL_LINE], c.detail);
        EXPECT_EQ(v.m_Tone, c.tone);
        EXPECT_EQ(v.m_DetailTone, c.detailTone);
    }
}

// The limit in ViewOptions takes the place of the default 60 s. Passing it changes what the tile
// says, but the unit is not counted as failed: the accessible name still ends in "failed 0".
TEST(StationTileView, TheNoAnswerTimeIsAnOptionAndCountsNoFailure)
{
    Tile t;
    t.m_Port.m_Label = "ttyUSB0";
    t.m_State = TileState::Waiting;
    t.m_Running = true;
    t.m_WaitSinceMs = 4000000000u; // the tick count wraps during the wait
    ViewOptions o;
    o.m_NoAnswerMs = 15000;
    const uint32_t now = 4000000000u + 15000;
    const TileView v = MakeTileView(t, now, o);
    const std::string line = "No unit has answered for 0:15: is one connected and powered, and was Reset pressed?";
    EXPECT_EQ(v.m_Lines[STATE_LINE], line);
    // No message was set on this tile, so the no-answer line itself serves as the message. That
    // gives the tooltip and the selected line something to show for a port that has not failed.
    EXPECT_EQ(v.m_Message, line);
    // Without an adapter text the port's label takes the name's place as well, which is why
    // "ttyUSB0" stands twice.
    EXPECT_EQ(v.m_AccessibleName, "ttyUSB0, ttyUSB0: " + line + ", updated 0, failed 0");
    // A second earlier the wait is 14000 ms, below the 15000 of the option, so the plain line with
    // its running time is due. The limit counts as passed at exactly 15000 ms.
    EXPECT_EQ(MakeTileView(t, now - 1000, o).m_Lines[STATE_LINE], "Waiting for Reset 0:14");
    // A port being stopped says so, not how long it waited.
    t.m_Stopping = true;
    // Tile and moment are those of the no-answer line above, so this shows that a stop request
    // takes precedence over a limit already passed.
    EXPECT_EQ(MakeTileView(t, now, o).m_Lines[STATE_LINE], "Waiting for Reset");
    EXPECT_EQ(MakeTileView(t, now, o).m_Lines[DETAIL_LINE], "Stopping");
}

// Two texts describe one failure. The short reason goes into the accessible name, and the whole
// message goes into the view's message, both behind the page prefix. A change that swaps them
// would make a screen reader read the full text or leave the tooltip with one sentence.
TEST(StationTileView, AFailureHasItsPageAndWholeMessageInTheTipAndTheSelectedLine)
{
    Tile t;
    t.m_Port.m_Label = "ttyUSB1";
    t.m_Port.m_Adapter = "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    t.m_State = TileState::Failed;
    t.m_Page = 101;
    t.m_Pages = 255;
    t.m_Failed = 1;
    // The blank line and the indent are there on purpose: the view's message must keep them for
    // the tooltip, and SelectedLine must turn each run of white space into a single blank so that
    // the text fits on one line.
    t.m_Message = "The serial port ttyUSB1 stopped working.\n\nFirmware update terminated.\n     Call us.";
    t.m_Reason = "The serial port ttyUSB1 stopped working.";
    const TileView v = MakeTileView(t, 0, {});
    EXPECT_EQ(v.m_Message,
              "Failed at page 101 of 255: The serial port ttyUSB1 stopped working.\n\nFirmware update terminated.\n     Call us.");
    EXPECT_EQ(SelectedLine(t, v),
              "ttyUSB1: Failed at page 101 of 255: The serial port ttyUSB1 stopped working. Firmware update terminated. Call us.");
    EXPECT_EQ(v.m_AccessibleName, "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0, ttyUSB1: Failed at page 101 of 255: "
                                  "The serial port ttyUSB1 stopped working., updated 0, failed 1");
    // The tile is not running, so its button offers Start. The button's accessible name adds the
    // port's label, since a window full of buttons that all read "Start" could not be told apart
    // by ear.
    EXPECT_EQ(v.m_Button, "Start");
    EXPECT_EQ(v.m_ButtonName, "Start ttyUSB1");
    EXPECT_EQ(v.m_Counts, "Updated 0   Failed 1");
    // m_AdapterLabel is a function of the adapter's text. When it is set, TileName shows its
    // result in place of the long adapter name; the views above were made without it and show the
    // name in full.
    ViewOptions shortNames;
    shortNames.m_AdapterLabel = [](const std::string&) { return std::string("FT232R A50285BI"); };
    EXPECT_EQ(TileName(t, shortNames), "FT232R A50285BI");
    // Nothing to say for a tile without a message.
    Tile idle;
    // With no message the result is empty, not a label followed by a bare colon.
    EXPECT_EQ(SelectedLine(idle, MakeTileView(idle, 0, {})), "");
}

// The label line of a tile: the unit's label while it is written (with the
// next one's when typed), the waited-for unit's, or why a text was refused.
TEST(StationTileView, TheLabelLineAndTheFieldsName)
{
    // The rows also fix the precedence: a refusal hides both labels, and "(next: ...)" appears
    // just when the unit being written has a label and another one is typed. With one label set,
    // it makes no difference to the line which of the two it is.
    struct Case {
        const char* label;
        const char* next;
        const char* problem;
        const char* line;
        Tone tone;
    } cases[] = {
        {"", "", "", "", Tone::Idle},
        {"", "SN-7", "", "Label: SN-7", Tone::Idle},
        {"SN-7", "", "", "Label: SN-7", Tone::Idle},
        {"SN-7", "SN-8", "", "Label: SN-7 (next: SN-8)", Tone::Idle},
        {"SN-7", "SN-8", "holds a control character", "Refused: it holds a control character", Tone::Attention},
        {"", "", "is longer than 64 bytes", "Refused: it is longer than 64 bytes", Tone::Attention},
    };
    for (const Case& c : cases) {
        Tile t = MakeTile(TileState::Pages, "");
        t.m_Label = c.label;
        t.m_NextLabel = c.next;
        // The problem is stored as the rest of a sentence, such as "is longer than 64 bytes", and
        // the view puts "Refused: it " in front. A problem written as a whole sentence would read
        // wrongly here.
        t.m_LabelProblem = c.problem;
        const TileView v = MakeTileView(t, 0, ViewOptions{});
        EXPECT_EQ(v.m_LabelLine, c.line) << c.label << "/" << c.next;
        EXPECT_EQ(v.m_LabelTone, c.tone) << c.line;
        // The field is named after the port's label and not after the long adapter text that
        // serves as the tile's name.
        EXPECT_EQ(v.m_LabelFieldName, "Label for COM7");
    }
    EXPECT_STREQ(LABEL_PLACEHOLDER, "Scan label");
}

// A compact tile has no label line: its label is a mark beside its name,
// and the whole label line ends its accessible name and its tooltip (after
// the tile's own message). The large tile's accessible name stays without it.
TEST(StationTileView, ACompactTilesLabelMarkNameAndTooltip)
{
    // The shared part stops before the counts, because the label line is added after them.
    // MakeTile does not set m_Running, and the state line then carries no time, so the expected
    // names need no clock reading although the view is made at 5000.
    const std::string plain = "FTDI FT232R USB UART A50285BI on the bench's left-hand hub, COM7: Waiting for Reset";
    constexpr std::array<bool, TILE_LINES> none{};
    constexpr std::array<bool, TILE_LINES> nameCut{true, false, false, false};
    // The mark is "next SN-2" only when the unit being written has a label of its own. A lone
    // label stands bare in either field, and a refusal shows the single word "Refused", with its
    // cause left to the name and the tooltip.
    struct Case {
        const char* what;
        const char* label;
        const char* next;
        const char* problem;
        TileState state;
        int line;
        std::array<bool, TILE_LINES> cut;
        const char* mark;
        std::string name;
        std::string tip;
        Tone tone;
    } cases[] = {
        {"no label", "", "", "", TileState::Waiting, -1, none, "", plain + ", updated 0, failed 0", "", Tone::Idle},
        {"a label waiting for its unit", "", "SN-1", "", TileState::Waiting, -1, none, "SN-1",
         plain + ", updated 0, failed 0, Label: SN-1", "Label: SN-1", Tone::Idle},
        {"the unit being written", "SN-1", "", "", TileState::Waiting, -1, none, "SN-1",
         plain + ", updated 0, failed 0, Label: SN-1", "Label: SN-1", Tone::Idle},
        {"another typed for the unit after it", "SN-1", "SN-2", "", TileState::Waiting, -1, none, "next SN-2",
         plain + ", updated 0, failed 0, Label: SN-1 (next: SN-2)", "Label: SN-1 (next: SN-2)", Tone::Idle},
        {"a refused text", "", "SN-1", "holds a control character", TileState::Waiting, -1, none, "Refused",
         plain + ", updated 0, failed 0, Refused: it holds a control character",
         "Refused: it holds a control character", Tone::Attention},
        {"the cut name under the mouse", "", "SN-1", "", TileState::Waiting, NAME_LINE, nameCut, "SN-1",
         plain + ", updated 0, failed 0, Label: SN-1",
         "FTDI FT232R USB UART A50285BI on the bench's left-hand hub\nLabel: SN-1", Tone::Idle},
        {"after a failure's message", "", "SN-2", "", TileState::Failed, -1, none, "SN-2",
         "FTDI FT232R USB UART A50285BI on the bench's left-hand hub, COM7: Failed: the unit went away, updated 0, "
         "failed 0, Label: SN-2",
         "Failed: The unit went away.\nLabel: SN-2", Tone::Idle},
    };
    for (const Case& c : cases) {
        // Reason and message differ in their capital and full stop so that the expected texts show
        // which one was used: "the unit went away" in the accessible name, "The unit went away."
        // in the tooltip.
        Tile t = MakeTile(c.state, c.state == TileState::Failed ? "the unit went away" : "");
        t.m_Message = c.state == TileState::Failed ? "The unit went away." : "";
        t.m_Label = c.label;
        t.m_NextLabel = c.next;
        t.m_LabelProblem = c.problem;
        const TileView v = MakeTileView(t, 5000, ViewOptions{});
        EXPECT_EQ(v.m_LabelShort, c.mark) << c.what;
        EXPECT_EQ(v.m_LabelTone, c.tone) << c.what;
        EXPECT_EQ(v.m_CompactAccessibleName, c.name) << c.what;
        // The tooltip is built from two parts, either of which may be empty: first the cut line
        // under the mouse or the tile's message, then the label line after a newline. With no
        // message and no label there is no tooltip.
        EXPECT_EQ(CompactTileTip(v, c.line, c.cut), c.tip) << c.what;
        // The large tile has a label line of its own, so its name must not carry the label too.
        // Searching for "Label" does not cover the refused row, whose line begins with "Refused".
        EXPECT_EQ(v.m_AccessibleName.find("Label"), std::string::npos) << c.what << ": the large tile's name";
    }
}

// What a scanner types on a compact tile goes to the model as from a large
// tile's field, in this order: each typing either becomes the next unit's
// label or is refused by the label rules, leaving the label before it.
TEST(StationTileView, ACompactTileShowsWhatWasTypedOnIt)
{
    qdtest::FakeCatalog catalog;
    // The empty adapter text makes the port's label serve as the name too, so the expected names
    // begin "ttyUSB2, ttyUSB2".
    catalog.Plug(3, "ttyUSB2", "");
    qd::VirtualClock clock{5000};
    StationSetup s;
    s.m_Catalog = &catalog;
    s.m_Clock = &clock;
    s.m_SystemPorts = [] { return std::vector<qd::PortEntry>{}; }; // the catalog's ports alone
    StationModel model(s);
    // Rescan turns the plugged port into a tile. The size is asserted next because the cases below
    // reach for tile 0.
    model.Rescan();
    ASSERT_EQ(model.Tiles().size(), 1u);
    const std::string idle = "ttyUSB2, ttyUSB2: Idle, updated 0, failed 0";
    // Exactly 64 bytes is the longest label taken; the row with 65 is refused. The limit counts
    // bytes, so a letter such as the one written \xc3\xa9 uses two of them.
    const std::string longest(64, '7');
    struct Case {
        const char* what;
        std::string typed;
        bool taken;
        std::string next; // the label the next unit takes
        std::string mark;
        std::string name;
        Tone tone;
    } cases[] = {
        {"a good label", "SN-0042", true, "SN-0042", "SN-0042", idle + ", Label: SN-0042", Tone::Idle},
        {"a second scan replaces it", "SN-0043", true, "SN-0043", "SN-0043", idle + ", Label: SN-0043", Tone::Idle},
        {"one byte too long", std::string(65, '7'), false, "SN-0043", "Refused",
         idle + ", Refused: it is longer than 64 bytes", Tone::Attention},
        {"64 bytes", longest, true, longest, longest, idle + ", Label: " + longest, Tone::Idle},
        {"an escape sequence", "SN-\x1b[2J", false, longest, "Refused",
         idle + ", Refused: it holds a control character", Tone::Attention},
        {"a tab", "SN\t1", false, longest, "Refused", idle + ", Refused: it holds a control character",
         Tone::Attention},
        {"not UTF-8", "SN-\xff", false, longest, "Refused", idle + ", Refused: it is not UTF-8 text",
         Tone::Attention},
        {"text beyond ASCII", "SN-\xc3\xa9", true, "SN-\xc3\xa9", "SN-\xc3\xa9",
         idle + ", Label: SN-\xc3\xa9", Tone::Idle},
        {"an empty Enter takes it back", "", true, "", "", idle, Tone::Idle},
    };
    // The cases share one model and depend on their order. The 65-byte text is refused and leaves
    // "SN-0043" as the next label, which the row before it set; the good label after that must
    // clear the refusal again. Moving a row changes what the next ones should expect.
    for (const Case& c : cases) {
        EXPECT_EQ(model.SetLabel(0, c.typed), c.taken) << c.what;
        const Tile& t = model.Tiles()[0];
        EXPECT_EQ(t.m_NextLabel, c.next) << c.what;
        const TileView v = MakeTileView(t, 5000, ViewOptions{});
        EXPECT_EQ(v.m_LabelShort, c.mark) << c.what;
        EXPECT_EQ(v.m_LabelTone, c.tone) << c.what;
        EXPECT_EQ(v.m_CompactAccessibleName, c.name) << c.what;
        // The large tile's name stays the idle text through every case, whether a label was taken
        // or refused.
        EXPECT_EQ(v.m_AccessibleName, idle) << c.what;
    }
}

TEST(StationTileView, TheProgressBarAndTheButton)
{
    Tile t;
    t.m_Port.m_Label = "COM7";
    t.m_State = TileState::Pages;
    t.m_Running = true;
    t.m_Page = 12;
    t.m_Pages = 255;
    TileView v = MakeTileView(t, 0, {});
    EXPECT_EQ(v.m_ProgressMax, 255);
    EXPECT_EQ(v.m_ProgressValue, 11) << "the pages before the one on its way";
    EXPECT_EQ(v.m_ButtonName, "Stop COM7");
    EXPECT_TRUE(v.m_ButtonEnabled);
    // Once a stop has been asked for, a further press has nothing to add, so the button is off
    // until the stop is done.
    t.m_Stopping = true;
    EXPECT_FALSE(MakeTileView(t, 0, {}).m_ButtonEnabled);
    // m_Page is still 12 here, so the full bar has to follow from the Updated state and not from
    // the page count.
    t.m_State = TileState::Updated;
    t.m_Stopping = false;
    v = MakeTileView(t, 0, {});
    EXPECT_EQ(v.m_ProgressValue, v.m_ProgressMax);
    // An unplugged port turns the button off even though m_Running is still set on this tile:
    // there is no device to start.
    t.m_State = TileState::Absent;
    t.m_Present = false;
    EXPECT_FALSE(MakeTileView(t, 0, {}).m_ButtonEnabled);
}

// WCAG 2 relative luminance and contrast, worked out here on their own.
double WcagContrast(Rgb a, Rgb b)
{
    // The three weights add up to 1, so white has luminance 1 and black 0. Green weighs most and
    // blue least, which is why a plain blue looks dark against the same background on which a
    // plain green looks light.
    auto lum = [](Rgb c) {
        // Undoes the sRGB curve for one channel. The straight part near black covers values up to
        // 10 (10 / 255 = 0.0392); from 11 on the power curve applies.
        auto lin = [](int v) {
            const double s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
    };
    // The lighter colour must be on top of the fraction, so the two are put in order first.
    // Callers may then pass text and window either way round and get a ratio of 1 or more.
    double x = lum(a), y = lum(b);
    if (x < y)
        std::swap(x, y);
    // Adding 0.05 keeps the divisor above zero for black: white on black gives 1.05 / 0.05 = 21,
    // the greatest contrast there is.
    return (x + 0.05) / (y + 0.05);
}

TEST(StationTones, EveryToneReadableOnLightAndDarkWindowsAndAttentionIsItsOwn)
{
    // The middle grey is the hard one. Its luminance is about 0.188, so white text reaches only
    // about 4.4 on it while black reaches about 4.8: a tone that just turns lighter cannot meet
    // the bound of 4.5 there. The last entry is a coloured window, which a rule made for greys
    // alone could miss.
    const Rgb windows[] = {{255, 255, 255}, {240, 240, 240}, {200, 200, 200}, {120, 120, 120},
                           {45, 45, 48},    {32, 32, 32},    {0, 0, 0},       {20, 30, 70}};
    const Tone tones[] = {Tone::Idle,   Tone::Waiting,     Tone::Busy,   Tone::Updated,
                          Tone::Failed, Tone::Unavailable, Tone::Absent, Tone::Attention};
    for (const Rgb w : windows)
        for (const Tone t : tones)
            EXPECT_GE(WcagContrast(ToneColour(t, w), w), 4.5) << int(w.r) << " " << static_cast<int>(t);
    // Difference between tones is asked of a light and a dark window, not of the middle grey,
    // where the contrast bound leaves little room for hue. Waiting and Failed are the tones
    // Attention must not be taken for.
    for (const Rgb w : {Rgb{255, 255, 255}, Rgb{32, 32, 32}}) {
        const Rgb attention = ToneColour(Tone::Attention, w);
        EXPECT_NE(attention, ToneColour(Tone::Waiting, w));
        EXPECT_NE(attention, ToneColour(Tone::Failed, w));
        EXPECT_GT(attention.r, attention.b + 60) << "amber, not blue";
    }
}

TEST(StationWindowLines, FirmwareTotalsRunLogAndTheQuestionBeforeStopping)
{
    // A FirmwareInfo as first made is neither loaded nor failed, and the line invites the operator
    // to open a file. The same line serves three cases, told apart by m_Ok and by whether a
    // message is set.
    FirmwareInfo f;
    EXPECT_EQ(FirmwareLine(f), "No firmware: open a description or HEX file, or drop one here.");
    // The line has room for one row of text, so it stops at the newline and the path is left out.
    f.m_Message = "Unable to open the firmware hex file:\nC:\\qd\\fw.hex";
    EXPECT_EQ(FirmwareLine(f), "Unable to open the firmware hex file:");
    f = FirmwareInfo{};
    f.m_Ok = true;
    f.m_Version = "5.1";
    f.m_FileName = "app.hex";
    f.m_Date = "2026-12-01 10:00";
    f.m_Pages = 255;
    EXPECT_EQ(FirmwareLine(f), "Firmware version 5.1    File app.hex  (2026-12-01 10:00)    255 pages");

    Totals t;
    t.m_Updated = 14;
    t.m_Failed = 2;
    EXPECT_EQ(TotalsLine(t), "Updated 14   Failed 2");
    // 47.25 is held exactly in binary and lies midway between 47.2 and 47.3; the expected text
    // takes the even digit. The rate is left out altogether while it has not been set, as the
    // check before this shows.
    t.m_UnitsPerHour = 47.25;
    EXPECT_EQ(TotalsLine(t), "Updated 14   Failed 2   47.2 units per hour");

    StationRunLog::Status s;
    // A status without a problem gives the path alone. The problem is kept without a full stop,
    // which the line adds.
    EXPECT_EQ(RunLogLine("/media/usb/units.log", s), "Run log: /media/usb/units.log");
    s.m_Problem = "the disk is full";
    EXPECT_EQ(RunLogLine("/media/usb/units.log", s),
              "Run log: /media/usb/units.log    The last result was not written: the disk is full.");

    // Two tiles with the list {1} show that the question names the units in the list and not each
    // tile. The flag chooses between the wording for a stop and the one for closing the window.
    std::vector<Tile> tiles(2);
    tiles[1].m_Port.m_Label = "ttyUSB1";
    tiles[1].m_State = TileState::Pages;
    tiles[1].m_Page = 12;
    tiles[1].m_Pages = 255;
    EXPECT_EQ(ConfirmStopText(tiles, {1}, false, 0, {}),
              "Stopping leaves these units half-written:\n     ttyUSB1  ttyUSB1  (Page 12 of 255)\n\n"
              "They must be updated again before they can be used.\n\nStop anyway?");
    EXPECT_EQ(ConfirmStopText(tiles, {1}, true, 0, {}),
              "A unit is being written. Closing stops it and leaves it half-written:\n     ttyUSB1  ttyUSB1  (Page 12 of 255)\n\n"
              "They must be updated again before they can be used.\n\nClose the station anyway?");
}

// rfind with position 0 looks at the start of the text alone, so this is a test for a prefix. It
// takes Linux and Windows names alike, so the expected results do not depend on the platform the
// test runs on.
bool AnyDevice(const std::string& a) { return a.rfind("/dev/", 0) == 0 || a.rfind("COM", 0) == 0; }

TEST(StationOptionsParser, TheOneCommandLineOfBothPrograms)
{
    // A bare argument is a device if the given function says so and the firmware file otherwise,
    // so their order is free. The options take their value from the next argument; seconds become
    // milliseconds, 90 giving 90000.
    StationOptions o = ParseStationOptions({"fw.txt", "/dev/ttyS0", "COM7", "--start", "--exit-after", "3", "--log",
                                            "u.log", "--no-answer", "90"},
                                           AnyDevice);
    EXPECT_EQ(o.m_Action, StationOptions::Action::Run);
    EXPECT_EQ(o.m_Firmware, "fw.txt");
    EXPECT_EQ(o.m_Devices, (std::vector<std::string>{"/dev/ttyS0", "COM7"}));
    EXPECT_TRUE(o.m_Start);
    EXPECT_EQ(o.m_ExitAfter, 3);
    EXPECT_EQ(o.m_LogPath, "u.log");
    EXPECT_EQ(o.m_NoAnswerMs, 90000u);
    // A network port is a device on every platform, whatever the platform's
    // own test of a device name says.
    o = ParseStationOptions({"rfc2217://bench-7:4000", "fw.txt", "tcp://[::1]:2001"}, [](const std::string&) { return false; });
    // The function refuses every name here, so both addresses can be devices only by the parser's
    // own check for network ports. The firmware file is found although it stands between them.
    EXPECT_EQ(o.m_Firmware, "fw.txt");
    EXPECT_EQ(o.m_Devices, (std::vector<std::string>{"rfc2217://bench-7:4000", "tcp://[::1]:2001"}));
    o = ParseStationOptions({}, AnyDevice);
    EXPECT_EQ(o.m_Action, StationOptions::Action::Run);
    EXPECT_EQ(o.m_NoAnswerMs, 60000u) << "the default";
    EXPECT_FALSE(o.m_Start);

    // A request for help wins over a firmware file given before it.
    for (const char* help : {"-h", "--help", "/?"})
        EXPECT_EQ(ParseStationOptions({"fw.txt", help}, AnyDevice).m_Action, StationOptions::Action::Help) << help;
    EXPECT_EQ(ParseStationOptions({"-V"}, AnyDevice).m_Action, StationOptions::Action::Version);

    // A number has to be the whole argument: "2x" and "1e3" are refused although they begin with a
    // digit. An empty file name counts as a missing one. 86400 seconds are one day, and 86401 is
    // the first value past the range.
    const struct {
        std::vector<std::string> args;
        const char* error;
    } bad[] = {
        {{"--log"}, "qd-station: --log needs a file name\n"},
        {{"--log", ""}, "qd-station: --log needs a file name\n"},
        {{"--exit-after"}, "qd-station: --exit-after needs a number of units (1 or more)\n"},
        {{"--exit-after", "0"}, "qd-station: --exit-after needs a number of units (1 or more)\n"},
        {{"--exit-after", "2x"}, "qd-station: --exit-after needs a number of units (1 or more)\n"},
        {{"--exit-after", "-1"}, "qd-station: --exit-after needs a number of units (1 or more)\n"},
        {{"--no-answer"}, "qd-station: --no-answer needs a number of seconds (1 to 86400)\n"},
        {{"--no-answer", "0"}, "qd-station: --no-answer needs a number of seconds (1 to 86400)\n"},
        {{"--no-answer", "86401"}, "qd-station: --no-answer needs a number of seconds (1 to 86400)\n"},
        {{"--no-answer", "1e3"}, "qd-station: --no-answer needs a number of seconds (1 to 86400)\n"},
        {{"a.txt", "b.txt"}, "qd-station: one firmware file only (a.txt and b.txt)\n"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.args[0]);
        const StationOptions e = ParseStationOptions(c.args, AnyDevice);
        EXPECT_EQ(e.m_Action, StationOptions::Action::Error);
        EXPECT_EQ(e.m_Error, c.error);
    }
    // Just the beginning is compared, because the usage text goes on after its first line. The
    // unknown option is named first so that it is not lost above a long help text.
    const StationOptions unknown = ParseStationOptions({"--fast"}, AnyDevice);
    EXPECT_EQ(unknown.m_Action, StationOptions::Action::Error);
    EXPECT_EQ(unknown.m_Error.rfind("qd-station: unknown option --fast\n\nUsage: qd-station [FIRMWARE] [DEVICE...] [options]\n", 0), 0u)
        << unknown.m_Error;
}

} // namespace

namespace {

// The tiles that need the operator, failures first, then the ports where no
// unit answered; how many tiles a row holds, and when they turn compact.
TEST(StationAttention, FailuresFirstThenNoAnswerAndTheCompactGrid)
{
    // The six tiles cover the reasons to be in the list or not: tiles 0 and 1 enter by silence, 2
    // and 4 by failure, while tile 3 is left out because it is stopping and tile 5 because its
    // unit is being written.
    std::vector<Tile> tiles(6);
    for (size_t i = 0; i < tiles.size(); ++i)
        tiles[i].m_Port.m_Label = "ttyUSB" + std::to_string(i);
    tiles[0].m_State = TileState::Waiting; // waiting 61 s: no answer
    tiles[0].m_Running = true;
    tiles[1].m_State = TileState::Updated; // updated, the next unit silent 61 s
    tiles[1].m_Running = true;
    tiles[1].m_NextUnit = true;
    tiles[2].m_State = TileState::Failed;
    tiles[3].m_State = TileState::Waiting; // waiting 61 s, but being stopped
    tiles[3].m_Running = true;
    tiles[3].m_Stopping = true;
    tiles[4].m_State = TileState::Unavailable;
    tiles[5].m_State = TileState::Pages;
    tiles[5].m_Running = true;
    // The tiles' wait began at 0, so 61000 puts them a second past the default limit of 60 s. The
    // order is by gravity first and by tile within each group: 2 and 4 come ahead of 0 and 1. The
    // item's first value is the tile's index.
    const std::vector<AttentionItem> items = AttentionList(tiles, 61000, {});
    const std::vector<AttentionItem> want = {{2, "ttyUSB2 failed", Tone::Failed},
                                             {4, "ttyUSB4 cannot be opened", Tone::Unavailable},
                                             {0, "ttyUSB0 no answer", Tone::Attention},
                                             {1, "ttyUSB1 no answer", Tone::Attention}};
    EXPECT_EQ(items, want);
    EXPECT_EQ(AttentionList(tiles, 59000, {}).size(), 2u) << "before the no-answer time: the failures only";

    // A compact tile's state line: the state and its page, its time.
    EXPECT_EQ(MakeTileView(tiles[0], 72000, {}).m_StateShort, "No answer for 1:12");
    tiles[2].m_Page = 101;
    tiles[2].m_Pages = 255;
    tiles[2].m_Reason = "The serial port ttyUSB2 stopped working.";
    EXPECT_EQ(MakeTileView(tiles[2], 0, {}).m_StateShort, "Failed at page 101 of 255");
    // The wait of 49 s is left out of the short line: a compact tile says just how long the
    // transfer took.
    tiles[1].m_TransferMs = 21000;
    tiles[1].m_ElapsedMs = 70000;
    EXPECT_EQ(MakeTileView(tiles[1], 0, {}).m_StateShort, "Updated in 21.0 s");
    // No page has been reported for this tile, so both numbers are still 0 and the line has to
    // cope with a total of nothing.
    EXPECT_EQ(MakeTileView(tiles[5], 0, {}).m_StateShort, "Page 0 of 0");
    // Page 0 means that the unit failed before its first page. There is no page to name, and the
    // short line gives the reason instead.
    tiles[2].m_Page = 0;
    EXPECT_EQ(MakeTileView(tiles[2], 0, {}).m_StateShort, "Failed: The serial port ttyUSB2 stopped working.");

    // 16 is the last count with large tiles in four columns, and 17 the first with compact ones in
    // eight. Eight columns last up to 64; beyond that columns are added so that eight rows still
    // suffice: 65 tiles take 9 and 100 take 13, as 13 x 8 = 104.
    const struct {
        size_t tiles;
        int columns;
        bool compact;
    } grids[] = {{1, 4, false}, {16, 4, false}, {17, 8, true}, {64, 8, true}, {65, 9, true}, {100, 13, true}};
    for (const auto& g : grids) {
        SCOPED_TRACE(g.tiles);
        EXPECT_EQ(TileColumns(g.tiles), g.columns);
        EXPECT_EQ(CompactTiles(g.tiles), g.compact);
    }
}

} // namespace

// The network ports added in the window, remembered for the next start: a
// model on a port list of its own (no units behind it; a started port fails
// to open), the settings in memory or in an INI file.
namespace {

// Lets a port be started without hardware: whatever port and line settings are asked for, opening
// fails. Tests can see a tile marked as running and then see its thread end by itself.
class NoDevices : public qd::SerialDeviceFactory {
public:
    std::unique_ptr<qd::SerialDevice> Open(int, const qd::DcbRecord&, qd::OpenError* error) override
    {
        // The caller may pass no place for the error, so the pointer is checked before the kind is
        // written; the null result alone already says that nothing was opened.
        if (error)
            error->kind = qd::OpenError::Kind::NotFound;
        return nullptr;
    }
};

// A store whose writes fail (a read-only settings file, a locked key).
class UnwritableSettings : public qd::MemorySettings {
public:
    // Reading still works as in MemorySettings. A failed write is reported by the return value
    // alone, so the caller has to look at it to learn that the list was not kept.
    bool WriteString(const std::string&, const std::string&, const std::string&) override { return false; }
};

// Catalog, clock and settings last for the whole test, while Start makes a new model on them; that
// is how a test plays one run of the program after another. A RememberedPorts belongs to the model
// it was made with and must not be called after the next Start, which destroys that model.
class RememberedPortsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test's own name is part of the folder's, so tests running side by side do not share
        // files.
        m_Dir = fs::temp_directory_path() /
                (std::string("qd-remembered-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was broken off may have left its folder behind. Clearing it first keeps old
        // files out of this test, and a folder that is not there is no error.
        fs::remove_all(m_Dir);
        fs::create_directories(m_Dir / "temp");
        // The stream is a temporary and closes at the end of the statement, so the whole file is
        // on disk before a test loads it. Binary mode keeps the line ends as HexFile made them.
        std::ofstream(m_Dir / "app.hex", std::ios::binary) << qdtest::HexFile(0, qdtest::FirmwareBytes());
        // A serial port of the list beside the network ports.
        m_Catalog.Plug(1, "ttyUSB0", "usb-Test_Adapter_ttyUSB0-if00-port0");
    }
    void TearDown() override
    {
        // The model goes before the folder does, since its temporary folder lies inside. A test
        // that ended early at an ASSERT may leave ports running, so they are told to stop first.
        if (m_Model) {
            m_Model->StopAll();
            m_Model.reset();
        }
        fs::remove_all(m_Dir);
    }
    // The model of one start of the program; a second call is the next start.
    StationModel& Start(std::vector<std::string> named = {})
    {
        // The old model points to the old StationCatalog, so it has to go first; the next line
        // destroys that catalog when it stores the new one.
        m_Model.reset();
        m_StationCatalog = std::make_unique<StationCatalog>(m_Catalog);
        StationSetup s;
        s.m_Catalog = m_StationCatalog.get();
        s.m_Clock = &m_Clock;
        s.m_TempFolder = (m_Dir / "temp").string() + "/";
        // Every port gets the same factory, network ports included, so no test reaches a real
        // device or the network.
        s.m_PortSerial = [this](const PortInfo&) -> qd::SerialDeviceFactory* { return &m_NoDevices; };
        s.m_ListNamesDevices = true;
        s.m_NamedDevices = named;
        s.m_SystemPorts = [] { return std::vector<qd::PortEntry>{}; }; // the catalog's ports alone
        m_Model = std::make_unique<StationModel>(s);
        // A network port named on the command line, as the programs give it.
        for (const std::string& d : named)
            m_Model->AddNamedDevice(d);
        m_Model->Rescan();
        return *m_Model;
    }
    // The names are in the order of the tiles, and the tests compare that order too.
    std::vector<std::string> Devices() const
    {
        std::vector<std::string> devices;
        for (const Tile& t : m_Model->Tiles())
            devices.push_back(t.m_Port.m_Device);
        return devices;
    }
    size_t IndexOf(const std::string& device) const
    {
        for (size_t i = 0; i < m_Model->Tiles().size(); ++i)
            if (m_Model->Tiles()[i].m_Port.m_Device == device)
                return i;
        // ADD_FAILURE marks the test as failed but lets it run on, and SIZE_MAX is no valid index.
        // Ask for devices that should have a tile.
        ADD_FAILURE() << "no tile " << device;
        return SIZE_MAX;
    }
    // The key is the section and the name joined by a slash. Access by [] makes an empty entry if
    // there is none, so a mere look at the list adds to the number of stored values. Tests also
    // write through the reference to set up a stored list.
    std::string& Stored() { return m_Settings.values["Station/NetworkPorts"]; }

    fs::path m_Dir;
    qdtest::FakeCatalog m_Catalog;
    std::unique_ptr<StationCatalog> m_StationCatalog;
    qd::VirtualClock m_Clock{5000};
    NoDevices m_NoDevices;
    qd::MemorySettings m_Settings;
    // Declared last and so destroyed first: the model holds pointers to the catalog, the clock and
    // the factory above it.
    std::unique_ptr<StationModel> m_Model;
};

// Added in the window: remembered in the station's own section, in the order
// added, beside the dialog's setting, which stays as it was; back as idle
// tiles at the next start. A name on the command line, a refused name and one
// added twice change nothing in the list.
TEST_F(RememberedPortsTest, AddedPortsAreRememberedAndComeBackIdle)
{
    m_Settings.values["Settings/ComPort"] = "3";
    {
        StationModel& model = Start({"tcp://cmdline:7000"});
        RememberedPorts ports(model, &m_Settings);
        // Restore returns a line for each thing it left out, so an empty result means that nothing
        // in the store was refused.
        EXPECT_TRUE(ports.Restore().empty());
        // Add returns an empty text on success and otherwise the sentence to show. A port that is
        // already there counts as success and does not get a second entry.
        EXPECT_EQ(ports.Add("rfc2217://192.0.2.1:4000"), "");
        EXPECT_EQ(ports.Add("tcp://[::1]:4001"), "");
        EXPECT_EQ(ports.Add("rfc2217://192.0.2.1:4000"), ""); // already there
        EXPECT_EQ(ports.Add("tcp://cmdline:7000"), "");       // typed now: remembered too
        EXPECT_EQ(ports.Add("telnet://box:23"),
                  "\"telnet://box:23\" is not a network port: a network port is given as rfc2217://HOST:PORT or "
                  "tcp://HOST:PORT.");
        // A typed host name longer than DNS allows: refused as a stored one is.
        EXPECT_EQ(ports.Add("tcp://" + std::string(254, 'h') + ":1"),
                  "\"tcp://" + std::string(74, 'h') +
                      "...\" is not a network port: a host name has at most 253 characters.");
        EXPECT_EQ(ports.Add("tcp://" + std::string(253, 'h') + ":1"), "");
        EXPECT_EQ(Stored(), "rfc2217://192.0.2.1:4000 tcp://[::1]:4001 tcp://cmdline:7000 tcp://" +
                                std::string(253, 'h') + ":1");
        EXPECT_FALSE(ports.Remembers(IndexOf("/dev/ttyUSB0")));
    }
    // The list takes one key beside the dialog's, so adding five accepted names and refusing two
    // leaves no other trace in the settings.
    EXPECT_EQ(m_Settings.values.size(), 2u);
    EXPECT_EQ(m_Settings.values["Settings/ComPort"], "3");

    // No port is named this time, so the network tiles can come from the store alone.
    StationModel& model = Start();
    RememberedPorts ports(model, &m_Settings);
    EXPECT_TRUE(ports.Restore().empty());
    EXPECT_EQ(Devices(), (std::vector<std::string>{"/dev/ttyUSB0", "rfc2217://192.0.2.1:4000", "tcp://[::1]:4001",
                                                   "tcp://cmdline:7000", "tcp://" + std::string(253, 'h') + ":1"}));
    for (const Tile& t : model.Tiles()) {
        EXPECT_FALSE(t.m_Running) << t.m_Port.m_Device;
        EXPECT_EQ(t.m_State, TileState::Idle);
    }
    // As when added: Start all starts them.
    ASSERT_TRUE(model.LoadFirmware((m_Dir / "app.hex").string()).m_Ok);
    ViewOptions options;
    options.m_Remembered = &ports;
    StartAll(model, options);
    // The tile counts as running as soon as it is started, before its thread has reported that the
    // port could not be opened.
    EXPECT_TRUE(model.Tiles()[IndexOf("tcp://[::1]:4001")].m_Running);

    // A port named on the command line alone is not remembered.
    StationModel& third = Start({"tcp://only-today:7001"});
    RememberedPorts again(third, &m_Settings);
    again.Restore();
    EXPECT_FALSE(again.Remembers(IndexOf("tcp://only-today:7001")));
    EXPECT_TRUE(again.Remembers(IndexOf("tcp://[::1]:4001")));
    // Removing a port that was not remembered succeeds too, and the stored list does not gain its
    // name by that.
    EXPECT_EQ(again.Remove(IndexOf("tcp://only-today:7001")), "");
    EXPECT_EQ(Stored().find("only-today"), std::string::npos);
}

// Removing a port forgets it at once; its tile stays until the program ends,
// says so, and is not started (Start all, its own Start); a running port is
// not removed; added again, it is back in service and in the list.
TEST_F(RememberedPortsTest, ARemovedPortIsForgottenAndOutOfService)
{
    StationModel& model = Start();
    RememberedPorts ports(model, &m_Settings);
    ASSERT_EQ(ports.Add("tcp://box:4001"), "");
    ASSERT_EQ(ports.Add("tcp://box:4002"), "");
    ASSERT_TRUE(model.LoadFirmware((m_Dir / "app.hex").string()).m_Ok);
    ViewOptions options;
    options.m_Remembered = &ports;
    // The two indices hold for the rest of this run, because removing a port takes it from the
    // list but leaves its tile in place.
    const size_t first = IndexOf("tcp://box:4001"), second = IndexOf("tcp://box:4002");

    // The port is started before the firmware could be written to anything: what counts for the
    // refusal below is that the tile runs.
    ASSERT_TRUE(model.Start(second));
    EXPECT_TRUE(ports.Remembers(second));
    // Remembered and removable are separate questions: this port is in the list, but it has to be
    // stopped before it may leave it.
    EXPECT_FALSE(ports.Removable(second));
    EXPECT_EQ(ports.Remove(second), "Stop tcp://box:4002 before it is removed.");
    EXPECT_EQ(Stored(), "tcp://box:4001 tcp://box:4002");
    model.StopAll();

    EXPECT_TRUE(ports.Removable(first));
    EXPECT_EQ(ports.Remove(first), "");
    EXPECT_EQ(Stored(), "tcp://box:4002");
    EXPECT_FALSE(ports.Remembers(first));
    EXPECT_FALSE(ports.Removable(first));
    ASSERT_EQ(model.Tiles().size(), 3u) << "the tile stays until the program ends";
    const TileView v = MakeTileView(model.Tiles()[first], 0, options);
    EXPECT_EQ(v.m_Lines[DETAIL_LINE], "Removed: gone at the next start");
    EXPECT_FALSE(v.m_ButtonEnabled);
    EXPECT_TRUE(MakeTileView(model.Tiles()[first], 0, {}).m_ButtonEnabled) << "without the list: as before";
    EXPECT_FALSE(MayStart(model.Tiles()[first], options));
    EXPECT_TRUE(MayStart(model.Tiles()[IndexOf("/dev/ttyUSB0")], options));

    // Stopped: the second port's thread ends (its port never opened).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // StopAll only asks for the end, and the model takes in what the threads report when Poll is
    // called, so waiting without Poll would not do. The limit of 20 s is real time, since the
    // threads do not wait on the test's clock; the assert after the loop tells an end from a
    // timeout.
    while (model.AnyRunning() && std::chrono::steady_clock::now() < end) {
        model.Poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_FALSE(model.AnyRunning());
    // Both the removed port and the stopped one are idle at this point, so the removal alone
    // decides which of them stays idle.
    StartAll(model, options);
    EXPECT_FALSE(model.Tiles()[first].m_Running) << "Start all leaves a removed port";
    EXPECT_TRUE(model.Tiles()[second].m_Running);
    EXPECT_TRUE(model.Tiles()[IndexOf("/dev/ttyUSB0")].m_Running);
    model.StopAll();

    EXPECT_EQ(ports.Add("tcp://box:4001"), "");
    EXPECT_EQ(Stored(), "tcp://box:4002 tcp://box:4001");
    EXPECT_TRUE(MayStart(model.Tiles()[first], options));
    EXPECT_EQ(MakeTileView(model.Tiles()[first], 0, options).m_Lines[DETAIL_LINE], "");
    EXPECT_EQ(model.Tiles().size(), 3u);

    Start();
    RememberedPorts next(*m_Model, &m_Settings);
    next.Restore();
    EXPECT_EQ(Devices(), (std::vector<std::string>{"/dev/ttyUSB0", "tcp://box:4002", "tcp://box:4001"}));
}

// The stored list is outside input: each name is checked as a typed one is;
// a bad one gets a line of its own, its text escaped and cut, and no tile;
// the good ones around it come back.
TEST_F(RememberedPortsTest, BadStoredNamesAreLeftOutOneByOne)
{
    // 300 characters are past the 253 a host name may have, and 5000 are far past the 80 that a
    // line quotes. The expected lines write control and stray bytes as \x and two digits, so that
    // the raw bytes reach neither the window nor a terminal.
    const std::string longHost(300, 'a');
    const std::string junk(5000, 'x');
    const std::string cut = std::string(80, 'x');
    const struct {
        const char* name;
        std::string stored;
        std::vector<std::string> devices; // the network tiles, in order
        std::vector<std::string> lines;
    } cases[] = {
        {"nothing stored", "", {}, {}},
        {"blanks and tabs only", " \t  ", {}, {}},
        {"two good names, tabs and runs of blanks", "  tcp://a:1\t\trfc2217://b:2 ", {"tcp://a:1", "rfc2217://b:2"}, {}},
        {"the same name twice: one tile", "tcp://a:1 tcp://a:1", {"tcp://a:1"}, {}},
        {"a serial device", "/dev/ttyUSB0 tcp://a:1",
         {"tcp://a:1"},
         {"Left out of the remembered ports: \"/dev/ttyUSB0\" is not a network port: a network port is given as "
          "rfc2217://HOST:PORT or tcp://HOST:PORT."}},
        {"a program and a path", "C:\\Windows\\System32\\cmd.exe ../../../etc/passwd",
         {},
         {"Left out of the remembered ports: \"C:\\Windows\\System32\\cmd.exe\" is not a network port: a network port "
          "is given as rfc2217://HOST:PORT or tcp://HOST:PORT.",
          "Left out of the remembered ports: \"../../../etc/passwd\" is not a network port: a network port is given "
          "as rfc2217://HOST:PORT or tcp://HOST:PORT."}},
        {"a terminal's escape sequence", "tcp://\x1b]0;owned\x07:1 tcp://a:1",
         {"tcp://a:1"},
         {"Left out of the remembered ports: \"tcp://\\x1b]0;owned\\x07:1\" is not a network port: a host name holds "
          "only letters, digits, '.', '-' and '_'."}},
        {"another scheme, no port, port 0, port 65536", "telnet://a:23 tcp://a tcp://a:0 rfc2217://a:65536",
         {},
         {"Left out of the remembered ports: \"telnet://a:23\" is not a network port: a network port is given as "
          "rfc2217://HOST:PORT or tcp://HOST:PORT.",
          "Left out of the remembered ports: \"tcp://a\" is not a network port: the port number is missing "
          "(HOST:PORT).",
          "Left out of the remembered ports: \"tcp://a:0\" is not a network port: the port is a number from 1 to "
          "65535.",
          "Left out of the remembered ports: \"rfc2217://a:65536\" is not a network port: the port is a number from "
          "1 to 65535."}},
        {"a host name longer than DNS allows", "tcp://" + longHost + ":1 tcp://b:2",
         {"tcp://b:2"},
         {"Left out of the remembered ports: \"tcp://" + std::string(74, 'a') +
          "...\" is not a network port: a host name has at most 253 characters."}},
        {"a long run of junk: cut in its line", junk,
         {},
         {"Left out of the remembered ports: \"" + cut +
          "...\" is not a network port: a network port is given as rfc2217://HOST:PORT or tcp://HOST:PORT."}},
        {"a stray byte that is no UTF-8", "tcp://a\xff:1",
         {},
         {"Left out of the remembered ports: \"tcp://a\\xff:1\" is not a network port: a host name holds only "
          "letters, digits, '.', '-' and '_'."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The list is set before Start and each round has a model of its own, so no tile of an
        // earlier case can be taken for a restored one.
        Stored() = c.stored;
        StationModel& model = Start();
        RememberedPorts ports(model, &m_Settings);
        EXPECT_EQ(ports.Restore(), c.lines);
        std::vector<std::string> devices = Devices();
        // The first element is read and erased next, which an empty list would not allow. What
        // remains after the serial port is taken off are the restored network ports.
        ASSERT_FALSE(devices.empty());
        EXPECT_EQ(devices.front(), "/dev/ttyUSB0");
        devices.erase(devices.begin());
        EXPECT_EQ(devices, c.devices);
        // Names and tiles must agree: a name that got no tile may not stay in the list, or the
        // next change would store it again.
        EXPECT_EQ(ports.Names(), c.devices);
        for (const Tile& t : model.Tiles())
            EXPECT_FALSE(t.m_Running);
        EXPECT_EQ(Stored(), c.stored) << "reading writes nothing";
    }
    // The next change stores the good names only.
    Stored() = "tcp://a:1 /dev/ttyUSB0 tcp://b:2";
    RememberedPorts ports(Start(), &m_Settings);
    ports.Restore();
    ASSERT_EQ(ports.Add("tcp://c:3"), "");
    // Restore left the serial name in the store. Add writes the whole list anew from the accepted
    // names, and that is when the bad one goes.
    EXPECT_EQ(Stored(), "tcp://a:1 tcp://b:2 tcp://c:3");
}

// Thousands of entries: at most the station's 64 ports are taken, the bad
// names get a line each up to eight and then one that counts the rest; the
// list never grows past 64 by adding either.
TEST_F(RememberedPortsTest, TheListIsCappedAtTheStationsPorts)
{
    // The good names use ports 1000 to 3999, all within range, so they can be left out only
    // because of the limit of 64. The bad names come after them, and they still have to be checked
    // once the list is full.
    std::string stored;
    for (int k = 0; k < 3000; ++k)
        stored += "tcp://box:" + std::to_string(1000 + k) + " ";
    for (int k = 0; k < 2000; ++k)
        stored += "bad" + std::to_string(k) + " ";
    Stored() = stored;
    StationModel& model = Start();
    RememberedPorts ports(model, &m_Settings);
    const std::vector<std::string> lines = ports.Restore();
    // Eight bad names have a line each, one line counts the other 2000 - 8 = 1992, and one counts
    // the good names past the limit, 3000 - 64 = 2936.
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "Left out of the remembered ports: \"bad0\" is not a network port: a network port is given as "
                        "rfc2217://HOST:PORT or tcp://HOST:PORT.");
    // The words in front of the quoted name are 34 characters long, so the quotation mark stands
    // at index 34.
    EXPECT_EQ(lines[7].find("\"bad7\""), 34u) << lines[7];
    EXPECT_EQ(lines[8], "Left out of the remembered ports: 1992 more names that are not network ports.");
    EXPECT_EQ(lines[9], "Left out of the remembered ports: 2936 more than the 64 the station keeps.");
    EXPECT_EQ(ports.Names().size(), 64u);
    // 64 network ports and the serial one. The first names in the list are the ones kept, so the
    // last tile has port 1000 + 63 = 1063.
    EXPECT_EQ(model.Tiles().size(), 65u);
    EXPECT_EQ(model.Tiles().back().m_Port.m_Device, "tcp://box:1063");

    // Full: a 65th is refused by the model, and the list stays as it is.
    EXPECT_EQ(ports.Add("tcp://box:9999"), "No more ports can be added.");
    EXPECT_EQ(ports.Remove(IndexOf("tcp://box:1000")), "");
    EXPECT_EQ(ports.Names().size(), 63u);
    const std::string kept = Stored();
    // 63 names need 62 blanks between them, so the list ends without one.
    EXPECT_EQ(std::count(kept.begin(), kept.end(), ' '), 62);
    EXPECT_EQ(kept.rfind("tcp://box:1001 ", 0), 0u);
}

// A store that cannot be written: the port is still added (or removed) for
// this run, and the window is told that the next start will not know.
TEST_F(RememberedPortsTest, AListThatCannotBeStoredIsSaid)
{
    UnwritableSettings settings;
    StationModel& model = Start();
    RememberedPorts ports(model, &settings);
    // A sentence in return does not mean that the port was refused: the tile is there, as the
    // count of two shows next. A caller must not undo the addition because the result is not
    // empty.
    EXPECT_EQ(ports.Add("tcp://box:4001"), "The network ports could not be stored for the next start.");
    EXPECT_EQ(model.Tiles().size(), 2u);
    EXPECT_EQ(ports.Remove(IndexOf("tcp://box:4001")), "The network ports could not be stored for the next start.");
    // With no settings at all there is nothing to restore and no complaint about it, but an added
    // port gets the same sentence as with a store that refuses to write.
    RememberedPorts nowhere(model, nullptr);
    EXPECT_TRUE(nowhere.Restore().empty());
    EXPECT_EQ(nowhere.Add("tcp://box:4002"), "The network ports could not be stored for the next start.");
}

// In the INI file of the program's settings (Linux): the station's section
// beside the dialog's, which reads as before.
TEST_F(RememberedPortsTest, InTheSettingsFileBesideTheDialogsSection)
{
    // The file exists with the dialog's section before the settings are opened, so the test sees
    // what happens to lines that were there first.
    const std::string path = (m_Dir / "Ru_Rodadurav_Uzodev.ini").string();
    std::ofstream(path, std::ios::binary) << "[Settings]\nComPort=3\n";
    qd::IniSettings ini(path);
    {
        RememberedPorts ports(Start(), &ini);
        ports.Restore();
        ASSERT_EQ(ports.Add("rfc2217://server:4001"), "");
        ASSERT_EQ(ports.Add("tcp://server:4002"), "");
    }
    // The file is read directly while the settings object still lives, so each addition must have
    // reached the disk by the time Add returned.
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The whole text is compared: the old section keeps its bytes and its place, and the new one
    // follows with both names on one line.
    EXPECT_EQ(text, "[Settings]\nComPort=3\n[Station]\nNetworkPorts=rfc2217://server:4001 tcp://server:4002\n");
    // The default of -1 differs from the stored 3, so a lost or unreadable entry would show.
    EXPECT_EQ(ini.GetInt("Settings", "ComPort", -1), 3);
    RememberedPorts ports(Start(), &ini);
    EXPECT_TRUE(ports.Restore().empty());
    EXPECT_EQ(ports.Names(), (std::vector<std::string>{"rfc2217://server:4001", "tcp://server:4002"}));
}

} // namespace
