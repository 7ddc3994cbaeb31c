// The station's window on Qt 6 Widgets: a tile per serial port in a scrolling
// grid, the firmware line, Start and Stop for all and per tile, the totals.
// Its own small layer beside the dialog backend: the dialog framework lays
// out fixed dialog templates in dialog units, and a grid whose tiles come and
// go with the adapters does not fit that mould. Everything the window shows
// comes from the station model (station/station_model.h), polled on the
// window's timer; the window never waits for a port.
#pragma once

#include "station/station_log.h"
#include "station/station_model.h"
#include "station/station_view.h"

#include <QColor>
#include <QElapsedTimer>
#include <QFrame>
#include <QMainWindow>

#include <vector>

class QCheckBox;
class QGridLayout;
class QHBoxLayout;
class QVBoxLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTimer;

namespace fw::qt {

// The colour of a tile state's words, kept at 4.5:1 or better against `window`.
QColor StateColour(qd::station::TileState state, const QColor& window);
QColor ToneColour(qd::station::Tone tone, const QColor& window);

class StationWindow;

// The text a label was last fitted to its width with, and that width.
struct FittedText {
    QString m_Text;
    int m_Width = -1;
};

class StationTile : public QFrame {
    Q_OBJECT
public:
    StationTile(StationWindow& window, size_t index);
    void Show(const qd::station::TileView& view);
    // Whether the tile already shows `view` (no redraw needed).
    bool Shows(const qd::station::TileView& view) const;
    // Whether only the page of a transfer moved since the last redraw.
    bool OnlyPageMoved(const qd::station::TileView& view) const;
    qint64 SinceShownMs() const { return m_SinceShown.isValid() ? m_SinceShown.elapsed() : qint64(1) << 30; }
    size_t Index() const { return m_Index; }
    QPushButton* Button() const { return m_Button; }
    // Where a barcode scanner types the next unit's label (ended by Enter);
    // a character typed on the tile itself goes there too.
    QLineEdit* LabelField() const { return m_LabelField; }
    QString LabelLine() const; // whole, as the screen reader reads it (the tile may cut it)
    QString StateLine() const;
    // Compact: the name, the state with its page, the counts and the button
    // (many tiles on one screen).
    void SetCompact(bool compact);
    bool Compact() const { return m_Compact; }
    static constexpr int COMPACT_HEIGHT = 64;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override; // the label field on a compact tile
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // A label on a compact tile (station_tile_label.cpp): the field opens
    // over the state line with the first character typed and closes once
    // the text is handed over or dropped; the label shows as a mark beside
    // the name.
    QHBoxLayout* MakeNameRow();
    void SetCompactField(bool compact);
    void TypeLabel(const QString& text);
    void PlaceCompactField();
    int ShowLabelMark(const qd::station::TileView& view, int width); // the width it takes from the name

    StationWindow& m_Window;
    qd::station::TileView m_Shown;
    bool m_Drawn = false;
    QElapsedTimer m_SinceShown;

    size_t m_Index;
    QLabel* m_Name;
    QLabel* m_Device;
    QLabel* m_State;
    QLabel* m_Detail;
    QLabel* m_Counts;
    QProgressBar* m_Progress;
    QPushButton* m_Button;
    QLineEdit* m_LabelField;
    QLabel* m_LabelLine;
    QColor m_LabelColour;
    QHBoxLayout* m_LabelRow = nullptr; // the label line and the field on a large tile
    QLabel* m_LabelMark = nullptr;     // a compact tile's label
    QColor m_MarkColour;
    FittedText m_MarkFit;
    QString m_MarkName; // the name the mark's width was shared with
    int m_MarkWidth = 0;
    QVBoxLayout* m_Layout = nullptr;
    bool m_Compact = false;
    QColor m_Colour;
    QColor m_DetailColour;
    FittedText m_NameFit;
    FittedText m_DeviceFit;
    FittedText m_StateFit;
    FittedText m_DetailFit;
    FittedText m_LabelFit;
};

class StationWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit StationWindow(qd::station::StationModel& model, QWidget* parent = nullptr);

    // Loads the firmware; a failure's message goes to the firmware line and,
    // with `box`, to a warning box.
    bool OpenFirmware(const QString& path, bool box);
    // One timer tick: the port list now and then, the events, the redraw.
    void Tick();

    // Start or stop tile `i` (asking first when a unit would be left half-written).
    void Toggle(size_t i);
    // A label typed on tile `i` for its port's next unit (refused: the tile says why).
    void SetLabel(size_t i, const QString& text);
    void StartAll();
    void StopAll();
    void CopyResult();
    // Adds the network port typed in the add field as a tile (nothing
    // connects); a refused name: the line beside the field says why.
    void AddPort();
    QLineEdit* AddField() const { return m_AddField; }
    QString AddProblem() const;
    // The network ports added here are remembered in `ports` (it must
    // outlive the window): its stored ones come back as tiles now, and the
    // names left out are said in the add field's message line.
    void RememberPorts(qd::station::RememberedPorts* ports);
    // Tile `i`'s context menu ("Remove port" on a remembered network port,
    // enabled while it is not running); null for a tile that has none. The
    // caller owns it (a child of the window, deleted with it at the latest).
    QMenu* MakeTileMenu(size_t i);
    void ShowTileMenu(size_t i, const QPoint& global);
    // Forgets tile `i`'s network port; its tile stays, removed, until the end.
    void RemovePort(size_t i);
    // Where each unit's result is written; its line shows the place and
    // any write that failed.
    void SetRunLog(const qd::station::StationRunLog* log);
    QString RunLogLine() const;
    // A second line under the run log's: where the wire trace goes.
    void SetTraceNote(const QString& text);
    void SetStartNewPorts(bool on);
    // How long a port waits before its tile says no unit has answered, and
    // how adapters are named.
    void SetViewOptions(const qd::station::ViewOptions& options);
    const qd::station::ViewOptions& Options() const { return m_ViewOptions; }
    void MoveSelection(int dx, int dy, size_t from);

    StationTile* TileWidget(size_t i) const { return i < m_Tiles.size() ? m_Tiles[i] : nullptr; }
    size_t Selected() const { return m_Selected; }
    void Select(size_t i);
    QString FirmwareLine() const;
    QString TotalsLine() const;
    // The selected tile's whole message under the tiles; empty when it has none.
    QString SelectedLine() const;
    int Redraws() const { return m_Redraws; }
    // The longest tick so far, in ms: what the window's thread spent at once
    // on the port list, the events and the redraw.
    qint64 LongestTickMs() const { return m_LongestTick; }

    static constexpr int TICK_MS = 100;       // at most 10 redraws a second
    static constexpr int RESCAN_TICKS = 5;    // the port list every 500 ms
    static constexpr int COLUMNS = 4; // large tiles (up to 16); compact ones: qd::station::TileColumns
    int Columns() const { return m_Columns; }
    static constexpr size_t MAX_ATTENTION = 4; // buttons in the list (the totals keep their room); past them, how many more
    // The tiles that need the operator, listed above the grid: one button each.
    QStringList AttentionLine() const;
    // A transfer's page moves on its tile at most this often; a change of
    // state shows at the next tick.
    static constexpr int PROGRESS_MS = 250;

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void ChooseFirmware();
    void MakeAddPort(QWidget* central, QHBoxLayout* row, QVBoxLayout* below);
    bool ConfirmStop(const std::vector<size_t>& tiles, bool closing);
    void Redraw();
    void ShowRunLog();
    void ArrangeTiles();
    void ShowAttention(const std::vector<qd::station::AttentionItem>& items);

    qd::station::StationModel& m_Model;
    QLabel* m_Firmware;
    QLabel* m_Totals;
    QLabel* m_RunLog;
    QLabel* m_Trace;
    QLabel* m_Selection; // the selected tile's whole message
    QWidget* m_Attention;                 // the strip of tiles that need the operator
    QHBoxLayout* m_AttentionLayout;
    std::vector<QPushButton*> m_AttentionButtons;
    QLabel* m_AttentionMore;
    std::vector<qd::station::AttentionItem> m_AttentionShown;
    int m_Columns = COLUMNS;
    const qd::station::StationRunLog* m_Log = nullptr;
    qd::station::StationRunLog::Status m_LogShown;
    QPushButton* m_Open;
    QPushButton* m_StartAll;
    QPushButton* m_StopAll;
    QPushButton* m_Copy;
    QLineEdit* m_AddField = nullptr; // a network port's name
    QPushButton* m_Add = nullptr;
    QLabel* m_AddProblem = nullptr;  // why the name was refused; hidden when none
    qd::station::RememberedPorts* m_Remembered = nullptr;
    void SayAddProblem(const std::string& text);
    QCheckBox* m_StartNew;
    QScrollArea* m_Scroll;
    QWidget* m_Grid;
    QGridLayout* m_GridLayout;
    std::vector<StationTile*> m_Tiles;
    QTimer* m_Timer;
    size_t m_Selected = 0;
    qd::station::ViewOptions m_ViewOptions;
    uint32_t m_ShownSecond = 0; // the wait times shown are of this second
    int m_Ticks = 0;
    int m_Redraws = 0;
    bool m_ProgressDue = false; // a page moved that a tile does not show yet
    qint64 m_LongestTick = 0;
};

} // namespace fw::qt
