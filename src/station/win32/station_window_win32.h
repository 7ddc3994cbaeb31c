// The station's window on Windows: raw Win32, like the dialog. A tile per
// serial port (an owner-drawn child window with its Start/Stop button) in a
// scrolling pane, the firmware line, Start all / Stop all, "Start new ports",
// Copy result, the totals, the run log's line and the selected tile's whole
// message. Everything it shows comes from the station model
// (station/station_model.h), polled on a 100 ms window timer, in the words
// and tones of the station's view model (station/station_view.h); the window
// never waits for a port.
#pragma once

#include "station/station_log.h"
#include "station/station_model.h"
#include "station/station_view.h"

#include <windows.h>

#include <array>
#include <string>
#include <vector>

namespace fw::win32 {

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
    // How long a port waits before its tile says no unit has answered.
    void SetViewOptions(const qd::station::ViewOptions& options);
    void StartAll();
    // The network ports added in the window are remembered in `ports` (it
    // must outlive the window): its stored ones come back as tiles now, and
    // the names left out are said under the buttons.
    void RememberPorts(qd::station::RememberedPorts* ports);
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
    struct TileWindow {
        HWND m_Hwnd = nullptr;
        HWND m_Button = nullptr;
        HWND m_Label = nullptr; // the label field (a barcode scanner types into it)
        qd::station::TileView m_Shown;
        bool m_Drawn = false;
        DWORD m_ShownAt = 0;
        std::array<bool, qd::station::TILE_LINES> m_Cut{}; // which of its lines were cut at the last paint
    };

    static LRESULT CALLBACK MainProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK PaneProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK TileProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    LRESULT OnMain(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    LRESULT OnPane(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    LRESULT OnTile(size_t index, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    LRESULT OnTipText(NMHDR* header);

    void MakeControls();
    // The network port's field, its Add port button and the line that says
    // why a name was refused (station_window_add_win32.cpp).
    // A remembered network port's tile has "Remove port" in its context menu.
    static constexpr int ID_ADD_PORT = 105, ID_ADD_FIELD = 106, ID_ADD_PROBLEM = 115, ID_REMOVE_PORT = 116;
    void MakeAddPort();
    int LayoutAddPort(int right, int y, int height, int gap); // the width taken left of `right`
    int AddProblemHeight(int width) const; // the message line's, its text wrapped at `width`
    void AddPort();
    void SayAddProblem(const std::string& text);
    bool TileMenu(HWND clicked, LPARAM at); // false: no menu for that window
    void RemovePort(size_t i);
    static LRESULT CALLBACK AddFieldProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR id, DWORD_PTR self);
    void Layout();
    void LayoutTiles();
    void Tick();
    void Redraw();
    void ShowTile(size_t i, const qd::station::TileView& t);
    void PaintTile(size_t i, HDC dc, const RECT& rc);
    void PaintCompactTile(size_t i, HDC dc, const RECT& rc, HBRUSH stripe, COLORREF colour);
    // The label field of tile i (station_window_tiles_win32.cpp): where it
    // lies on a large tile, made with the tile, its line drawn at (x, y).
    static constexpr int LABEL_ROW = 22;
    static RECT LabelRect(const RECT& tile);
    HWND MakeLabelField(size_t i);
    void PaintLabelLine(size_t i, HDC dc, int x, int y, int right);
    void TakeLabel(size_t i, HWND field);
    // A compact tile's field opens over its state line with the first
    // character typed on the tile and closes once its text is handed over
    // or dropped (it stays while it holds text); the label shows as a mark
    // beside the name.
    void SetCompact(bool compact);
    RECT LabelFieldPlace(const RECT& tile) const;              // where the field lies on a tile of this layout
    RECT LabelFieldRect(size_t i, const RECT& tile) const;     // and where it is shown now (empty: nowhere)
    void ShowLabelField(size_t i);
    void TypeLabel(size_t i, WPARAM wParam, LPARAM lParam);
    int PaintLabelMark(size_t i, HDC dc, const RECT& line); // the width it takes from the name line's right
    static LRESULT CALLBACK LabelFieldProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                           DWORD_PTR self);
    void ShowAttention(const std::vector<qd::station::AttentionItem>& items);
    int TileHeight() const { return m_Compact ? 60 : 128 + LABEL_ROW; }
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
    std::string m_Title = qd::station::STATION_TITLE;
    qd::station::ViewOptions m_ViewOptions;
    DWORD m_ShownSecond = 0; // the wait times shown are of this second

    HWND m_Hwnd = nullptr;
    HWND m_Firmware = nullptr;
    HWND m_Open = nullptr;
    HWND m_StartAll = nullptr;
    HWND m_StopAll = nullptr;
    HWND m_StartNew = nullptr;
    HWND m_Copy = nullptr;
    HWND m_AddField = nullptr;
    HWND m_Add = nullptr;
    HWND m_AddProblem = nullptr; // why the typed name was refused; hidden when none
    qd::station::RememberedPorts* m_Remembered = nullptr;
    HWND m_Totals = nullptr;
    HWND m_RunLog = nullptr;
    HWND m_Trace = nullptr;
    HWND m_Selection = nullptr; // the selected tile's whole message
    HWND m_Pane = nullptr;
    HWND m_Tip = nullptr;    // the tiles' tooltips
    int m_TipLine = -1;      // the tile line under the mouse
    std::string m_TipText;   // what the tooltip shows now
    HFONT m_Font = nullptr;
    HFONT m_Bold = nullptr;
    std::vector<TileWindow> m_Tiles;
    bool m_Compact = false; // many tiles: compact ones (qd::station::CompactTiles)
    int m_Columns = COLUMNS;
    std::array<HWND, 5> m_Attention{}; // the tiles that need the operator; the last may say how many more
    std::vector<qd::station::AttentionItem> m_AttentionShown;
    size_t m_Selected = 0;
    int m_Scroll = 0;
    int m_Ticks = 0;
    bool m_ProgressDue = false;
    int m_ExitAfter = 0;
    int m_ExitCode = 0;
    bool m_ExitDue = false;
};

// A colour of a tile state kept at 4.5:1 or better against `window`.
COLORREF StationStateColour(qd::station::TileState state, COLORREF window);

} // namespace fw::win32
