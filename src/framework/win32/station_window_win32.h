// The station's window on Windows: raw Win32, like the dialog. A tile per
// serial port (an owner-drawn child window with its Start/Stop button) in a
// scrolling pane, the firmware line, Start all / Stop all, "Start new ports",
// Copy result, the totals and the run log's line. Everything it shows comes
// from the station model (station/station_model.h), polled on a 100 ms window
// timer; the window never waits for a port.
#pragma once

#include "station/station_log.h"
#include "station/station_model.h"

#include <windows.h>

#include <array>
#include <string>
#include <vector>

namespace fw::win32 {

// The number of text lines on a tile (StationTileLines).
inline constexpr int TILE_LINES = 4;

class StationWindow {
public:
    explicit StationWindow(qd::station::StationModel& model);
    ~StationWindow();
    StationWindow(const StationWindow&) = delete;
    StationWindow& operator=(const StationWindow&) = delete;

    // Makes and shows the window; false when Windows refused.
    bool Create(int width, int height);
    HWND Handle() const { return m_Hwnd; }

    // Loads the firmware; a failure's message goes to the firmware line and,
    // with `box`, to a warning box.
    bool OpenFirmware(const std::string& path, bool box);
    void SetRunLog(const qd::station::StationRunLog* log);
    void SetTraceNote(const std::string& text);
    void SetStartNewPorts(bool on);
    void StartAll();
    // Ends the message loop with `code` once `units` have a result and none
    // is being written (scripts and tests); 0: never.
    void ExitAfter(int units) { m_ExitAfter = units; }

    // Runs the message loop until the window is gone; the exit code.
    int Run();

    static constexpr UINT TICK_MS = 100;  // at most 10 redraws a second
    static constexpr int RESCAN_TICKS = 5; // the port list every 500 ms
    static constexpr int COLUMNS = 4;
    static constexpr DWORD PROGRESS_MS = 250; // a transfer's page moves at most this often

private:
    struct TileView {
        HWND m_Hwnd = nullptr;
        HWND m_Button = nullptr;
        qd::station::Tile m_Shown;
        bool m_Drawn = false;
        DWORD m_ShownAt = 0;
        std::array<bool, TILE_LINES> m_Cut{}; // which of its lines were cut at the last paint
    };

    static LRESULT CALLBACK MainProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK PaneProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK TileProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    LRESULT OnMain(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    LRESULT OnPane(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    LRESULT OnTile(size_t index, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    LRESULT OnTipText(NMHDR* header);

    void MakeControls();
    void Layout();
    void LayoutTiles();
    void Tick();
    void Redraw();
    void ShowTile(size_t i, const qd::station::Tile& t);
    void PaintTile(size_t i, HDC dc, const RECT& rc);
    void ShowRunLog();
    void ChooseFirmware();
    bool ConfirmStop(const std::vector<size_t>& tiles, bool closing);
    void Toggle(size_t i);
    void StopAll();
    void CopyResult();
    void Select(size_t i);
    void MoveSelection(int dx, int dy, size_t from);
    void ScrollTo(int pos);
    bool TryClose();

    qd::station::StationModel& m_Model;
    const qd::station::StationRunLog* m_Log = nullptr;
    qd::station::StationRunLog::Status m_LogShown;
    std::string m_TraceNote;
    std::string m_Title = "Corvane Qd Interface Update Station";

    HWND m_Hwnd = nullptr;
    HWND m_Firmware = nullptr;
    HWND m_Open = nullptr;
    HWND m_StartAll = nullptr;
    HWND m_StopAll = nullptr;
    HWND m_StartNew = nullptr;
    HWND m_Copy = nullptr;
    HWND m_Totals = nullptr;
    HWND m_RunLog = nullptr;
    HWND m_Trace = nullptr;
    HWND m_Pane = nullptr;
    HWND m_Tip = nullptr;    // the tiles' tooltips
    int m_TipLine = -1;      // the tile line under the mouse
    std::string m_TipText;   // what the tooltip shows now
    HFONT m_Font = nullptr;
    HFONT m_Bold = nullptr;
    std::vector<TileView> m_Tiles;
    size_t m_Selected = 0;
    int m_Scroll = 0;
    int m_Ticks = 0;
    bool m_ProgressDue = false;
    int m_ExitAfter = 0;
    int m_ExitCode = 0;
    bool m_ExitDue = false;
};

// The lines a tile shows from the top: its name, its device, its state in
// words, and the detail (the hint of a port that cannot be opened, "Waiting
// for the next unit", "Stopping"; empty when there is none).
std::array<std::string, TILE_LINES> StationTileLines(const qd::station::Tile& t);

// A tile's tooltip with the mouse over its line `line` (-1: elsewhere on the
// tile), `cut` telling which lines end in "..." for want of room: that line
// whole when it is cut, else the whole message of the tile's last failure;
// empty for no tooltip.
std::string StationTileTip(const qd::station::Tile& t, int line, const std::array<bool, TILE_LINES>& cut);

// A colour of a tile state kept at 4.5:1 or better against `window`.
COLORREF StationStateColour(qd::station::TileState state, COLORREF window);

} // namespace fw::win32
