#include "station/qt/station_window.h"

#include "serial/port_catalog_linux.h"

#include <QApplication>

#include <algorithm>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGridLayout>
#include <QHash>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QResizeEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace fw::qt {

using qd::station::Tile;
using qd::station::TileState;
using qd::station::TileView;
namespace view = qd::station;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }


// Texts as cut to a width in a font, shared by the tiles: every tile shows
// the same page lines ("Page 12 of 255") in turn, and shaping a text is the
// dearest part of showing it. Used on the window's thread only.
QString Elided(const QLabel* label, const QString& text, Qt::TextElideMode mode, int width)
{
    static QHash<QString, QString> cache;
    const QString key = label->font().key() + QChar(0) + QString::number(int(mode)) + QChar(0) +
                        QString::number(width) + QChar(0) + text;
    if (const auto it = cache.constFind(key); it != cache.constEnd())
        return *it;
    if (cache.size() >= 4096)
        cache.clear(); // a bound: one width of a station's texts is a few hundred
    const QString elided = label->fontMetrics().elidedText(text, mode, width);
    cache.insert(key, elided);
    return elided;
}

// A text cut to the label's width: in the middle for names (maker and serial
// number stay), at the end for sentences; the whole text in the tooltip.
// Measuring a text is the dearest part of a tile's redraw: a label whose
// text and width are those it was last fitted to is left as it is.
void SetFitted(QLabel* label, const QString& text, Qt::TextElideMode mode, int width, FittedText& last)
{
    if (last.m_Width == width && last.m_Text == text)
        return;
    last.m_Text = text;
    last.m_Width = width;
    label->setText(Elided(label, text, mode, width));
    const bool cut = label->text() != text;
    label->setToolTip(cut ? text : QString());
    // A screen reader reads the whole text, not the shortened one.
    label->setAccessibleName(text);
    label->setAccessibleDescription(cut ? text : QString());
}

// A line of a tile: one line of text, cut to the tile's width by SetFitted,
// so its size never depends on its text. A QLabel measures its whole text
// for its size at each change, and the change lays the tile out again: for
// the page line, several times a second on every tile.
class TileLine : public QLabel {
public:
    using QLabel::QLabel;
    QSize sizeHint() const override { return QSize(0, fontMetrics().height()); }
    QSize minimumSizeHint() const override { return sizeHint(); }
};

// A tile's progress bar, drawn plainly: the chunk in the highlight colour in
// a frame. The style's bar (gradients, stripes) costs more to paint than all
// the rest of a tile, and sixteen of them move several times a second.
class TileProgressBar : public QProgressBar {
public:
    using QProgressBar::QProgressBar;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const QRect r = rect();
        p.fillRect(r, palette().color(QPalette::Base));
        const long long span = static_cast<long long>(maximum()) - minimum();
        const long long done = std::max<long long>(0, static_cast<long long>(value()) - minimum());
        if (span > 0 && done > 0) {
            const int width = static_cast<int>((r.width() - 2) * std::min(done, span) / span);
            p.fillRect(QRect(r.left() + 1, r.top() + 1, width, r.height() - 2), palette().color(QPalette::Highlight));
        }
        p.setPen(palette().color(QPalette::Mid));
        p.setBrush(Qt::NoBrush);
        p.drawRect(r.adjusted(0, 0, -1, -1));
    }
};

// QProgressBar paints itself at once, in the middle of the window's tick,
// whenever its value moves: one paint and flush of the window per tile. Here
// the move only marks the bar, which is painted with everything else that
// changed once the tick is over.
void SetProgress(QProgressBar* bar, int maximum, int value)
{
    if (bar->minimum() == 0 && bar->maximum() == maximum && bar->value() == value)
        return;
    bar->setUpdatesEnabled(false);
    bar->setRange(0, maximum);
    bar->setValue(value);
    bar->setUpdatesEnabled(true); // schedules the one paint
}

} // namespace

QColor ToneColour(view::Tone tone, const QColor& window)
{
    const view::Rgb w{static_cast<uint8_t>(window.red()), static_cast<uint8_t>(window.green()),
                      static_cast<uint8_t>(window.blue())};
    const view::Rgb c = view::ToneColour(tone, w);
    return QColor(c.r, c.g, c.b);
}

QColor StateColour(TileState state, const QColor& window) { return ToneColour(view::StateTone(state), window); }

// --- A tile ---

StationTile::StationTile(StationWindow& window, size_t index) : m_Window(window), m_Index(index)
{
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setFixedHeight(148);
    setMinimumWidth(300);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(14, 6, 8, 6);
    v->setSpacing(2);
    m_Name = new TileLine(this);
    QFont bold = m_Name->font();
    bold.setBold(true);
    m_Name->setFont(bold);
    m_Name->setTextFormat(Qt::PlainText);
    m_Device = new TileLine(this);
    m_Device->setTextFormat(Qt::PlainText);
    m_State = new TileLine(this);
    m_State->setTextFormat(Qt::PlainText);
    m_State->setFont(bold);
    m_Detail = new TileLine(this);
    m_Detail->setTextFormat(Qt::PlainText);
    m_Progress = new TileProgressBar(this);
    m_Progress->setTextVisible(false);
    m_Progress->setFixedHeight(10);
    m_Progress->setFocusPolicy(Qt::NoFocus);
    m_LabelLine = new TileLine(this);
    m_LabelLine->setTextFormat(Qt::PlainText); // a label is outside text: never markup
    auto* row = new QHBoxLayout;
    m_Counts = new TileLine(this);
    m_Counts->setTextFormat(Qt::PlainText);
    m_Button = new QPushButton(this);
    m_LabelField = new QLineEdit(this);
    m_LabelField->setPlaceholderText(view::LABEL_PLACEHOLDER);
    m_LabelField->setFixedWidth(90);
    // Off the Tab chain (a tile, its button, the next tile): a scanner types
    // into the selected tile, which hands the text to its field.
    m_LabelField->setFocusPolicy(Qt::ClickFocus);
    row->addWidget(m_Counts, 1);
    row->addWidget(m_Button);
    auto* labelRow = m_LabelRow = new QHBoxLayout;
    labelRow->addWidget(m_LabelLine, 1);
    labelRow->addWidget(m_LabelField);
    v->addLayout(MakeNameRow());
    for (QWidget* w : {static_cast<QWidget*>(m_Device), static_cast<QWidget*>(m_State), static_cast<QWidget*>(m_Detail)})
        v->addWidget(w);
    v->addLayout(labelRow);
    v->addWidget(m_Progress);
    v->addLayout(row);
    m_Layout = v;
    connect(m_Button, &QPushButton::clicked, this, [this] { m_Window.Toggle(m_Index); });
    connect(m_LabelField, &QLineEdit::returnPressed, this, [this] {
        const QString text = m_LabelField->text();
        m_LabelField->clear();
        setFocus(); // the next scan starts on the tile again
        m_Window.SetLabel(m_Index, text);
    });
}

QString StationTile::StateLine() const { return m_State->text(); }
QString StationTile::LabelLine() const { return m_LabelLine->accessibleName(); }

void StationTile::SetCompact(bool compact)
{
    if (compact == m_Compact)
        return;
    m_Compact = compact;
    // Compact: the name, the state (with its page), a thin bar, the counts
    // and the button; the device and the detail are in the tooltip and the
    // selected line.
    m_Device->setVisible(!compact);
    m_Detail->setVisible(!compact);
    m_LabelLine->setVisible(!compact);
    SetCompactField(compact);
    setFixedHeight(compact ? COMPACT_HEIGHT : 148);
    setMinimumWidth(compact ? 100 : 300);
    m_Layout->setContentsMargins(compact ? 10 : 14, compact ? 3 : 6, compact ? 4 : 8, compact ? 3 : 6);
    m_Layout->setSpacing(compact ? 1 : 2);
    m_Progress->setFixedHeight(compact ? 3 : 10);
    m_Button->setFixedHeight(compact ? 20 : m_Button->sizeHint().height());
    m_Button->setMinimumWidth(compact ? m_Button->fontMetrics().horizontalAdvance("Start") + 14 : 0);
    m_Button->setMaximumWidth(compact ? m_Button->fontMetrics().horizontalAdvance("Start") + 14 : QWIDGETSIZE_MAX);
    m_Counts->setText(Q(compact ? m_Shown.m_CountsShort : m_Shown.m_Counts));
    m_StateFit = FittedText{}; // the other state line
    if (m_Drawn)
        Show(m_Shown);
}

void StationTile::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    Show(m_Shown);
    PlaceCompactField();
}

void StationTile::changeEvent(QEvent* event)
{
    QFrame::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // Every text is measured again in the new font.
        for (FittedText* f : {&m_NameFit, &m_DeviceFit, &m_StateFit, &m_DetailFit, &m_LabelFit, &m_MarkFit})
            *f = FittedText{};
        Show(m_Shown);
    }
    if (event->type() == QEvent::PaletteChange)
        Show(m_Shown); // the state's colour against the new window colour
}

// The frame, thicker in the highlight colour on the selected tile, and the
// state's colour along the left edge (the words say it first).
void StationTile::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    QPainter p(this);
    const bool selected = hasFocus();
    const int pen = selected ? 2 : 1;
    p.setPen(QPen(palette().color(selected ? QPalette::Highlight : QPalette::Mid), pen));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(rect()).adjusted(pen / 2.0, pen / 2.0, -pen / 2.0, -pen / 2.0));
    p.fillRect(QRect(0, 0, 6, height()), m_Colour);
}

bool StationTile::Shows(const TileView& v) const { return m_Drawn && m_Shown == v; }

bool StationTile::OnlyPageMoved(const TileView& v) const
{
    if (!m_Drawn || !m_Shown.m_InTransfer || !v.m_InTransfer)
        return false;
    TileView samePage = v;
    samePage.m_Lines[view::STATE_LINE] = m_Shown.m_Lines[view::STATE_LINE];
    samePage.m_ProgressValue = m_Shown.m_ProgressValue;
    samePage.m_AccessibleName = m_Shown.m_AccessibleName;
    samePage.m_CompactAccessibleName = m_Shown.m_CompactAccessibleName;
    return samePage == m_Shown;
}

void StationTile::Show(const TileView& t)
{
    m_Drawn = true;
    m_SinceShown.start();
    m_Shown = t;
    const QColor window = palette().color(QPalette::Window);
    const QColor colour = ToneColour(t.m_Tone, window);
    if (colour != m_Colour) {
        m_Colour = colour;
        update(); // the stripe; the labels and the bar repaint themselves when they change
    }
    const int width = std::max(m_Compact ? 40 : 100, contentsRect().width() - (m_Compact ? 14 : 24));
    const int labelWidth = std::max(40, width - m_LabelField->width() - 8);
    SetFitted(m_Name, Q(t.m_Lines[view::NAME_LINE]), Qt::ElideMiddle, width - ShowLabelMark(t, width), m_NameFit);
    SetFitted(m_Device, Q(t.m_Lines[view::DEVICE_LINE]), Qt::ElideMiddle, width, m_DeviceFit);
    const QString state = Q(m_Compact ? t.m_StateShort : t.m_Lines[view::STATE_LINE]);
    SetFitted(m_State, state, Qt::ElideRight, width, m_StateFit);
    QPalette statePalette = m_State->palette();
    if (statePalette.color(QPalette::WindowText) != m_Colour) {
        statePalette.setColor(QPalette::WindowText, m_Colour);
        m_State->setPalette(statePalette);
    }
    SetFitted(m_Detail, Q(t.m_Lines[view::DETAIL_LINE]), Qt::ElideRight, width, m_DetailFit);
    const QColor detailColour = t.m_DetailTone == view::Tone::Attention ? ToneColour(t.m_DetailTone, window)
                                                                        : palette().color(QPalette::WindowText);
    if (detailColour != m_DetailColour) {
        m_DetailColour = detailColour;
        QPalette detailPalette = m_Detail->palette();
        detailPalette.setColor(QPalette::WindowText, detailColour);
        m_Detail->setPalette(detailPalette);
    }
    SetFitted(m_LabelLine, Q(t.m_LabelLine), Qt::ElideRight, labelWidth, m_LabelFit);
    const QColor labelColour = t.m_LabelTone == view::Tone::Attention ? ToneColour(t.m_LabelTone, window)
                                                                      : palette().color(QPalette::WindowText);
    if (labelColour != m_LabelColour) {
        m_LabelColour = labelColour;
        QPalette labelPalette = m_LabelLine->palette();
        labelPalette.setColor(QPalette::WindowText, labelColour);
        m_LabelLine->setPalette(labelPalette);
    }
    m_LabelField->setAccessibleName(Q(t.m_LabelFieldName));
    SetProgress(m_Progress, t.m_ProgressMax, t.m_ProgressValue);
    m_Counts->setText(Q(m_Compact ? t.m_CountsShort : t.m_Counts));
    m_Button->setText(Q(t.m_Button));
    m_Button->setEnabled(t.m_ButtonEnabled);
    m_Button->setAccessibleName(Q(t.m_ButtonName));
    setToolTip(Q(m_Compact ? view::CompactTileTip(t, -1, {}) : t.m_Message));
    setAccessibleName(Q(m_Compact ? t.m_CompactAccessibleName : t.m_AccessibleName));
    // The whole message (a failure with its page and every line of its
    // reason; for a port that cannot be opened, the sentence and the hint),
    // however much of it the tile has room for.
    setAccessibleDescription(Q(t.m_Message));
}

void StationTile::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Left: m_Window.MoveSelection(-1, 0, m_Index); return;
    case Qt::Key_Right: m_Window.MoveSelection(1, 0, m_Index); return;
    case Qt::Key_Up: m_Window.MoveSelection(0, -1, m_Index); return;
    case Qt::Key_Down: m_Window.MoveSelection(0, 1, m_Index); return;
    case Qt::Key_Space: m_Window.Toggle(m_Index); return;
    default: break;
    }
    // A scanner's first character: the rest of its text goes to the field.
    const QString text = event->text();
    if (!text.isEmpty() && text.at(0).isPrint() && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        TypeLabel(text);
        return;
    }
    QFrame::keyPressEvent(event);
}

void StationWindow::SetLabel(size_t i, const QString& text)
{
    m_Model.SetLabel(i, text.toStdString());
    Redraw();
}

void StationTile::mousePressEvent(QMouseEvent* event)
{
    m_Window.Select(m_Index);
    QFrame::mousePressEvent(event);
}

void StationTile::contextMenuEvent(QContextMenuEvent* event)
{
    m_Window.Select(m_Index);
    m_Window.ShowTileMenu(m_Index, event->globalPos());
}

void StationTile::focusInEvent(QFocusEvent* event)
{
    m_Window.Select(m_Index);
    QFrame::focusInEvent(event);
    update();
}

void StationTile::focusOutEvent(QFocusEvent* event)
{
    QFrame::focusOutEvent(event);
    update();
}

// --- The window ---

StationWindow::StationWindow(qd::station::StationModel& model, QWidget* parent) : QMainWindow(parent), m_Model(model)
{
    m_ViewOptions.m_AdapterLabel = &qd::ByIdLabel; // the by-id name without the parts every adapter shares
    setWindowTitle(view::STATION_TITLE);
    setAcceptDrops(true);
    auto* central = new QWidget(this);
    auto* v = new QVBoxLayout(central);
    v->setContentsMargins(8, 6, 8, 6);
    v->setSpacing(4);

    auto* top = new QHBoxLayout;
    m_Firmware = new QLabel(central);
    m_Firmware->setTextFormat(Qt::PlainText);
    m_Firmware->setAccessibleName("Firmware");
    m_Open = new QPushButton(view::OPEN_FIRMWARE_BUTTON, central);
    top->addWidget(m_Firmware, 1);
    top->addWidget(m_Open);
    v->addLayout(top);
    MakeAddPort(central, top, v);

    auto* bar = new QHBoxLayout;
    m_StartAll = new QPushButton(view::START_ALL_BUTTON, central);
    m_StopAll = new QPushButton(view::STOP_ALL_BUTTON, central);
    m_StartNew = new QCheckBox(view::START_NEW_BOX, central);
    m_Copy = new QPushButton(view::COPY_BUTTON, central);
    m_Copy->setAccessibleName(view::COPY_NAME);
    m_Totals = new QLabel(central);
    m_Totals->setTextFormat(Qt::PlainText);
    m_Totals->setAccessibleName("Totals");
    bar->addWidget(m_StartAll);
    bar->addWidget(m_StopAll);
    bar->addWidget(m_StartNew);
    bar->addWidget(m_Copy);
    bar->addStretch(1);
    bar->addWidget(m_Totals);
    v->addLayout(bar);

    m_RunLog = new QLabel(central);
    m_RunLog->setTextFormat(Qt::PlainText);
    m_RunLog->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_RunLog->hide();
    v->addWidget(m_RunLog);
    m_Trace = new QLabel(central);
    m_Trace->setTextFormat(Qt::PlainText);
    m_Trace->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_Trace->hide();
    v->addWidget(m_Trace);

    // The tiles that need the operator, failures first, beside the buttons:
    // a button each, which selects its tile (Tab reaches them before the
    // tiles); past MAX_ATTENTION of them, how many more.
    m_Attention = new QWidget(central);
    m_AttentionLayout = new QHBoxLayout(m_Attention);
    m_AttentionLayout->setContentsMargins(0, 0, 0, 0);
    m_AttentionLayout->setSpacing(4);
    auto* attentionLabel = new QLabel("Needs attention:", m_Attention);
    m_AttentionLayout->addWidget(attentionLabel);
    m_AttentionLayout->addStretch(1);
    m_AttentionMore = new QLabel(m_Attention);
    m_AttentionMore->hide();
    m_AttentionLayout->insertWidget(1, m_AttentionMore);
    m_Attention->setAccessibleName("Ports that need attention");
    m_Attention->hide();
    bar->insertWidget(4, m_Attention, 0);

    m_Scroll = new QScrollArea(central);
    m_Scroll->setWidgetResizable(true);
    m_Scroll->setFrameShape(QFrame::NoFrame);
    m_Scroll->setFocusPolicy(Qt::NoFocus);
    m_Grid = new QWidget;
    m_GridLayout = new QGridLayout(m_Grid);
    m_GridLayout->setContentsMargins(0, 0, 0, 0);
    m_GridLayout->setSpacing(6);
    m_GridLayout->setAlignment(Qt::AlignTop);
    for (int c = 0; c < COLUMNS; ++c)
        m_GridLayout->setColumnStretch(c, 1);
    m_Scroll->setWidget(m_Grid);
    v->addWidget(m_Scroll, 1);
    // The selected tile's whole message, as long as it is: three lines are
    // kept for it, so that the tiles do not move when it comes and goes.
    m_Selection = new QLabel(central);
    m_Selection->setTextFormat(Qt::PlainText);
    m_Selection->setWordWrap(true);
    m_Selection->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_Selection->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_Selection->setFixedHeight(m_Selection->fontMetrics().lineSpacing() * 3 + 2);
    m_Selection->setAccessibleName("Selected port's message");
    v->addWidget(m_Selection);
    setCentralWidget(central);

    connect(m_Open, &QPushButton::clicked, this, [this] { ChooseFirmware(); });
    connect(m_StartAll, &QPushButton::clicked, this, [this] { StartAll(); });
    connect(m_StopAll, &QPushButton::clicked, this, [this] { StopAll(); });
    connect(m_Copy, &QPushButton::clicked, this, [this] { CopyResult(); });
    connect(m_StartNew, &QCheckBox::toggled, this, [this](bool on) { m_Model.SetStartNewPorts(on); });

    m_Timer = new QTimer(this);
    connect(m_Timer, &QTimer::timeout, this, [this] { Tick(); });
    m_Timer->start(TICK_MS);
    m_Model.Rescan();
    Redraw();
}

QString StationWindow::FirmwareLine() const { return m_Firmware->text(); }
QString StationWindow::SelectedLine() const { return m_Selection->text(); }

void StationWindow::SetViewOptions(const qd::station::ViewOptions& options)
{
    m_ViewOptions = options;
    m_ViewOptions.m_Remembered = m_Remembered;
    Redraw();
}
QString StationWindow::RunLogLine() const { return m_RunLog->text(); }

void StationWindow::SetRunLog(const qd::station::StationRunLog* log)
{
    m_Log = log;
    m_LogShown = {};
    m_RunLog->setVisible(log != nullptr);
    ShowRunLog();
}

void StationWindow::SetTraceNote(const QString& text)
{
    m_Trace->setText(text);
    m_Trace->setVisible(!text.isEmpty());
}

void StationWindow::ShowRunLog()
{
    if (!m_Log)
        return;
    m_LogShown = m_Log->GetStatus();
    const QString line = Q(view::RunLogLine(m_Log->Path(), m_LogShown));
    m_RunLog->setText(line);
    m_RunLog->setAccessibleName(line);
    QPalette pal = m_RunLog->palette();
    pal.setColor(QPalette::WindowText, m_LogShown.m_Problem.empty()
                                           ? palette().color(QPalette::WindowText)
                                           : StateColour(TileState::Failed, palette().color(QPalette::Window)));
    m_RunLog->setPalette(pal);
}
QString StationWindow::TotalsLine() const { return m_Totals->text(); }

bool StationWindow::OpenFirmware(const QString& path, bool box)
{
    if (m_Model.AnyRunning()) {
        if (box)
            QMessageBox::information(this, windowTitle(), view::STOP_BEFORE_FIRMWARE);
        return false;
    }
    const qd::station::FirmwareInfo& f = m_Model.LoadFirmware(path.toStdString());
    if (!f.m_Ok && box)
        QMessageBox::warning(this, windowTitle(), Q(f.m_Message));
    Redraw();
    return f.m_Ok;
}

void StationWindow::ChooseFirmware()
{
    const QString path = QFileDialog::getOpenFileName(this, view::OPEN_FIRMWARE_TITLE, QString(),
                                                      "Firmware (*.txt *.hex *.ihx);;All files (*)");
    if (!path.isEmpty())
        OpenFirmware(path, true);
}

void StationWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls() && event->mimeData()->urls().size() == 1 && event->mimeData()->urls()[0].isLocalFile())
        event->acceptProposedAction();
}

void StationWindow::dropEvent(QDropEvent* event)
{
    OpenFirmware(event->mimeData()->urls()[0].toLocalFile(), true);
    event->acceptProposedAction();
}

void StationWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        m_AttentionShown.clear(); // their colours against the new window colour
        Redraw();
        ShowRunLog();
    }
}

void StationWindow::Tick()
{
    QElapsedTimer took;
    took.start();
    bool changed = false;
    if (++m_Ticks % RESCAN_TICKS == 0)
        changed = m_Model.Rescan();
    changed = m_Model.Poll() || changed;
    // A waiting port's time moves on its tile once a second.
    const uint32_t second = m_Model.Now() / 1000;
    if (second != m_ShownSecond)
        changed = true;
    if (changed || m_ProgressDue)
        Redraw();
    if (m_Log) {
        // A line is appended after its unit's result is shown.
        const qd::station::StationRunLog::Status s = m_Log->GetStatus();
        if (s.m_Written != m_LogShown.m_Written || s.m_NotWritten != m_LogShown.m_NotWritten)
            ShowRunLog();
    }
    m_LongestTick = std::max(m_LongestTick, took.elapsed());
}

void StationWindow::Redraw()
{
    ++m_Redraws;
    const qd::station::FirmwareInfo& f = m_Model.Firmware();
    m_Firmware->setText(Q(view::FirmwareLine(f)));
    m_Firmware->setToolTip(f.m_Ok ? QString() : Q(f.m_Message));
    const uint32_t now = m_Model.Now();
    m_ShownSecond = now / 1000;
    const auto& tiles = m_Model.Tiles();
    if (m_Tiles.size() < tiles.size()) {
        while (m_Tiles.size() < tiles.size()) {
            auto* w = new StationTile(*this, m_Tiles.size());
            const int i = static_cast<int>(m_Tiles.size());
            m_GridLayout->addWidget(w, i / m_Columns, i % m_Columns); // into the window, for the Tab order
            if (!m_Tiles.empty())
                setTabOrder(m_Tiles.back()->Button(), w);
            m_Tiles.push_back(w);
        }
        ArrangeTiles();
    }
    m_ProgressDue = false;
    QString selection;
    for (size_t i = 0; i < tiles.size(); ++i) {
        StationTile& w = *m_Tiles[i];
        const TileView v = view::MakeTileView(tiles[i], now, m_ViewOptions);
        if (i == m_Selected)
            selection = Q(view::SelectedLine(tiles[i], v));
        if (w.Shows(v))
            continue;
        if (w.OnlyPageMoved(v) && w.SinceShownMs() < PROGRESS_MS) {
            m_ProgressDue = true; // shown at a later tick
            continue;
        }
        w.Show(v);
    }
    ShowAttention(view::AttentionList(tiles, now, m_ViewOptions));
    if (m_Selection->text() != selection) {
        m_Selection->setText(selection);
        m_Selection->setToolTip(selection);
    }
    m_Totals->setText(Q(view::TotalsLine(m_Model.GetTotals())));
    const bool anyRunning = std::any_of(tiles.begin(), tiles.end(), [](const Tile& x) { return x.m_Running; });
    m_StartAll->setEnabled(f.m_Ok);
    m_StopAll->setEnabled(anyRunning);
    m_Open->setEnabled(!m_Model.AnyRunning());
    m_Copy->setEnabled(m_Selected < tiles.size() && !tiles[m_Selected].m_LastResult.empty());
}

void StationWindow::Select(size_t i)
{
    if (i >= m_Tiles.size())
        return;
    m_Selected = i;
    if (!m_Tiles[i]->hasFocus())
        m_Tiles[i]->setFocus(Qt::OtherFocusReason);
    m_Scroll->ensureWidgetVisible(m_Tiles[i]);
    Redraw();
}

void StationWindow::ArrangeTiles()
{
    // Many tiles: compact ones, more to a row, so that 64 fit the screen.
    const int columns = view::TileColumns(m_Tiles.size());
    const bool compact = view::CompactTiles(m_Tiles.size());
    for (StationTile* w : m_Tiles)
        m_GridLayout->removeWidget(w);
    for (int c = 0; c < std::max(columns, m_Columns); ++c)
        m_GridLayout->setColumnStretch(c, c < columns ? 1 : 0);
    m_Columns = columns;
    m_GridLayout->setSpacing(compact ? 4 : 6);
    for (size_t i = 0; i < m_Tiles.size(); ++i) {
        m_Tiles[i]->SetCompact(compact);
        m_GridLayout->addWidget(m_Tiles[i], static_cast<int>(i) / columns, static_cast<int>(i) % columns);
    }
}

void StationWindow::ShowAttention(const std::vector<qd::station::AttentionItem>& items)
{
    if (items == m_AttentionShown)
        return;
    m_AttentionShown = items;
    const size_t shown = std::min(items.size(), MAX_ATTENTION);
    while (m_AttentionButtons.size() < shown) {
        auto* b = new QPushButton(m_Attention);
        b->setFlat(true);
        const size_t k = m_AttentionButtons.size();
        connect(b, &QPushButton::clicked, this, [this, k] {
            if (k < m_AttentionShown.size())
                Select(m_AttentionShown[k].m_Tile);
        });
        m_AttentionLayout->insertWidget(static_cast<int>(k) + 1, b);
        m_AttentionButtons.push_back(b);
    }
    const QColor window = palette().color(QPalette::Window);
    for (size_t k = 0; k < m_AttentionButtons.size(); ++k) {
        QPushButton* b = m_AttentionButtons[k];
        if (k >= shown) {
            b->hide();
            continue;
        }
        b->setText(Q(items[k].m_Text));
        b->setAccessibleName("Select " + Q(items[k].m_Text));
        QPalette p = b->palette();
        p.setColor(QPalette::ButtonText, ToneColour(items[k].m_Tone, window));
        b->setPalette(p);
        b->show();
    }
    m_AttentionMore->setText(items.size() > shown ? QString("and %1 more").arg(items.size() - shown) : QString());
    m_AttentionMore->setVisible(items.size() > shown);
    m_Attention->setVisible(!items.empty());
}

QStringList StationWindow::AttentionLine() const
{
    QStringList texts;
    for (size_t k = 0; k < std::min(m_AttentionShown.size(), MAX_ATTENTION); ++k)
        texts << m_AttentionButtons[k]->text();
    if (m_AttentionMore->isVisibleTo(m_Attention))
        texts << m_AttentionMore->text();
    return texts;
}

void StationWindow::MoveSelection(int dx, int dy, size_t from)
{
    const long n = static_cast<long>(m_Tiles.size());
    long to = static_cast<long>(from) + dx + dy * m_Columns;
    if (to < 0 || to >= n)
        return;
    Select(static_cast<size_t>(to));
}

bool StationWindow::ConfirmStop(const std::vector<size_t>& tiles, bool closing)
{
    if (tiles.empty())
        return true;
    const QString text = Q(view::ConfirmStopText(m_Model.Tiles(), tiles, closing, m_Model.Now(), m_ViewOptions));
    return QMessageBox::warning(this, windowTitle(), text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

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
        QMessageBox::information(this, windowTitle(), view::OPEN_FIRMWARE_FIRST);
        return;
    } else if (view::MayStart(t, m_ViewOptions)) {
        m_Model.Start(i);
    }
    Redraw();
}

void StationWindow::StartAll()
{
    view::StartAll(m_Model, m_ViewOptions);
    Redraw();
}

void StationWindow::StopAll()
{
    if (!ConfirmStop(m_Model.UnitsInTransfer(), false))
        return;
    m_Model.StopAll();
    Redraw();
}

void StationWindow::SetStartNewPorts(bool on)
{
    m_StartNew->setChecked(on); // the model follows the box
}

void StationWindow::CopyResult()
{
    const auto& tiles = m_Model.Tiles();
    if (m_Selected < tiles.size() && !tiles[m_Selected].m_LastResult.empty())
        QApplication::clipboard()->setText(Q(tiles[m_Selected].m_LastResult));
}

void StationWindow::closeEvent(QCloseEvent* event)
{
    m_Model.Poll();
    if (!ConfirmStop(m_Model.UnitsInTransfer(), true)) {
        event->ignore();
        return;
    }
    m_Model.StopAll();
    event->accept();
}

} // namespace fw::qt
