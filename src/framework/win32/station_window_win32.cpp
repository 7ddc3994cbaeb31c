/*
 * Runs a top-level window with a grid of port tiles over a StationModel and turns clicks, keys,
 * dropped files and timer ticks into calls on that model. The model owns the facts; m_Tiles keeps
 * a copy of what each tile last showed, and Redraw compares the two to decide which tiles to
 * repaint. Create makes the controls, rescans once and starts the timer, after which Run pumps
 * messages and Tick polls the model. The three window procedures find the object through
 * GWLP_USERDATA and pass messages on to OnMain, OnPane and OnTile. Tiles and their buttons are
 * children of the scrolling pane and are matched to model entries by index, which is also part of
 * their control ids.
 */
#include "framework/win32/station_window_win32.h"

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

namespace {

// The index is recovered by subtraction: id 1005 is tile 5 and 3005 its button. OnPane takes
// button ids from 3000 to 3999, so the scheme has room for indices 0 to 999.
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
    ID_PANE = 120,
    ID_TILE_FIRST = 1000, // tile i: 1000 + i, its button 3000 + i
    ID_BUTTON_FIRST = 3000,
};

constexpr UINT_PTR TIMER_ID = 1;
constexpr int MARGIN = 8;
constexpr int GAP = 6;
// The heights depend on each other. With these values the four text lines end at 5 + 4 * 17 = 73,
// the progress bar takes 76 to 86, and the button starts at 128 - 32 = 96. Change one and check
// that the parts still keep clear of each other.
constexpr int TILE_HEIGHT = 128;
constexpr int ROW_HEIGHT = 26;
constexpr int TEXT_LEFT = 14;   // a tile's lines: where they begin
constexpr int TEXT_TOP = 5;
constexpr int LINE_HEIGHT = 17; // and their height
constexpr const char* MAIN_CLASS = "QdStationWindow";
constexpr const char* PANE_CLASS = "QdStationPane";
constexpr const char* TILE_CLASS = "QdStationTile";

// Starting colours only; StationStateColour shifts them until they can be read on the actual
// background.
COLORREF BaseColour(TileState state)
{
    switch (state) {
    case TileState::Idle: return RGB(90, 90, 90);
    case TileState::Waiting: return RGB(0, 90, 170);
    case TileState::Loader:
    case TileState::Pages: return RGB(0, 100, 160);
    case TileState::Updated: return RGB(0, 128, 0);
    case TileState::Failed: return RGB(192, 0, 0);
    case TileState::Unavailable: return RGB(160, 60, 0);
    case TileState::Absent: return RGB(110, 110, 110);
    }
    // Reached just for a value outside the enumerators. A new state needs its own case above or it
    // turns black.
    return RGB(0, 0, 0);
}

// Turns an 8-bit sRGB channel into linear light between 0 and 1, as the WCAG contrast formula
// wants it. The curve is steep: 128 is half of the range but gives about 0.22.
double Channel(int v)
{
    const double c = v / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The weights add up to 1, so black gives 0 and white 1. Green counts most, as the eye sees it
// brightest.
double Luminance(COLORREF c)
{
    return 0.2126 * Channel(GetRValue(c)) + 0.7152 * Channel(GetGValue(c)) + 0.0722 * Channel(GetBValue(c));
}

double Contrast(COLORREF a, COLORREF b)
{
    // The lighter colour goes on top, so the order of the arguments does not matter. The result
    // runs from 1 for equal colours to 1.05 / 0.05 = 21 for black and white; the 0.05 also keeps
    // the divisor above zero.
    double la = Luminance(a), lb = Luminance(b);
    if (la < lb)
        std::swap(la, lb);
    return (la + 0.05) / (lb + 0.05);
}

// Each channel moved by `factor` (above 1 lighter, below darker).
COLORREF Scaled(COLORREF c, double factor)
{
    // Lightening shrinks the distance to 255 instead of multiplying, so that a channel of 0 can
    // rise too. With 1.12, 90 becomes 255 - 165 / 1.12, rounded to 108; with 1 / 1.12 it becomes
    // 80.
    auto f = [factor](int v) {
        const double x = factor >= 1 ? 255 - (255 - v) / factor : v * factor;
        return static_cast<BYTE>(std::clamp(static_cast<int>(std::lround(x)), 0, 255));
    };
    return RGB(f(GetRValue(c)), f(GetGValue(c)), f(GetBValue(c)));
}

// The tile line at height y of its client area; -1 above or below the lines.
int LineAt(int y)
{
    const int below = y - TEXT_TOP;
    return below >= 0 && below < TILE_LINES * LINE_HEIGHT ? below / LINE_HEIGHT : -1;
}

// Where a tile's Start/Stop button lies on it.
RECT ButtonRect(const RECT& tile) { return RECT{tile.right - 108, tile.bottom - 32, tile.right - 8, tile.bottom - 6}; }

// An adapter without a name falls back to the port's label, so the heading has something to show.
std::string TileName(const Tile& t) { return t.m_Port.m_Adapter.empty() ? t.m_Port.m_Label : t.m_Port.m_Adapter; }

std::string WindowText(HWND hwnd)
{
    const int n = GetWindowTextLengthA(hwnd);
    // One character more than the length, for the terminating null that GetWindowTextA writes; the
    // resize below takes it off again.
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

// Like SetText, it acts on a real change only and skips a null handle, so Redraw can call it at
// will.
void Enable(HWND hwnd, bool on)
{
    if (hwnd && (IsWindowEnabled(hwnd) != FALSE) != on)
        EnableWindow(hwnd, on ? TRUE : FALSE);
}

// Text without a line break comes back whole, since find then gives npos and substr takes
// everything.
std::string FirstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

// Decides in Redraw whether a tile is out of date. A Tile field that is drawn, spoken or put in a
// tooltip has to be compared here, or a change to it stays off the screen.
bool SameTile(const Tile& s, const Tile& t)
{
    return s.m_State == t.m_State && s.m_Page == t.m_Page && s.m_Pages == t.m_Pages && s.m_Updated == t.m_Updated &&
           s.m_Failed == t.m_Failed && s.m_Running == t.m_Running && s.m_Stopping == t.m_Stopping &&
           s.m_NextUnit == t.m_NextUnit && s.m_ElapsedMs == t.m_ElapsedMs && s.m_Version == t.m_Version &&
           s.m_Reason == t.m_Reason && s.m_Port.m_Device == t.m_Port.m_Device &&
           s.m_Port.m_Label == t.m_Port.m_Label && s.m_Port.m_Adapter == t.m_Port.m_Adapter &&
           s.m_LastResult == t.m_LastResult;
}

std::string DetailLine(const Tile& t)
{
    // An unavailable port shows what follows the first line break of its reason; a reason of one
    // line leaves the detail empty. Waiting for the next unit is tested before stopping, so it
    // wins when both flags are set.
    if (t.m_State == TileState::Unavailable) {
        const size_t nl = t.m_Reason.find('\n');
        return nl == std::string::npos ? std::string() : t.m_Reason.substr(nl + 1);
    }
    if (t.m_NextUnit)
        return "Waiting for the next unit";
    if (t.m_Stopping)
        return "Stopping";
    return {};
}

std::string CountsLine(const Tile& t)
{
    return "Updated " + std::to_string(t.m_Updated) + "   Failed " + std::to_string(t.m_Failed);
}

} // namespace

// Moves the state's colour away from the background in steps of 12 percent until the contrast
// reaches 4.5, the WCAG minimum for normal text. Idle grey on white starts at about 6.9 and stays
// as it is.
COLORREF StationStateColour(TileState state, COLORREF window)
{
    COLORREF c = BaseColour(state);
    const bool dark = Luminance(window) < 0.18;
    for (int step = 0; step < 40 && Contrast(c, window) < 4.5; ++step)
        c = Scaled(c, dark ? 1.12 : 1 / 1.12);
    // Forty steps may not be enough, so plain white or black is the last resort. The 0.18 limit
    // makes that sufficient: at this luminance white gives 1.05 / 0.23 and black 0.23 / 0.05, both
    // above 4.5, and moving away from the limit improves whichever is chosen.
    if (Contrast(c, window) < 4.5)
        c = dark ? RGB(255, 255, 255) : RGB(0, 0, 0);
    return c;
}

// The order is a contract: PaintTile picks fonts and colours by these indices, m_Cut is filled by
// them, and LineAt turns a mouse position into one of them.
std::array<std::string, TILE_LINES> StationTileLines(const Tile& t)
{
    return {TileName(t), t.m_Port.m_Device, qd::station::StateText(t), DetailLine(t)};
}

// A shortened line under the mouse comes first, then the full reason of a failed or unavailable
// port. A line of -1 skips the first test, so the space around the text can still show the reason.
std::string StationTileTip(const Tile& t, int line, const std::array<bool, TILE_LINES>& cut)
{
    if (line >= 0 && line < TILE_LINES && cut[static_cast<size_t>(line)])
        return StationTileLines(t)[static_cast<size_t>(line)];
    if (t.m_State == TileState::Failed || t.m_State == TileState::Unavailable)
        return t.m_Reason;
    return {};
}

StationWindow::StationWindow(qd::station::StationModel& model) : m_Model(model) {}

// The window goes first because its controls still use the fonts. DestroyWindow calls back into
// OnMain before it returns, while the members are alive. After a normal close WM_DESTROY has
// already cleared m_Hwnd, and this step is skipped.
StationWindow::~StationWindow()
{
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
    // Windows expects a system colour index plus one here, to tell it from a null brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpfnWndProc = &StationWindow::MainProc;
    wc.lpszClassName = MAIN_CLASS;
    wc.hIcon = LoadIconA(inst, MAKEINTRESOURCEA(128));
    RegisterClassExA(&wc);
    // The same structure serves all three classes, so what the main window needs and the children
    // do not is reset in between.
    wc.hIcon = nullptr;
    wc.lpfnWndProc = &StationWindow::PaneProc;
    wc.lpszClassName = PANE_CLASS;
    RegisterClassExA(&wc);
    wc.lpfnWndProc = &StationWindow::TileProc;
    wc.lpszClassName = TILE_CLASS;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    // A tile's shortened text and progress bar depend on its size, so a resize has to repaint all
    // of it and not just the uncovered strip.
    wc.style = CS_HREDRAW | CS_VREDRAW;
    RegisterClassExA(&wc);

    NONCLIENTMETRICSA ncm{};
    ncm.cbSize = sizeof(ncm);
    // The user's own message font, so that the window follows the desktop's settings; the bold
    // variant differs in weight alone.
    SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof(ncm), &ncm, 0);
    m_Font = CreateFontIndirectA(&ncm.lfMessageFont);
    LOGFONTA bold = ncm.lfMessageFont;
    bold.lfWeight = FW_BOLD;
    m_Bold = CreateFontIndirectA(&bold);

    // The last argument comes back in WM_NCCREATE, where MainProc stores it. WS_EX_CONTROLPARENT
    // lets Tab go on into child windows, and WS_EX_ACCEPTFILES is what brings WM_DROPFILES.
    m_Hwnd = CreateWindowExA(WS_EX_CONTROLPARENT | WS_EX_ACCEPTFILES, MAIN_CLASS, m_Title.c_str(),
                             WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT, width, height,
                             nullptr, nullptr, inst, this);
    if (!m_Hwnd)
        return false;
    // The order matters: Redraw makes tiles as children of the pane, so MakeControls comes first,
    // and the rescan gives it the ports to show. The timer starts once all of this stands, so Tick
    // finds complete controls.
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
    auto make = [&](const char* cls, const char* text, DWORD style, int id, HWND parent = nullptr) {
        // The 10 by 10 size is a placeholder, as Layout sets the real places.
        HWND h = CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10, parent ? parent : m_Hwnd,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), inst, nullptr);
        SendMessageA(h, WM_SETFONT, reinterpret_cast<WPARAM>(m_Font), FALSE);
        return h;
    };
    // Creation order is the Tab order: the buttons, then the tiles.
    m_Firmware = make("STATIC", "", SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, ID_FIRMWARE);
    m_Open = make("BUTTON", "&Open firmware...", WS_TABSTOP | BS_PUSHBUTTON, ID_OPEN);
    m_StartAll = make("BUTTON", "Start &all", WS_TABSTOP | BS_PUSHBUTTON, ID_START_ALL);
    m_StopAll = make("BUTTON", "S&top all", WS_TABSTOP | BS_PUSHBUTTON, ID_STOP_ALL);
    m_StartNew = make("BUTTON", "Start &new ports", WS_TABSTOP | BS_AUTOCHECKBOX, ID_START_NEW);
    m_Copy = make("BUTTON", "&Copy result", WS_TABSTOP | BS_PUSHBUTTON, ID_COPY);
    m_Totals = make("STATIC", "", SS_RIGHT | SS_NOPREFIX, ID_TOTALS);
    m_RunLog = make("STATIC", "", SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, ID_RUN_LOG);
    m_Trace = make("STATIC", "", SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, ID_TRACE);
    // Both lines stay hidden until SetRunLog or SetTraceNote has something for them; Layout gives
    // hidden lines no room.
    ShowWindow(m_RunLog, SW_HIDE);
    ShowWindow(m_Trace, SW_HIDE);
    // One tooltip control for every tile: the whole text of a line cut for
    // want of room, or the whole message of the tile's last failure.
    m_Tip = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, m_Hwnd, nullptr, inst, nullptr);
    SendMessageA(m_Tip, TTM_SETMAXTIPWIDTH, 0, 520); // several lines for a long message
    // Thirty seconds on screen, to leave time to read a long failure message.
    SendMessageA(m_Tip, TTM_SETDELAYTIME, TTDT_AUTOPOP, 30000);
    // Made last so that its tiles follow the buttons in the Tab order. It needs the control-parent
    // style too, or Tab would not enter it, and it gets this object for PaneProc.
    m_Pane = CreateWindowExA(WS_EX_CONTROLPARENT, PANE_CLASS, "Ports", WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_CLIPCHILDREN,
                             0, 0, 10, 10, m_Hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(ID_PANE)), inst, this);
}

// Places the rows from top to bottom with y as the running edge; the pane takes what is left. The
// std::max calls keep sizes positive when the window is very small.
void StationWindow::Layout()
{
    RECT rc;
    GetClientRect(m_Hwnd, &rc);
    const int w = rc.right - MARGIN * 2;
    int y = 6;
    const int openW = 130;
    MoveWindow(m_Firmware, MARGIN, y + 5, std::max(10, w - openW - GAP), 18, TRUE);
    MoveWindow(m_Open, MARGIN + w - openW, y, openW, ROW_HEIGHT, TRUE);
    y += ROW_HEIGHT + GAP;
    int x = MARGIN;
    MoveWindow(m_StartAll, x, y, 90, ROW_HEIGHT, TRUE);
    x += 90 + GAP;
    MoveWindow(m_StopAll, x, y, 90, ROW_HEIGHT, TRUE);
    x += 90 + GAP * 2;
    MoveWindow(m_StartNew, x, y, 130, ROW_HEIGHT, TRUE);
    x += 130 + GAP;
    MoveWindow(m_Copy, x, y, 100, ROW_HEIGHT, TRUE);
    x += 100 + GAP;
    MoveWindow(m_Totals, x, y + 5, std::max(10, MARGIN + w - x), 18, TRUE);
    y += ROW_HEIGHT + GAP;
    // A visible line pushes the pane down by 20. After the two button rows y is 70, so the pane
    // starts at 72 with neither line and at 112 with both.
    for (HWND line : {m_RunLog, m_Trace})
        if (IsWindowVisible(line)) {
            MoveWindow(line, MARGIN, y, w, 18, TRUE);
            y += 20;
        }
    MoveWindow(m_Pane, MARGIN, y + 2, w, std::max(10, static_cast<int>(rc.bottom) - y - 2 - MARGIN), TRUE);
    LayoutTiles();
}

// Sets the scroll range and then moves tiles and buttons to match it. It is also the one place
// that limits m_Scroll, which its callers rely on.
void StationWindow::LayoutTiles()
{
    RECT rc;
    GetClientRect(m_Pane, &rc);
    // Rounded up, so a last row that is partly filled counts in full. Three rows make 3 * 134 =
    // 402 pixels of content.
    const int rows = static_cast<int>((m_Tiles.size() + COLUMNS - 1) / COLUMNS);
    const int content = rows * (TILE_HEIGHT + GAP);
    SCROLLINFO si{};
    si.cbSize = sizeof(si);
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    si.nMin = 0;
    // The range is inclusive, hence the minus one. Windows hides the bar when the page covers the
    // whole range.
    si.nMax = std::max(0, content - 1);
    si.nPage = static_cast<UINT>(std::max(1L, static_cast<long>(rc.bottom)));
    // Growing the window can leave the old position past the end. With 402 pixels of content in a
    // pane of 300, positions 0 to 102 remain.
    m_Scroll = std::clamp(m_Scroll, 0, std::max(0, content - static_cast<int>(rc.bottom)));
    si.nPos = m_Scroll;
    SetScrollInfo(m_Pane, SB_VERT, &si, TRUE);
    GetClientRect(m_Pane, &rc); // the scroll bar may have come or gone
    const int tileW = std::max(120, (static_cast<int>(rc.right) - GAP * (COLUMNS - 1)) / COLUMNS);
    for (size_t i = 0; i < m_Tiles.size(); ++i) {
        const int col = static_cast<int>(i % COLUMNS), row = static_cast<int>(i / COLUMNS);
        const int x = col * (tileW + GAP), y = row * (TILE_HEIGHT + GAP) - m_Scroll;
        MoveWindow(m_Tiles[i].m_Hwnd, x, y, tileW, TILE_HEIGHT, TRUE);
        // The button is a child of the pane and not of the tile, so its rectangle is worked out
        // inside the tile and then shifted by the tile's position.
        const RECT b = ButtonRect(RECT{0, 0, tileW, TILE_HEIGHT});
        MoveWindow(m_Tiles[i].m_Button, x + b.left, y + b.top, b.right - b.left, b.bottom - b.top, TRUE);
    }
}

void StationWindow::ScrollTo(int pos)
{
    // The caller may pass a position out of range. LayoutTiles corrects it, and comparing
    // afterwards shows whether the view really moved.
    const int before = m_Scroll;
    m_Scroll = pos;
    LayoutTiles();
    if (m_Scroll != before)
        InvalidateRect(m_Pane, nullptr, TRUE);
}

// A null log takes the line away. The pointer is kept and read again at each tick, so the log has
// to outlive its use here. Clearing m_LogShown drops the problem of a previous log, and with it
// the warning colour.
void StationWindow::SetRunLog(const qd::station::StationRunLog* log)
{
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
    ShowWindow(m_Trace, text.empty() ? SW_HIDE : SW_SHOWNA);
    Layout();
}

void StationWindow::ShowRunLog()
{
    if (!m_Log)
        return;
    // This copy serves two readers: Tick compares its counters to find news, and WM_CTLCOLORSTATIC
    // takes the colour from its problem text. SetText may leave the control alone, so the repaint
    // for the colour is asked for separately.
    m_LogShown = m_Log->GetStatus();
    std::string line = "Run log: " + m_Log->Path();
    if (!m_LogShown.m_Problem.empty())
        line += "    The last result was not written: " + m_LogShown.m_Problem + ".";
    SetText(m_RunLog, line);
    InvalidateRect(m_RunLog, nullptr, TRUE); // its colour
}

// Refuses while a port runs. With box false the caller gets the answer as the return value alone
// and no message box waits for a click. After a failed load Redraw puts the first line of the
// message in the window.
bool StationWindow::OpenFirmware(const std::string& path, bool box)
{
    if (m_Model.AnyRunning()) {
        if (box)
            MessageBoxA(m_Hwnd, "Stop every port before you choose another firmware.", m_Title.c_str(),
                        MB_OK | MB_ICONINFORMATION);
        return false;
    }
    const qd::station::FirmwareInfo& f = m_Model.LoadFirmware(path);
    if (!f.m_Ok && box)
        MessageBoxA(m_Hwnd, f.m_Message.c_str(), m_Title.c_str(), MB_OK | MB_ICONWARNING);
    Redraw();
    return f.m_Ok;
}

void StationWindow::ChooseFirmware()
{
    char file[MAX_PATH + 1] = {};
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = m_Hwnd;
    // Pairs of description and pattern, separated by nulls. The list must end in two nulls: the
    // one written at the end and the literal's own.
    ofn.lpstrFilter = "Firmware (*.txt;*.hex;*.ihx)\0*.txt;*.hex;*.ihx\0All files (*.*)\0*.*\0";
    ofn.lpstrFile = file;
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrTitle = "Open firmware";
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (GetOpenFileNameA(&ofn))
        OpenFirmware(file, true);
}

// BM_SETCHECK sends no BN_CLICKED, so the model is told here as well; a click by the user reaches
// it through OnMain.
void StationWindow::SetStartNewPorts(bool on)
{
    SendMessageA(m_StartNew, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
    m_Model.SetStartNewPorts(on);
}

void StationWindow::StartAll()
{
    m_Model.StartAll();
    Redraw();
}

// Asks first only when units are in transfer; ports that merely wait are stopped without a
// question.
void StationWindow::StopAll()
{
    if (!ConfirmStop(m_Model.UnitsInTransfer(), false))
        return;
    m_Model.StopAll();
    Redraw();
}

bool StationWindow::ConfirmStop(const std::vector<size_t>& tiles, bool closing)
{
    // Nothing would be left half-written, so there is nothing to ask and the callers go ahead.
    if (tiles.empty())
        return true;
    std::string names;
    for (size_t i : tiles) {
        const Tile& t = m_Model.Tiles()[i];
        names += "\n     " + t.m_Port.m_Label + "  " + TileName(t) + "  (" + qd::station::StateText(t) + ")";
    }
    const std::string text =
        std::string(closing ? "A unit is being written. Closing stops it and leaves it half-written:"
                            : "Stopping leaves these units half-written:") +
        names + "\n\nThey must be updated again before they can be used.\n\n" +
        (closing ? "Close the station anyway?" : "Stop anyway?");
    // "No" is the default button, so an Enter pressed by habit does not interrupt a transfer. The
    // box runs its own message loop, and timer ticks go on polling the model behind it.
    return MessageBoxA(m_Hwnd, text.c_str(), m_Title.c_str(), MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

// The common path for a tile's button and the Space key. It selects the tile first, so the focus
// and Copy result refer to the port just acted on.
void StationWindow::Toggle(size_t i)
{
    if (i >= m_Model.Tiles().size())
        return;
    Select(i);
    const Tile& t = m_Model.Tiles()[i];
    if (t.m_Running) {
        if (t.InTransfer() && !ConfirmStop({i}, false))
            return;
        m_Model.Stop(i);
    } else if (!m_Model.Firmware().m_Ok) {
        MessageBoxA(m_Hwnd, "Open a firmware file first.", m_Title.c_str(), MB_OK | MB_ICONINFORMATION);
        return;
    } else {
        m_Model.Start(i);
    }
    Redraw();
}

void StationWindow::CopyResult()
{
    const auto& tiles = m_Model.Tiles();
    if (m_Selected >= tiles.size() || tiles[m_Selected].m_LastResult.empty())
        return;
    std::string text;
    // Windows text on the clipboard wants CR LF at line ends, so "a\nb" grows from three
    // characters to four.
    for (char c : tiles[m_Selected].m_LastResult) {
        if (c == '\n')
            text += '\r';
        text += c;
    }
    // With -1 as the length the count includes the terminating null, which CF_UNICODETEXT needs.
    // Measuring before the clipboard is opened means that text which cannot be converted leaves
    // the old contents alone.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (n <= 0 || !OpenClipboard(m_Hwnd))
        return;
    EmptyClipboard();
    if (HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(n) * sizeof(wchar_t))) {
        if (auto* w = static_cast<wchar_t*>(GlobalLock(mem))) {
            MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, w, n);
            GlobalUnlock(mem);
            // On success the clipboard owns the memory and it must not be freed here; on failure
            // it is still ours.
            if (!SetClipboardData(CF_UNICODETEXT, mem))
                GlobalFree(mem);
        } else {
            GlobalFree(mem);
        }
    }
    CloseClipboard();
}

void StationWindow::Select(size_t i)
{
    if (i >= m_Tiles.size())
        return;
    const size_t before = m_Selected;
    // Set before SetFocus, whose WM_SETFOCUS arrives at once in OnTile and calls Select again if
    // the index differs. The focus may also rest on the tile's button, so clicking that does not
    // pull it away.
    m_Selected = i;
    if (GetFocus() != m_Tiles[i].m_Hwnd && GetFocus() != m_Tiles[i].m_Button)
        SetFocus(m_Tiles[i].m_Hwnd);
    // Into view.
    RECT pane;
    GetClientRect(m_Pane, &pane);
    // Scrolls no further than needed. Row 2 covers 268 to 396; in a pane of 300 at position 0 it
    // takes a scroll to 396 - 300 = 96.
    const int top = static_cast<int>(i / COLUMNS) * (TILE_HEIGHT + GAP);
    if (top < m_Scroll)
        ScrollTo(top);
    else if (top + TILE_HEIGHT > m_Scroll + pane.bottom)
        ScrollTo(top + TILE_HEIGHT - static_cast<int>(pane.bottom));
    // The earlier selection may not name an existing tile, hence the test.
    if (before < m_Tiles.size())
        InvalidateRect(m_Tiles[before].m_Hwnd, nullptr, TRUE);
    InvalidateRect(m_Tiles[i].m_Hwnd, nullptr, TRUE);
    // Brings the Copy button in line with the newly selected tile.
    Redraw();
}

// Works on the running index, so going right from the end of a row leads to the start of the next.
// A step past the first or last tile is ignored.
void StationWindow::MoveSelection(int dx, int dy, size_t from)
{
    const long n = static_cast<long>(m_Tiles.size());
    const long to = static_cast<long>(from) + dx + dy * COLUMNS;
    if (to >= 0 && to < n)
        Select(static_cast<size_t>(to));
}

void StationWindow::Tick()
{
    bool changed = false;
    if (++m_Ticks % RESCAN_TICKS == 0)
        changed = m_Model.Rescan();
    // Poll stands on the left of || so that it runs even when the rescan has already found a
    // change.
    changed = m_Model.Poll() || changed;
    // m_ProgressDue brings back page numbers that Redraw held back earlier, even if the model has
    // nothing new by now.
    if (changed || m_ProgressDue)
        Redraw();
    if (m_Log) {
        const qd::station::StationRunLog::Status s = m_Log->GetStatus();
        if (s.m_Written != m_LogShown.m_Written || s.m_NotWritten != m_LogShown.m_NotWritten)
            ShowRunLog();
    }
    // Zero means no automatic end. With 10, nine updated units and one failed are enough, provided
    // that no unit is in transfer. That tick just sets m_ExitDue; the next one closes the window,
    // and one failure is enough for EXIT_SOME_FAILED.
    if (m_ExitAfter > 0) {
        const qd::station::Totals t = m_Model.GetTotals();
        if (t.m_Updated + t.m_Failed >= m_ExitAfter && m_Model.UnitsInTransfer().empty() && !m_ExitDue) {
            m_ExitDue = true; // the last results are painted first
        } else if (m_ExitDue) {
            m_Model.StopAll();
            m_ExitCode = t.m_Failed == 0 ? qd::EXIT_OK : qd::EXIT_SOME_FAILED;
            // Switches this branch off before the window goes, so the shutdown cannot run twice.
            m_ExitAfter = 0;
            DestroyWindow(m_Hwnd);
        }
    }
}

// Brings the window in line with the model: the firmware line, views for new ports, tiles that
// changed, totals and buttons. Unchanged controls are left alone, so it can be called after any
// action.
void StationWindow::Redraw()
{
    const qd::station::FirmwareInfo& f = m_Model.Firmware();
    if (f.m_Ok) {
        std::string line;
        if (!f.m_Version.empty())
            line += "Firmware version " + f.m_Version + "    ";
        line += "File " + f.m_FileName;
        if (!f.m_Date.empty())
            line += "  (" + f.m_Date + ")";
        line += "    " + std::to_string(f.m_Pages) + " pages";
        SetText(m_Firmware, line);
    } else {
        SetText(m_Firmware, f.m_Message.empty() ? "No firmware: open a description or HEX file, or drop one here."
                                                : FirstLine(f.m_Message));
    }

    const auto& tiles = m_Model.Tiles();
    const bool added = m_Tiles.size() < tiles.size();
    HINSTANCE inst = GetModuleHandleA(nullptr);
    // Views are only added here, and view i stands for model tile i. The tile is made before its
    // button, which puts it first in the Tab order but also above the button; OnTile allows for
    // that.
    while (m_Tiles.size() < tiles.size()) {
        const size_t i = m_Tiles.size();
        TileView v;
        v.m_Hwnd = CreateWindowExA(0, TILE_CLASS, "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_CLIPSIBLINGS, 0, 0, 10, 10, m_Pane,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(ID_TILE_FIRST + i)), inst, this);
        v.m_Button = CreateWindowExA(0, "BUTTON", "Start", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, 10,
                                     10, m_Pane, reinterpret_cast<HMENU>(static_cast<INT_PTR>(ID_BUTTON_FIRST + i)),
                                     inst, nullptr);
        SendMessageA(v.m_Button, WM_SETFONT, reinterpret_cast<WPARAM>(m_Font), FALSE);
        if (m_Tip) {
            TOOLINFOA tool{};
            tool.cbSize = sizeof(tool);
            // TTF_IDISHWND says that uId is a window, and TTF_SUBCLASS lets the tooltip watch the
            // mouse there by itself. With the callback text it asks the pane each time, which
            // leads through OnPane to OnTipText.
            tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
            tool.hwnd = m_Pane; // asked for the text (TTN_GETDISPINFO)
            tool.uId = reinterpret_cast<UINT_PTR>(v.m_Hwnd);
            tool.lpszText = LPSTR_TEXTCALLBACKA;
            SendMessageA(m_Tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
        }
        m_Tiles.push_back(v);
    }
    if (added)
        LayoutTiles();

    m_ProgressDue = false;
    const DWORD now = GetTickCount();
    for (size_t i = 0; i < tiles.size(); ++i) {
        TileView& v = m_Tiles[i];
        const Tile& t = tiles[i];
        if (v.m_Drawn && SameTile(v.m_Shown, t))
            continue;
        // Gives a copy of the new tile the old page number. If it then equals what is shown, the
        // page is the sole difference.
        Tile samePage = t;
        samePage.m_Page = v.m_Shown.m_Page;
        const bool onlyPage = v.m_Drawn && v.m_Shown.m_State == TileState::Pages && t.m_State == TileState::Pages &&
                              SameTile(v.m_Shown, samePage);
        // Page numbers can change quickly, so a tile that differs in nothing else waits until
        // PROGRESS_MS has passed since it was last shown. Other changes, such as a new state, go
        // through at once.
        if (onlyPage && now - v.m_ShownAt < PROGRESS_MS) {
            m_ProgressDue = true; // shown at a later tick
            continue;
        }
        ShowTile(i, t);
    }

    const qd::station::Totals t = m_Model.GetTotals();
    std::string totals = "Updated " + std::to_string(t.m_Updated) + "   Failed " + std::to_string(t.m_Failed);
    // Without a rate yet the totals leave it out instead of showing 0.0.
    if (t.m_UnitsPerHour > 0) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "   %.1f units per hour", t.m_UnitsPerHour);
        totals += buf;
    }
    SetText(m_Totals, totals);
    const bool anyRunning = std::any_of(tiles.begin(), tiles.end(), [](const Tile& x) { return x.m_Running; });
    Enable(m_StartAll, f.m_Ok);
    Enable(m_StopAll, anyRunning);
    Enable(m_Open, !m_Model.AnyRunning());
    Enable(m_Copy, m_Selected < tiles.size() && !tiles[m_Selected].m_LastResult.empty());
}

// Records what the tile now shows and asks for a repaint. PaintTile, the tooltip and the next
// comparison in Redraw all read this copy.
void StationWindow::ShowTile(size_t i, const Tile& t)
{
    TileView& v = m_Tiles[i];
    v.m_Drawn = true;
    v.m_Shown = t;
    v.m_ShownAt = GetTickCount();
    // The control texts are what a screen reader says.
    std::string name = TileName(t) + ", " + t.m_Port.m_Label + ": " + qd::station::StateText(t) + ", updated " +
                       std::to_string(t.m_Updated) + ", failed " + std::to_string(t.m_Failed);
    SetText(v.m_Hwnd, name);
    SetText(v.m_Button, (t.m_Running ? "Stop " : "Start ") + t.m_Port.m_Label);
    // A port that is gone cannot be started, and one that is already stopping needs no second
    // click.
    Enable(v.m_Button, t.m_State != TileState::Absent && !t.m_Stopping);
    InvalidateRect(v.m_Hwnd, nullptr, FALSE);
}

void StationWindow::PaintTile(size_t i, HDC dc, const RECT& rc)
{
    // Paints the stored copy and not the model, so the picture agrees with what Redraw compares
    // against.
    const Tile& t = m_Tiles[i].m_Shown;
    const COLORREF window = GetSysColor(COLOR_WINDOW);
    const COLORREF text = GetSysColor(COLOR_WINDOWTEXT);
    const COLORREF colour = StationStateColour(t.m_State, window);
    HBRUSH back = GetSysColorBrush(COLOR_WINDOW);
    FillRect(dc, &rc, back);
    // The frame: the highlight colour and thicker on the selected tile.
    const bool selected = GetFocus() == m_Tiles[i].m_Hwnd;
    // The thick frame follows the keyboard focus and not m_Selected: with the focus on the tile's
    // button the tile has the thin one.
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
    const int x = rc.left + TEXT_LEFT, right = rc.right - 8;
    int y = rc.top + TEXT_TOP;
    const std::array<std::string, TILE_LINES> lines = StationTileLines(t);
    // Draws line n and moves y down, so the calls below must stay in order. The font is selected
    // before measuring because the width depends on it, and m_Cut keeps the outcome for the
    // tooltip.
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
    line(3, m_Font, text);
    // The progress bar: the pages before the one on its way.
    y += 3;
    RECT bar{x, y, right, y + 10};
    FrameRect(dc, &bar, GetSysColorBrush(COLOR_BTNSHADOW));
    // The page under way does not count as done: page 1 of 10 gives 0 and page 10 gives 0.9. The
    // bar fills completely in the Updated state alone.
    double done = 0;
    if (t.m_State == TileState::Pages && t.m_Pages > 0)
        done = std::clamp((t.m_Page - 1) / static_cast<double>(t.m_Pages), 0.0, 1.0);
    else if (t.m_State == TileState::Updated)
        done = 1;
    // Stays inside the one-pixel border. A bar 202 wide has 200 to fill, so half done is 100
    // pixels.
    RECT fill{bar.left + 1, bar.top + 1, bar.left + 1 + static_cast<LONG>((bar.right - bar.left - 2) * done),
              bar.bottom - 1};
    if (fill.right > fill.left)
        FillRect(dc, &fill, stripe);
    y += 18;
    SelectObject(dc, m_Font);
    SetTextColor(dc, text);
    // Ends at 8 + 106 = 114 pixels from the right edge, just clear of the button, which begins at
    // 108.
    RECT counts{x, rc.bottom - 30, right - 106, rc.bottom - 8};
    const std::string c = CountsLine(t);
    DrawTextA(dc, c.c_str(), static_cast<int>(c.size()), &counts, DT_SINGLELINE | DT_NOPREFIX | DT_VCENTER | DT_END_ELLIPSIS);
    // The old font goes back before the DC is handed on. The stripe brush was created here and
    // must be deleted; the system colour brushes belong to Windows.
    SelectObject(dc, old);
    DeleteObject(stripe);
}

// Answers the tooltip's request for text. idFrom holds the tile's window, as registered in Redraw.
// The line is taken from the mouse position at this moment and kept in m_TipLine, against which
// OnTile notices a move to another line.
LRESULT StationWindow::OnTipText(NMHDR* header)
{
    auto* info = reinterpret_cast<NMTTDISPINFOA*>(header);
    const auto tile = reinterpret_cast<HWND>(header->idFrom);
    m_TipText.clear();
    for (size_t i = 0; i < m_Tiles.size(); ++i)
        if (m_Tiles[i].m_Hwnd == tile && m_Tiles[i].m_Drawn) {
            POINT p{};
            GetCursorPos(&p);
            ScreenToClient(tile, &p);
            m_TipLine = LineAt(p.y);
            // Held in a member because the tooltip reads the pointer after this method has
            // returned.
            m_TipText = StationTileTip(m_Tiles[i].m_Shown, m_TipLine, m_Tiles[i].m_Cut);
        }
    // An empty text shows no tooltip.
    info->lpszText = m_TipText.data();
    info->hinst = nullptr;
    return 0;
}

bool StationWindow::TryClose()
{
    // Polls first so that a unit finished since the last tick is not named in the question.
    m_Model.Poll();
    if (!ConfirmStop(m_Model.UnitsInTransfer(), true))
        return false;
    m_Model.StopAll();
    // Leads to WM_DESTROY, which posts the quit message that ends Run.
    DestroyWindow(m_Hwnd);
    return true;
}

int StationWindow::Run()
{
    MSG msg;
    // Ends on WM_QUIT, which gives 0, and on an error, which gives -1.
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        // Handles Tab and the access keys, as in a dialog. m_Hwnd is null once the window is
        // destroyed, so later messages are dispatched plainly.
        if (m_Hwnd && IsDialogMessageA(m_Hwnd, &msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return m_ExitCode;
}

LRESULT CALLBACK StationWindow::MainProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // The object pointer arrives with this message. Windows sends a few before it, such as
    // WM_GETMINMAXINFO, and those find no object and get the default handling.
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* self = reinterpret_cast<StationWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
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
    // The tile's index comes from its control id, so one procedure serves them all without a
    // lookup.
    const LONG_PTR id = GetWindowLongPtrA(hwnd, GWLP_ID);
    if (!self || id < ID_TILE_FIRST)
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    return self->OnTile(static_cast<size_t>(id - ID_TILE_FIRST), hwnd, msg, wParam, lParam);
}

// hwnd is passed along because messages already arrive during CreateWindowExA, before m_Hwnd is
// set.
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
            // The automatic check box has already switched itself, so its new state is read and
            // passed on.
            m_Model.SetStartNewPorts(SendMessageA(m_StartNew, BM_GETCHECK, 0, 0) == BST_CHECKED);
            return 0;
        case ID_COPY: CopyResult(); return 0;
        default: break;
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
        // A WM_SIZE can come before MakeControls has run; the pane is made last, so its handle
        // shows that all the controls exist.
        if (m_Pane)
            Layout();
        return 0;
    case WM_GETMINMAXINFO: {
        auto* mm = reinterpret_cast<MINMAXINFO*>(lParam);
        // At this width the button row still leaves space for the totals, which begin at x = 448.
        mm->ptMinTrackSize.x = 640;
        mm->ptMinTrackSize.y = 360;
        return 0;
    }
    case WM_MOUSEWHEEL:
        // The wheel message goes to the window with the focus, which may be a button up here, so
        // it is passed on to the pane that scrolls.
        return SendMessageA(m_Pane, msg, wParam, lParam);
    case WM_CTLCOLORSTATIC:
        // The run log line takes the failure colour while its last status names a problem. The
        // returned brush paints the background around the text and belongs to the system.
        if (reinterpret_cast<HWND>(lParam) == m_RunLog && !m_LogShown.m_Problem.empty()) {
            HDC dc = reinterpret_cast<HDC>(wParam);
            SetTextColor(dc, StationStateColour(TileState::Failed, GetSysColor(COLOR_BTNFACE)));
            SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
        }
        break;
    case WM_DROPFILES: {
        auto drop = reinterpret_cast<HDROP>(wParam);
        char path[MAX_PATH + 1] = {};
        // This index asks for the number of files. Just a single file is accepted; a drop of
        // several is ignored.
        const UINT n = DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0);
        const bool one = n == 1 && DragQueryFileA(drop, 0, path, MAX_PATH) > 0;
        // The path is copied by now, so the drop can be released before OpenFirmware perhaps puts
        // up a box.
        DragFinish(drop);
        if (one)
            OpenFirmware(path, true);
        return 0;
    }
    case WM_SYSCOLORCHANGE:
        // Tiles look up the system colours while painting, so a repaint is enough to adopt new
        // ones.
        for (TileView& v : m_Tiles)
            InvalidateRect(v.m_Hwnd, nullptr, TRUE);
        break;
    case WM_CLOSE:
        // Returning 0 keeps the default handling from destroying the window when the user answers
        // No.
        TryClose();
        return 0;
    case WM_DESTROY:
        KillTimer(hwnd, TIMER_ID);
        // Tells both the destructor and Run that the window is gone.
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
        // Fetches the thumb position in full, as the message itself carries just 16 bits of it.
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
        // Beyond the last valid position, like other steps here may be; ScrollTo has it corrected.
        case SB_BOTTOM: pos = si.nMax; break;
        default: break;
        }
        ScrollTo(pos);
        return 0;
    }
    case WM_MOUSEWHEEL:
        // One notch of 120 moves by a whole row, 134 pixels, and turning the wheel forward scrolls
        // up.
        ScrollTo(m_Scroll - GET_WHEEL_DELTA_WPARAM(wParam) * (TILE_HEIGHT + GAP) / WHEEL_DELTA);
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
    // Without this IsDialogMessageA would take the arrow keys to move the focus between controls,
    // and WM_KEYDOWN would not see them. Tab is not claimed and goes on working.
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
        if (wParam == ' ')
            return 0;
        break;
    case WM_LBUTTONDOWN:
        // Selection follows from the focus: WM_SETFOCUS below calls Select.
        SetFocus(hwnd);
        return 0;
    case WM_MOUSEMOVE: {
        // Another line under the mouse: the tooltip asks for its text again.
        const int line = LineAt(GET_Y_LPARAM(lParam));
        if (line != m_TipLine) {
            // Stored before the update so that further movement on the same line does not ask
            // again.
            m_TipLine = line;
            if (m_Tip)
                SendMessageA(m_Tip, TTM_UPDATE, 0, 0);
        }
        break;
    }
    case WM_SETFOCUS:
        // The test ends the mutual calls with Select, which sets m_Selected before it moves the
        // focus.
        if (m_Selected != index)
            Select(index);
        InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    case WM_KILLFOCUS:
        InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    // Claims the erasing as done, since WM_PAINT covers the whole tile; a separate erase would
    // flicker.
    case WM_ERASEBKGND: return 1;
    case WM_NCHITTEST: {
        // The tile's button lies on it (after it in the Tab order, so below
        // it): its place lets the mouse through and is not painted over.
        POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        ScreenToClient(hwnd, &p);
        RECT rc;
        GetClientRect(hwnd, &rc);
        const RECT b = ButtonRect(rc);
        // Makes Windows look at the window underneath, so the button gets the click.
        if (PtInRect(&b, p))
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
        HBITMAP bmp = CreateCompatibleBitmap(dc, rc.right, rc.bottom);
        HGDIOBJ oldBmp = SelectObject(mem, bmp);
        // The window exists before Redraw has added its view to m_Tiles, so a paint in between has
        // no data to draw.
        if (index < m_Tiles.size())
            PaintTile(index, mem, rc);
        const RECT b = ButtonRect(rc);
        // The tile lies above its button, so copying the full picture would wipe the button out.
        ExcludeClipRect(dc, b.left, b.top, b.right, b.bottom);
        BitBlt(dc, 0, 0, rc.right, rc.bottom, mem, 0, 0, SRCCOPY);
        // A bitmap cannot be deleted while it is selected in a DC, so the old one goes back first.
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
