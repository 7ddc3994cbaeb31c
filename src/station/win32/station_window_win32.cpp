/*
 * Builds the station window over a StationModel and keeps it in step with that model. Create makes
 * the controls and starts a timer; a tick polls the model, and Redraw turns its tiles into views,
 * makes windows for new tiles and hands changed views to ShowTile. PaintTile draws from the view
 * stored there, not from the model, so a tile can lag behind it for a moment. Layout and
 * LayoutTiles place the controls and the scrolled tiles, and the window procedures turn clicks,
 * keys and dropped files into commands. Create has to succeed before Run, which pumps messages
 * until WM_DESTROY posts the exit code.
 */
#include "station/win32/station_window_win32.h"

#include "station/exit_codes.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace fw::win32 {

using qd::station::Tile;
using qd::station::TileState;
using qd::station::TileView;
namespace view = qd::station;

namespace {

// The ranges must stay apart, because the window procedures get an index back by subtracting the
// first id of a range: 3007 is the button of tile 7.
enum : int {
    ID_OPEN = 100,
    ID_START_ALL,
    ID_STOP_ALL,
    ID_START_NEW,
    ID_COPY,
    ID_FIRMWARE = 110,
    ID_TOTALS,
    ID_RUN_LOG,
    ID_TRACE,
    ID_SELECTION,
    ID_PANE = 120,
    ID_ATTENTION_FIRST = 130, // the attention list's buttons: 130 + k
    ID_TILE_FIRST = 1000, // tile i: 1000 + i, its button 3000 + i
    ID_BUTTON_FIRST = 3000,
};

constexpr UINT_PTR TIMER_ID = 1;
constexpr int MARGIN = 8;
// Also the gap between large tiles, which Select writes as a plain 6; the two have to change
// together.
constexpr int GAP = 6;
constexpr int ROW_HEIGHT = 26;
constexpr int TEXT_LEFT = 14;   // a tile's lines: where they begin
// LabelRect counts with the same 5 and 17 as literals, so a change here or to LINE_HEIGHT has to
// be made there too.
constexpr int TEXT_TOP = 5;
constexpr int LINE_HEIGHT = 17; // and their height
constexpr int SELECTION_HEIGHT = 3 * 16; // the selected tile's message: three lines
constexpr const char* MAIN_CLASS = "QdStationWindow";
constexpr const char* PANE_CLASS = "QdStationPane";
constexpr const char* TILE_CLASS = "QdStationTile";

// The tile line at height y of its client area; -1 above or below the lines.
// A compact tile shows the name and the state only.
int LineAt(int y, bool compact)
{
    const int below = y - (compact ? 3 : TEXT_TOP);
    if (compact)
        return below >= 0 && below < 2 * 16 ? (below < 16 ? view::NAME_LINE : view::STATE_LINE) : -1;
    return below >= 0 && below < view::TILE_LINES * LINE_HEIGHT ? below / LINE_HEIGHT : -1;
}

// Where a tile's Start/Stop button lies on it.
RECT ButtonRect(const RECT& tile, bool compact)
{
    // Layout, hit testing and painting all take the button's place from here, so the hole in the
    // tile fits the button. Compact 74 by 20, large 100 by 26, measured from the bottom right
    // corner.
    if (compact)
        return RECT{tile.right - 78, tile.bottom - 23, tile.right - 4, tile.bottom - 3};
    return RECT{tile.right - 108, tile.bottom - 32, tile.right - 8, tile.bottom - 6};
}

std::string WindowText(HWND hwnd)
{
    const int n = GetWindowTextLengthA(hwnd);
    // One character more than the text, for the zero GetWindowTextA writes; the resize below cuts
    // it off again.
    std::string s(static_cast<size_t>(n) + 1, '\0');
    GetWindowTextA(hwnd, s.data(), n + 1);
    s.resize(static_cast<size_t>(n));
    return s;
}

// Sets a control's text only when it changes: no flicker at every tick.
void SetText(HWND hwnd, const std::string& text)
{
    if (hwnd && WindowText(hwnd) != text)
        SetWindowTextA(hwnd, text.c_str());
}

void Enable(HWND hwnd, bool on)
{
    // IsWindowEnabled returns a BOOL, made a real bool before it is compared. An unchanged state
    // is left alone.
    if (hwnd && (IsWindowEnabled(hwnd) != FALSE) != on)
        EnableWindow(hwnd, on ? TRUE : FALSE);
}

// Puts a child of the pane at x, y (the pane's), cx by cy, keeping none of
// its old pixels: a window moved with its pixels copied takes what lies on
// the screen where it was, and the children move one by one, so after a
// scroll a button showed what an earlier move had left there (another
// tile's button, another port's name). Left alone where it already is.
void Place(HWND w, HWND pane, int x, int y, int cx, int cy)
{
    // GetWindowRect answers in screen coordinates; mapping the rectangle's two corners to the pane
    // makes them comparable with x and y.
    RECT r{};
    GetWindowRect(w, &r);
    MapWindowPoints(nullptr, pane, reinterpret_cast<POINT*>(&r), 2);
    if (r.left != x || r.top != y || r.right - r.left != cx || r.bottom - r.top != cy)
        SetWindowPos(w, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS);
}

COLORREF Colour(view::Rgb c) { return RGB(c.r, c.g, c.b); }

COLORREF ToneColour(view::Tone tone, COLORREF window)
{
    return Colour(view::ToneColour(tone, view::Rgb{GetRValue(window), GetGValue(window), GetBValue(window)}));
}

} // namespace

// window is the background the colour will stand on: the run log line passes the button face, the
// tiles the window colour.
COLORREF StationStateColour(TileState state, COLORREF window) { return ToneColour(view::StateTone(state), window); }

StationWindow::StationWindow(qd::station::StationModel& model) : m_Model(model) {}

StationWindow::~StationWindow()
{
    // The window goes first, since its controls use the fonts deleted below. After an ordinary
    // close WM_DESTROY has already set m_Hwnd to null, so nothing is destroyed twice.
    if (m_Hwnd)
        DestroyWindow(m_Hwnd);
    if (m_Font)
        DeleteObject(m_Font);
    if (m_Bold)
        DeleteObject(m_Bold);
}

bool StationWindow::Create(int width, int height)
{
    HINSTANCE inst = GetModuleHandleA(nullptr);
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof(wc);
    wc.hInstance = inst;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpfnWndProc = &StationWindow::MainProc;
    wc.lpszClassName = MAIN_CLASS;
    wc.hIcon = LoadIconA(inst, MAKEINTRESOURCEA(128));
    RegisterClassExA(&wc);
    // The same structure serves for all three classes; each registration takes what the fields
    // hold at that moment. The pane and the tiles have no icon.
    wc.hIcon = nullptr;
    wc.lpfnWndProc = &StationWindow::PaneProc;
    wc.lpszClassName = PANE_CLASS;
    RegisterClassExA(&wc);
    wc.lpfnWndProc = &StationWindow::TileProc;
    wc.lpszClassName = TILE_CLASS;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    // A tile is drawn relative to its right and bottom edges, so a change of size has to repaint
    // all of it.
    wc.style = CS_HREDRAW | CS_VREDRAW;
    RegisterClassExA(&wc);

    NONCLIENTMETRICSA ncm{};
    ncm.cbSize = sizeof(ncm);
    SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof(ncm), &ncm, 0);
    m_Font = CreateFontIndirectA(&ncm.lfMessageFont);
    LOGFONTA bold = ncm.lfMessageFont;
    bold.lfWeight = FW_BOLD;
    m_Bold = CreateFontIndirectA(&bold);

    // this travels as the creation parameter; MainProc stores it with the window at WM_NCCREATE.
    m_Hwnd = CreateWindowExA(WS_EX_CONTROLPARENT | WS_EX_ACCEPTFILES, MAIN_CLASS, m_Title.c_str(),
                             WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT, width, height,
                             nullptr, nullptr, inst, this);
    if (!m_Hwnd)
        return false;
    // The order counts: Redraw makes the tile windows inside the pane, so the pane must exist, and
    // Layout measures the texts of the attention buttons, which Redraw sets.
    MakeControls();
    m_Model.Rescan();
    Redraw();
    Layout();
    SetTimer(m_Hwnd, TIMER_ID, TICK_MS, nullptr);
    ShowWindow(m_Hwnd, SW_SHOWNORMAL);
    UpdateWindow(m_Hwnd);
    SetFocus(m_Open);
    return true;
}

void StationWindow::MakeControls()
{
    HINSTANCE inst = GetModuleHandleA(nullptr);
    // Makes a child at a placeholder size of 10 by 10; Layout gives it its place. The id comes
    // back in WM_COMMAND.
    auto make = [&](const char* cls, const char* text, DWORD style, int id, HWND parent = nullptr) {
        HWND h = CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10, parent ? parent : m_Hwnd,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), inst, nullptr);
        SendMessageA(h, WM_SETFONT, reinterpret_cast<WPARAM>(m_Font), FALSE);
        return h;
    };
    // Creation order is the Tab order: the buttons, then the tiles.
    m_Firmware = make("STATIC", "", SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, ID_FIRMWARE);
    m_Open = make("BUTTON", view::OPEN_FIRMWARE_BUTTON, WS_TABSTOP | BS_PUSHBUTTON, ID_OPEN);
    MakeAddPort();
    m_StartAll = make("BUTTON", view::START_ALL_BUTTON, WS_TABSTOP | BS_PUSHBUTTON, ID_START_ALL);
    m_StopAll = make("BUTTON", view::STOP_ALL_BUTTON, WS_TABSTOP | BS_PUSHBUTTON, ID_STOP_ALL);
    m_StartNew = make("BUTTON", view::START_NEW_BOX, WS_TABSTOP | BS_AUTOCHECKBOX, ID_START_NEW);
    m_Copy = make("BUTTON", view::COPY_BUTTON, WS_TABSTOP | BS_PUSHBUTTON, ID_COPY);
    // The tiles that need the operator: a button each, which selects its tile.
    for (size_t k = 0; k < m_Attention.size(); ++k) {
        m_Attention[k] = make("BUTTON", "", WS_TABSTOP | BS_PUSHBUTTON, ID_ATTENTION_FIRST + static_cast<int>(k));
        ShowWindow(m_Attention[k], SW_HIDE);
    }
    m_Totals = make("STATIC", "", SS_RIGHT | SS_NOPREFIX, ID_TOTALS);
    m_RunLog = make("STATIC", "", SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, ID_RUN_LOG);
    m_Trace = make("STATIC", "", SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, ID_TRACE);
    // Word-wrapped, as long as the message is (the pane leaves it three lines).
    m_Selection = make("STATIC", "", SS_LEFT | SS_NOPREFIX, ID_SELECTION);
    ShowWindow(m_RunLog, SW_HIDE);
    ShowWindow(m_Trace, SW_HIDE);
    // One tooltip control for every tile: the whole text of a line cut for
    // want of room, or the whole message of the tile's last failure.
    m_Tip = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, m_Hwnd, nullptr, inst, nullptr);
    SendMessageA(m_Tip, TTM_SETMAXTIPWIDTH, 0, 520); // several lines for a long message
    SendMessageA(m_Tip, TTM_SETDELAYTIME, TTDT_AUTOPOP, 30000);
    // WS_EX_CONTROLPARENT lets the Tab key go into the pane to the tiles, their buttons being its
    // children and not the main window's. The last argument is for PaneProc, as with the main
    // window.
    m_Pane = CreateWindowExA(WS_EX_CONTROLPARENT, PANE_CLASS, "Ports", WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_CLIPCHILDREN,
                             0, 0, 10, 10, m_Hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(ID_PANE)), inst, this);
}

// Works from top to bottom, y being the top of the next row. Which optional lines and attention
// buttons take room follows from their visibility, so callers show or hide them before calling
// this.
void StationWindow::Layout()
{
    RECT rc;
    GetClientRect(m_Hwnd, &rc);
    const int w = rc.right - MARGIN * 2;
    int y = 6;
    const int openW = 130;
    // The totals on the firmware line's right, the row below keeps its room
    // for the buttons and the attention list.
    const int totalsW = 300;
    const int addW = LayoutAddPort(MARGIN + w, y, ROW_HEIGHT, GAP);
    // In a client area 1000 wide with addW = 0, w is 984: Open begins at 862, the totals at 556,
    // and the firmware line is 542 wide, ending at 550, one GAP before the totals.
    MoveWindow(m_Firmware, MARGIN, y + 5, std::max(10, w - addW - openW - totalsW - GAP * 2), 18, TRUE);
    MoveWindow(m_Totals, MARGIN + w - addW - openW - totalsW - GAP, y + 5, totalsW, 18, TRUE);
    MoveWindow(m_Open, MARGIN + w - addW - openW, y, openW, ROW_HEIGHT, TRUE);
    y += ROW_HEIGHT + GAP;
    int x = MARGIN;
    MoveWindow(m_StartAll, x, y, 90, ROW_HEIGHT, TRUE);
    x += 90 + GAP;
    MoveWindow(m_StopAll, x, y, 90, ROW_HEIGHT, TRUE);
    x += 90 + GAP * 2;
    MoveWindow(m_StartNew, x, y, 130, ROW_HEIGHT, TRUE);
    x += 130 + GAP;
    MoveWindow(m_Copy, x, y, 100, ROW_HEIGHT, TRUE);
    x += 100 + GAP * 2;
    // The attention list's buttons as wide as their texts.
    HDC dc = GetDC(m_Hwnd);
    // A DC from GetDC has the system font selected; measured in that, the widths would not fit the
    // buttons' own font. The old font goes back before the DC is released.
    HGDIOBJ old = SelectObject(dc, m_Font);
    for (HWND b : m_Attention) {
        if (!IsWindowVisible(b))
            continue;
        const std::string text = WindowText(b);
        SIZE size{};
        GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
        const int bw = static_cast<int>(size.cx) + 16;
        // A button that would pass the right margin is hidden instead of cut. x stays where it
        // was, so a shorter one after it may still fit.
        if (x + bw > MARGIN + w) {
            ShowWindow(b, SW_HIDE);
            continue;
        }
        MoveWindow(b, x, y, bw, ROW_HEIGHT, TRUE);
        x += bw + GAP;
    }
    SelectObject(dc, old);
    ReleaseDC(m_Hwnd, dc);
    y += ROW_HEIGHT + GAP;
    for (HWND line : {m_AddProblem, m_RunLog, m_Trace})
        if (IsWindowVisible(line)) {
            const int h = line == m_AddProblem ? AddProblemHeight(w) : 18;
            MoveWindow(line, MARGIN, y, w, h, TRUE);
            y += h + 2;
        }
    // The pane takes what is left, at least 10. With a client height of 700 and no extra lines y
    // is 70, so the pane is 566 high from 72 to 638, and the selected tile's message goes from 644
    // to 692, a MARGIN above the bottom.
    const int paneH = std::max(10, static_cast<int>(rc.bottom) - y - 2 - MARGIN - SELECTION_HEIGHT - GAP);
    MoveWindow(m_Pane, MARGIN, y + 2, w, paneH, TRUE);
    MoveWindow(m_Selection, MARGIN, y + 2 + paneH + GAP, w, SELECTION_HEIGHT, TRUE);
    LayoutTiles();
}

void StationWindow::LayoutTiles()
{
    RECT rc;
    GetClientRect(m_Pane, &rc);
    // Many tiles: compact ones, more to a row, so that 64 fit the screen.
    m_Columns = view::TileColumns(m_Tiles.size());
    // Comes before the placing, since the button's and the label field's rectangles go by
    // m_Compact. A change marks the tiles as not drawn, and the next Redraw gives them their other
    // texts.
    SetCompact(view::CompactTiles(m_Tiles.size()));
    const int gap = m_Compact ? 4 : GAP;
    const int height = TileHeight();
    const int columns = m_Columns;
    // Rounded up: 10 tiles in 4 columns make 13 / 4 = 3 rows, and no tiles make none.
    const int rows = static_cast<int>((m_Tiles.size() + columns - 1) / columns);
    const int content = rows * (height + gap);
    SCROLLINFO si{};
    si.cbSize = sizeof(si);
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    si.nMin = 0;
    // The range includes its last value, hence content - 1. When the page covers the whole range,
    // Windows hides the bar.
    si.nMax = std::max(0, content - 1);
    si.nPage = static_cast<UINT>(std::max(1L, static_cast<long>(rc.bottom)));
    // The one place where the scroll position is bounded: ScrollTo and its callers may pass a
    // value past either end. It also pulls the position back when the pane grows.
    m_Scroll = std::clamp(m_Scroll, 0, std::max(0, content - static_cast<int>(rc.bottom)));
    si.nPos = m_Scroll;
    SetScrollInfo(m_Pane, SB_VERT, &si, TRUE);
    GetClientRect(m_Pane, &rc); // the scroll bar may have come or gone
    // The gaps lie between the columns, one fewer than there are columns: 1000 wide, 4 columns,
    // gap 6 gives (1000 - 18) / 4 = 245.
    const int tileW = std::max(m_Compact ? 100 : 120, (static_cast<int>(rc.right) - gap * (columns - 1)) / columns);
    for (size_t i = 0; i < m_Tiles.size(); ++i) {
        const int col = static_cast<int>(i % columns), row = static_cast<int>(i / columns);
        const int x = col * (tileW + gap), y = row * (height + gap) - m_Scroll;
        Place(m_Tiles[i].m_Hwnd, m_Pane, x, y, tileW, height);
        const RECT b = ButtonRect(RECT{0, 0, tileW, height}, m_Compact);
        // The button is a sibling of the tile, not its child, so its place on the tile is shifted
        // by the tile's own x and y. The label field below is placed the same way.
        Place(m_Tiles[i].m_Button, m_Pane, x + b.left, y + b.top, b.right - b.left, b.bottom - b.top);
        const RECT l = LabelFieldPlace(RECT{0, 0, tileW, height});
        Place(m_Tiles[i].m_Label, m_Pane, x + l.left, y + l.top, l.right - l.left, l.bottom - l.top);
        ShowLabelField(i);
    }
}

void StationWindow::ScrollTo(int pos)
{
    const int before = m_Scroll;
    m_Scroll = pos;
    LayoutTiles();
    // Compared after LayoutTiles has bounded the position, so scrolling on at either end repaints
    // nothing.
    if (m_Scroll != before)
        InvalidateRect(m_Pane, nullptr, TRUE);
}

void StationWindow::SetRunLog(const qd::station::StationRunLog* log)
{
    // The pointer is kept and read at each tick, so the log must outlive this window or be taken
    // away with a null, which also hides the line.
    m_Log = log;
    m_LogShown = {};
    ShowWindow(m_RunLog, log ? SW_SHOWNA : SW_HIDE);
    ShowRunLog();
    Layout();
}

void StationWindow::SetTraceNote(const std::string& text)
{
    m_TraceNote = text;
    SetText(m_Trace, text);
    // An empty note hides the line, and the Layout below gives its room to the pane.
    ShowWindow(m_Trace, text.empty() ? SW_HIDE : SW_SHOWNA);
    Layout();
}

void StationWindow::ShowRunLog()
{
    if (!m_Log)
        return;
    // Kept for two readers: Tick compares its counts with the log's, and WM_CTLCOLORSTATIC colours
    // the line by its m_Problem.
    m_LogShown = m_Log->GetStatus();
    SetText(m_RunLog, view::RunLogLine(m_Log->Path(), m_LogShown));
    // SetText does nothing when the text is the same, yet the colour may have changed, so the line
    // is repainted in any case.
    InvalidateRect(m_RunLog, nullptr, TRUE); // its colour
}

void StationWindow::Tick()
{
    bool changed = false;
    if (++m_Ticks % RESCAN_TICKS == 0)
        changed = m_Model.Rescan();
    // Poll stands on the left of the ||, so it runs even when Rescan has already reported a
    // change.
    changed = m_Model.Poll() || changed;
    // A waiting port's time moves on its tile once a second.
    if (m_Model.Now() / 1000 != m_ShownSecond)
        changed = true;
    // m_ProgressDue is left by an earlier Redraw that held back a page count; this call brings it
    // up even if nothing new has happened.
    if (changed || m_ProgressDue)
        Redraw();
    if (m_Log) {
        const qd::station::StationRunLog::Status s = m_Log->GetStatus();
        if (s.m_Written != m_LogShown.m_Written || s.m_NotWritten != m_LogShown.m_NotWritten)
            ShowRunLog();
    }
    if (m_ExitAfter > 0) {
        const qd::station::Totals t = m_Model.GetTotals();
        // Takes two ticks. With m_ExitAfter = 3, two updated and one failed unit and nothing in
        // transfer, this tick sets m_ExitDue; the next stops the ports and ends with
        // EXIT_SOME_FAILED.
        if (t.m_Updated + t.m_Failed >= m_ExitAfter && m_Model.UnitsInTransfer().empty() && !m_ExitDue) {
            m_ExitDue = true; // the last results are painted first
        } else if (m_ExitDue) {
            m_Model.StopAll();
            // Set before DestroyWindow, which sends WM_DESTROY at once, and that posts this code.
            m_ExitCode = t.m_Failed == 0 ? qd::EXIT_OK : qd::EXIT_SOME_FAILED;
            m_ExitAfter = 0;
            DestroyWindow(m_Hwnd);
        }
    }
}

void StationWindow::Redraw()
{
    const qd::station::FirmwareInfo& f = m_Model.Firmware();
    SetText(m_Firmware, view::FirmwareLine(f));
    const uint32_t nowMs = m_Model.Now();
    m_ShownSecond = nowMs / 1000;

    const auto& tiles = m_Model.Tiles();
    // Tile windows are added and not removed here: window i belongs to the model's tile i, and the
    // index is fixed in its control id.
    const bool added = m_Tiles.size() < tiles.size();
    HINSTANCE inst = GetModuleHandleA(nullptr);
    while (m_Tiles.size() < tiles.size()) {
        const size_t i = m_Tiles.size();
        TileWindow v;
        v.m_Hwnd = CreateWindowExA(0, TILE_CLASS, "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_CLIPSIBLINGS, 0, 0, 10, 10, m_Pane,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(ID_TILE_FIRST + i)), inst, this);
        v.m_Button = CreateWindowExA(0, "BUTTON", "Start", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, 10,
                                     10, m_Pane, reinterpret_cast<HMENU>(static_cast<INT_PTR>(ID_BUTTON_FIRST + i)),
                                     inst, nullptr);
        SendMessageA(v.m_Button, WM_SETFONT, reinterpret_cast<WPARAM>(m_Font), FALSE);
        v.m_Label = MakeLabelField(i);
        if (m_Tip) {
            TOOLINFOA tool{};
            tool.cbSize = sizeof(tool);
            // With TTF_IDISHWND uId is a window handle, which OnTipText gets back in idFrom and
            // compares with the tiles. The callback text makes the tooltip ask each time instead
            // of keeping a copy.
            tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
            tool.hwnd = m_Pane; // asked for the text (TTN_GETDISPINFO)
            tool.uId = reinterpret_cast<UINT_PTR>(v.m_Hwnd);
            tool.lpszText = LPSTR_TEXTCALLBACKA;
            SendMessageA(m_Tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
        }
        // While the windows above are being made, their messages find no entry for index i yet;
        // this is why OnTile checks the index before it paints.
        m_Tiles.push_back(v);
    }
    // The new windows still lie at 0, 0 in their placeholder size. Done before the loop, because
    // the larger count may switch to compact tiles and mark them for drawing again.
    if (added)
        LayoutTiles();

    m_ProgressDue = false;
    const DWORD now = GetTickCount();
    std::string selection;
    for (size_t i = 0; i < tiles.size(); ++i) {
        TileWindow& v = m_Tiles[i];
        const TileView t = view::MakeTileView(tiles[i], nowMs, m_ViewOptions);
        if (i == m_Selected)
            selection = view::SelectedLine(tiles[i], t);
        // Most of the saving is here: a tile whose view equals the one shown gets no new text and
        // no repaint.
        if (v.m_Drawn && v.m_Shown == t)
            continue;
        bool onlyPage = false;
        if (v.m_Drawn && v.m_Shown.m_InTransfer && t.m_InTransfer) {
            // Takes the new view and puts back the four fields that move with a page. If it then
            // equals the view shown, nothing but the progress has changed; a new error or count
            // makes it differ and is shown at once.
            TileView samePage = t;
            samePage.m_Lines[view::STATE_LINE] = v.m_Shown.m_Lines[view::STATE_LINE];
            samePage.m_ProgressValue = v.m_Shown.m_ProgressValue;
            samePage.m_AccessibleName = v.m_Shown.m_AccessibleName;
            samePage.m_CompactAccessibleName = v.m_Shown.m_CompactAccessibleName;
            onlyPage = samePage == v.m_Shown;
        }
        // The unsigned difference holds when GetTickCount wraps to zero: from 0xFFFFFFFB to 5 is
        // 10 ms.
        if (onlyPage && now - v.m_ShownAt < PROGRESS_MS) {
            m_ProgressDue = true; // shown at a later tick
            continue;
        }
        ShowTile(i, t);
    }
    SetText(m_Selection, selection);
    ShowAttention(view::AttentionList(tiles, nowMs, m_ViewOptions));
    SetText(m_Totals, view::TotalsLine(m_Model.GetTotals()));
    const bool anyRunning = std::any_of(tiles.begin(), tiles.end(), [](const Tile& x) { return x.m_Running; });
    Enable(m_StartAll, f.m_Ok);
    Enable(m_StopAll, anyRunning);
    // The same test by which OpenFirmware refuses, so the button is off when a click would bring
    // up the refusal. Copy below likewise repeats CopyResult's conditions.
    Enable(m_Open, !m_Model.AnyRunning());
    Enable(m_Copy, m_Selected < tiles.size() && !tiles[m_Selected].m_LastResult.empty());
}

void StationWindow::ShowTile(size_t i, const TileView& t)
{
    TileWindow& v = m_Tiles[i];
    v.m_Drawn = true;
    // PaintTile, the tooltip and the next comparison in Redraw all read this copy. WM_PAINT may
    // come much later, so the view has to be stored before the tile is invalidated.
    v.m_Shown = t;
    v.m_ShownAt = GetTickCount();
    // The control texts are what a screen reader says.
    SetText(v.m_Hwnd, m_Compact ? t.m_CompactAccessibleName : t.m_AccessibleName);
    SetText(v.m_Button, t.m_ButtonName);
    Enable(v.m_Button, t.m_ButtonEnabled);
    InvalidateRect(v.m_Hwnd, nullptr, FALSE);
}

void StationWindow::PaintTile(size_t i, HDC dc, const RECT& rc)
{
    const TileView& t = m_Tiles[i].m_Shown;
    const COLORREF window = GetSysColor(COLOR_WINDOW);
    const COLORREF text = GetSysColor(COLOR_WINDOWTEXT);
    const COLORREF colour = ToneColour(t.m_Tone, window);
    const COLORREF detail = t.m_DetailTone == view::Tone::Attention ? ToneColour(t.m_DetailTone, window) : text;
    HBRUSH back = GetSysColorBrush(COLOR_WINDOW);
    FillRect(dc, &rc, back);
    // The frame: the highlight colour and thicker on the selected tile.
    const bool selected = GetFocus() == m_Tiles[i].m_Hwnd;
    HBRUSH frame = GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_BTNSHADOW);
    RECT f = rc;
    FrameRect(dc, &f, frame);
    if (selected) {
        InflateRect(&f, -1, -1);
        FrameRect(dc, &f, frame);
    }
    // The state's stripe on the left edge.
    HBRUSH stripe = CreateSolidBrush(colour);
    RECT s{rc.left, rc.top, rc.left + 6, rc.bottom};
    FillRect(dc, &s, stripe);

    SetBkMode(dc, TRANSPARENT);
    if (m_Compact) {
        PaintCompactTile(i, dc, rc, stripe, colour);
        DeleteObject(stripe);
        return;
    }
    const int x = rc.left + TEXT_LEFT, right = rc.right - 8;
    int y = rc.top + TEXT_TOP;
    const std::array<std::string, view::TILE_LINES>& lines = t.m_Lines;
    // Draws line n at y and moves y on, so the calls below must keep their order. It notes in
    // m_Cut whether the text was too wide, which OnTipText uses to choose its text.
    auto line = [&](size_t n, HFONT font, COLORREF c) {
        const std::string& str = lines[n];
        SelectObject(dc, font);
        SetTextColor(dc, c);
        RECT r{x, y, right, y + LINE_HEIGHT};
        SIZE size{};
        m_Tiles[i].m_Cut[n] = !str.empty() &&
                              GetTextExtentPoint32A(dc, str.c_str(), static_cast<int>(str.size()), &size) &&
                              size.cx > right - x;
        if (!str.empty())
            DrawTextA(dc, str.c_str(), static_cast<int>(str.size()), &r, DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
        y += LINE_HEIGHT;
    };
    HGDIOBJ old = SelectObject(dc, m_Font);
    line(0, m_Bold, text);
    line(1, m_Font, text);
    line(2, m_Bold, colour);
    line(3, m_Font, detail);
    PaintLabelLine(i, dc, x, y + 2, right);
    // The progress bar: the pages before the one on its way.
    y += 3 + LABEL_ROW;
    RECT bar{x, y, right, y + 10};
    FrameRect(dc, &bar, GetSysColorBrush(COLOR_BTNSHADOW));
    // A maximum of zero gives an empty bar instead of a division by zero, and a value past the
    // maximum a full one.
    const double done =
        t.m_ProgressMax > 0 ? std::clamp(t.m_ProgressValue / static_cast<double>(t.m_ProgressMax), 0.0, 1.0) : 0.0;
    // Inside the frame's one pixel: a bar 200 wide has 198 to fill, and 3 of 12 pages fill 49 of
    // them.
    RECT fill{bar.left + 1, bar.top + 1, bar.left + 1 + static_cast<LONG>((bar.right - bar.left - 2) * done),
              bar.bottom - 1};
    if (fill.right > fill.left)
        FillRect(dc, &fill, stripe);
    y += 18;
    SelectObject(dc, m_Font);
    SetTextColor(dc, text);
    // Ends at rc.right - 114, six pixels before the button that ButtonRect puts at rc.right - 108.
    RECT counts{x, rc.bottom - 30, right - 106, rc.bottom - 8};
    const std::string& c = t.m_Counts;
    DrawTextA(dc, c.c_str(), static_cast<int>(c.size()), &counts, DT_SINGLELINE | DT_NOPREFIX | DT_VCENTER | DT_END_ELLIPSIS);
    SelectObject(dc, old);
    DeleteObject(stripe);
}

LRESULT StationWindow::OnTipText(NMHDR* header)
{
    auto* info = reinterpret_cast<NMTTDISPINFOA*>(header);
    const auto tile = reinterpret_cast<HWND>(header->idFrom);
    // A member and not a local, because the tooltip reads the text through lpszText after this
    // method has returned.
    m_TipText.clear();
    for (size_t i = 0; i < m_Tiles.size(); ++i)
        if (m_Tiles[i].m_Hwnd == tile && m_Tiles[i].m_Drawn) {
            POINT p{};
            GetCursorPos(&p);
            ScreenToClient(tile, &p);
            // Remembered so that WM_MOUSEMOVE asks for a new text when the mouse reaches another
            // line, not at each move.
            m_TipLine = LineAt(p.y, m_Compact);
            m_TipText = (m_Compact ? view::CompactTileTip : view::TileTip)(m_Tiles[i].m_Shown, m_TipLine, m_Tiles[i].m_Cut);
        }
    // An empty text shows no tooltip.
    info->lpszText = m_TipText.data();
    info->hinst = nullptr;
    return 0;
}

int StationWindow::Run()
{
    MSG msg;
    // Ends on 0, which is WM_QUIT, and on -1, an error, which a plain test for non-zero would take
    // for a message.
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        // Gives the window a dialog's keys, such as Tab between the controls. What it has handled
        // must not be dispatched again; m_Hwnd is null once the window is destroyed.
        if (m_Hwnd && IsDialogMessageA(m_Hwnd, &msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return m_ExitCode;
}

LRESULT CALLBACK StationWindow::MainProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* self = reinterpret_cast<StationWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    // Messages that come before WM_NCCREATE, such as WM_GETMINMAXINFO, find no pointer yet and go
    // to the default procedure.
    return self ? self->OnMain(hwnd, msg, wParam, lParam) : DefWindowProcA(hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK StationWindow::PaneProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* self = reinterpret_cast<StationWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    return self ? self->OnPane(hwnd, msg, wParam, lParam) : DefWindowProcA(hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK StationWindow::TileProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* self = reinterpret_cast<StationWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    const LONG_PTR id = GetWindowLongPtrA(hwnd, GWLP_ID);
    // The index comes from the control id, 1005 being tile 5; an id below the tiles' range would
    // wrap to a huge index.
    if (!self || id < ID_TILE_FIRST)
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    return self->OnTile(static_cast<size_t>(id - ID_TILE_FIRST), hwnd, msg, wParam, lParam);
}

LRESULT StationWindow::OnMain(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        if (HIWORD(wParam) != BN_CLICKED)
            break;
        switch (id) {
        case ID_OPEN: ChooseFirmware(); return 0;
        case ID_START_ALL: StartAll(); return 0;
        case ID_STOP_ALL: StopAll(); return 0;
        case ID_START_NEW:
            // BS_AUTOCHECKBOX has already changed the box by the time the click arrives, so this
            // reads the new state.
            m_Model.SetStartNewPorts(SendMessageA(m_StartNew, BM_GETCHECK, 0, 0) == BST_CHECKED);
            return 0;
        case ID_COPY: CopyResult(); return 0;
        case ID_ADD_PORT: AddPort(); return 0;
        default:
            if (id >= ID_ATTENTION_FIRST && id < ID_ATTENTION_FIRST + static_cast<int>(m_Attention.size())) {
                const size_t k = static_cast<size_t>(id - ID_ATTENTION_FIRST);
                // k counts in the list as last shown. The "more" button has the first index after
                // the tiles listed, so it selects the first one left out.
                if (k < m_AttentionShown.size())
                    Select(m_AttentionShown[k].m_Tile);
                return 0;
            }
            break;
        }
        break;
    }
    case WM_TIMER:
        if (wParam == TIMER_ID) {
            Tick();
            return 0;
        }
        break;
    case WM_SIZE:
        // The first WM_SIZE may arrive while the main window is being created, before there is a
        // pane or any other control to place.
        if (m_Pane)
            Layout();
        return 0;
    case WM_GETMINMAXINFO: {
        auto* mm = reinterpret_cast<MINMAXINFO*>(lParam);
        mm->ptMinTrackSize.x = 640;
        mm->ptMinTrackSize.y = 360;
        return 0;
    }
    case WM_MOUSEWHEEL:
        // The wheel message goes to the focused control and from there up to its parent; passed on
        // here, it scrolls the tiles even when a button above them has the focus.
        return SendMessageA(m_Pane, msg, wParam, lParam);
    case WM_CONTEXTMENU: // from a tile, by way of the pane
        if (TileMenu(reinterpret_cast<HWND>(wParam), lParam))
            return 0;
        break;
    case WM_CTLCOLORSTATIC:
        if (reinterpret_cast<HWND>(lParam) == m_RunLog && !m_LogShown.m_Problem.empty()) {
            HDC dc = reinterpret_cast<HDC>(wParam);
            SetTextColor(dc, StationStateColour(TileState::Failed, GetSysColor(COLOR_BTNFACE)));
            SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
            // The brush fills behind the text and matches SetBkColor. It is the system's own, so
            // nobody has to delete it.
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
        }
        break;
    case WM_DROPFILES: {
        auto drop = reinterpret_cast<HDROP>(wParam);
        char path[MAX_PATH + 1] = {};
        // The index 0xFFFFFFFF asks for the number of files. Anything but a single file is
        // ignored.
        const UINT n = DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0);
        const bool one = n == 1 && DragQueryFileA(drop, 0, path, MAX_PATH) > 0;
        // The path has been copied by now, so the drop is released before OpenFirmware, which may
        // wait on a message box.
        DragFinish(drop);
        if (one)
            OpenFirmware(path, true);
        return 0;
    }
    case WM_SYSCOLORCHANGE:
        for (TileWindow& v : m_Tiles)
            InvalidateRect(v.m_Hwnd, nullptr, TRUE);
        break;
    case WM_CLOSE:
        TryClose();
        // Returns 0 whatever the answer was: the default handling of WM_CLOSE would destroy the
        // window even after a No.
        return 0;
    case WM_DESTROY:
        KillTimer(hwnd, TIMER_ID);
        // Tells Run and the destructor that the window is gone.
        m_Hwnd = nullptr;
        PostQuitMessage(m_ExitCode);
        return 0;
    default: break;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

LRESULT StationWindow::OnPane(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        if (HIWORD(wParam) == BN_CLICKED && id >= ID_BUTTON_FIRST && id < ID_BUTTON_FIRST + 1000) {
            Toggle(static_cast<size_t>(id - ID_BUTTON_FIRST));
            return 0;
        }
        break;
    }
    case WM_VSCROLL: {
        SCROLLINFO si{};
        si.cbSize = sizeof(si);
        si.fMask = SIF_ALL;
        // nTrackPos holds the thumb's position in full, while the message itself carries just 16
        // bits of it.
        GetScrollInfo(hwnd, SB_VERT, &si);
        int pos = si.nPos;
        switch (LOWORD(wParam)) {
        case SB_LINEUP: pos -= 30; break;
        case SB_LINEDOWN: pos += 30; break;
        case SB_PAGEUP: pos -= static_cast<int>(si.nPage); break;
        case SB_PAGEDOWN: pos += static_cast<int>(si.nPage); break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: pos = si.nTrackPos; break;
        case SB_TOP: pos = 0; break;
        // Past the last position by nearly a page; LayoutTiles brings it back into range, as it
        // does for the steps above.
        case SB_BOTTOM: pos = si.nMax; break;
        default: break;
        }
        ScrollTo(pos);
        return 0;
    }
    case WM_MOUSEWHEEL:
        // One notch, a delta of 120, moves one row, and a positive delta goes up. Multiplying
        // before dividing keeps the small steps of a fine wheel: a delta of 30 moves a quarter of
        // a row.
        ScrollTo(m_Scroll - GET_WHEEL_DELTA_WPARAM(wParam) * (TileHeight() + GAP) / WHEEL_DELTA);
        return 0;
    case WM_NOTIFY: {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        if (header && header->hwndFrom == m_Tip && header->code == TTN_GETDISPINFOA)
            return OnTipText(header);
        break;
    }
    default: break;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

LRESULT StationWindow::OnTile(size_t index, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    // Without this IsDialogMessageA would use the arrow keys to move the focus itself, and typed
    // characters would not reach the tile. Tab is not claimed and still moves on.
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_KEYDOWN:
        switch (wParam) {
        case VK_LEFT: MoveSelection(-1, 0, index); return 0;
        case VK_RIGHT: MoveSelection(1, 0, index); return 0;
        case VK_UP: MoveSelection(0, -1, index); return 0;
        case VK_DOWN: MoveSelection(0, 1, index); return 0;
        case VK_SPACE: Toggle(index); return 0;
        default: break;
        }
        break;
    case WM_CHAR:
        // The key press has already toggled the tile; its character is dropped here so that it
        // does not get into the label.
        if (wParam == ' ')
            return 0;
        // Control characters, up to 0x1F, and 0x7F are left out, so Enter or Escape on a tile does
        // not open the label field.
        if (wParam > ' ' && wParam != 0x7F && index < m_Tiles.size()) {
            TypeLabel(index, wParam, lParam); // a scanner's first character: its text goes on in the label field
            return 0;
        }
        break;
    case WM_LBUTTONDOWN:
        // The selection follows from the focus: WM_SETFOCUS below calls Select.
        SetFocus(hwnd);
        return 0;
    case WM_MOUSEMOVE: {
        // Another line under the mouse: the tooltip asks for its text again.
        const int line = LineAt(GET_Y_LPARAM(lParam), m_Compact);
        if (line != m_TipLine) {
            m_TipLine = line;
            if (m_Tip)
                SendMessageA(m_Tip, TTM_UPDATE, 0, 0);
        }
        break;
    }
    case WM_SETFOCUS:
        // Select sets m_Selected before it moves the focus, so this test keeps the two from
        // calling each other again.
        if (m_Selected != index)
            Select(index);
        InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    case WM_KILLFOCUS:
        InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    // Claims the background as erased; WM_PAINT covers the whole tile, and erasing first would
    // flicker.
    case WM_ERASEBKGND: return 1;
    case WM_NCHITTEST: {
        // The tile's button lies on it (after it in the Tab order, so below
        // it): its place lets the mouse through and is not painted over.
        POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        ScreenToClient(hwnd, &p);
        RECT rc;
        GetClientRect(hwnd, &rc);
        // LabelFieldRect is empty while a compact tile's field is closed, and no point lies in an
        // empty rectangle, so the mouse then reaches the state line.
        const RECT b = ButtonRect(rc, m_Compact), l = LabelFieldRect(index, rc);
        if (PtInRect(&b, p) || PtInRect(&l, p))
            return HTTRANSPARENT;
        break;
    }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT rc;
        GetClientRect(hwnd, &rc);
        // Drawn off screen first: no flicker when a page moves.
        HDC mem = CreateCompatibleDC(dc);
        // Made from the window's DC: a fresh memory DC holds a monochrome bitmap, and one made
        // from it would be monochrome too.
        HBITMAP bmp = CreateCompatibleBitmap(dc, rc.right, rc.bottom);
        HGDIOBJ oldBmp = SelectObject(mem, bmp);
        if (index < m_Tiles.size())
            PaintTile(index, mem, rc);
        const RECT b = ButtonRect(rc, m_Compact), l = LabelFieldRect(index, rc);
        // The clip is set on the window's DC, so PaintTile may draw the whole tile off screen and
        // the copy leaves out the button and an open label field.
        ExcludeClipRect(dc, b.left, b.top, b.right, b.bottom);
        if (!IsRectEmpty(&l))
            ExcludeClipRect(dc, l.left, l.top, l.right, l.bottom);
        BitBlt(dc, 0, 0, rc.right, rc.bottom, mem, 0, 0, SRCCOPY);
        // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back
        // first.
        SelectObject(mem, oldBmp);
        DeleteObject(bmp);
        DeleteDC(mem);
        EndPaint(hwnd, &ps);
        return 0;
    }
    default: break;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

} // namespace fw::win32
