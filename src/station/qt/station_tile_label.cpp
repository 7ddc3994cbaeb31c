// A label on a compact tile. A compact tile has no room for the label line
// and its field, but a barcode scanner types into it as into a large one:
// the tile's own field opens over its state line with the first character
// and closes once Enter has handed the text over (the large field's way, to
// the same StationWindow::SetLabel) or Escape has dropped it; while the field
// holds text it stays, so nothing typed is lost unseen. The label then shows
// as a mark beside the name (TileView::m_LabelShort), the whole label line in
// the tile's tooltip and accessible name.
#include "station/qt/station_window.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>

namespace fw::qt {

namespace view = qd::station;

QHBoxLayout* StationTile::MakeNameRow()
{
    m_LabelMark = new QLabel(this);
    m_LabelMark->setTextFormat(Qt::PlainText); // a label is outside text: never markup
    m_LabelMark->hide();
    m_LabelField->installEventFilter(this);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    row->addWidget(m_Name, 1);
    row->addWidget(m_LabelMark);
    return row;
}

void StationTile::SetCompactField(bool compact)
{
    if (compact) {
        // Out of the layout: placed over the state line while it is open.
        m_LabelRow->removeWidget(m_LabelField);
        m_LabelField->setVisible(m_LabelField->hasFocus() || !m_LabelField->text().isEmpty());
        PlaceCompactField();
    } else {
        m_LabelField->setMinimumHeight(0);
        m_LabelField->setMaximumHeight(QWIDGETSIZE_MAX);
        m_LabelField->setFixedWidth(90);
        m_LabelRow->addWidget(m_LabelField);
        m_LabelField->show();
    }
}

void StationTile::PlaceCompactField()
{
    if (!m_Compact)
        return;
    const QRect state = m_State->geometry();
    m_LabelField->setFixedSize(std::max(40, state.width() + 4), state.height() + 4);
    m_LabelField->move(state.left() - 2, state.top() - 2);
    m_LabelField->raise();
}

// A scanner's first character: the rest of its text goes to the field.
void StationTile::TypeLabel(const QString& text)
{
    if (m_Compact) {
        PlaceCompactField();
        m_LabelField->show();
    }
    m_LabelField->setFocus();
    m_LabelField->insert(text);
}

bool StationTile::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_LabelField && m_Compact) {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            m_LabelField->clear();
            setFocus(); // the next scan starts on the tile again
            return true;
        }
        if (event->type() == QEvent::FocusOut && m_LabelField->text().isEmpty())
            m_LabelField->hide();
    }
    return QFrame::eventFilter(watched, event);
}

int StationTile::ShowLabelMark(const view::TileView& t, int width)
{
    const QString mark = m_Compact ? QString::fromStdString(t.m_LabelShort) : QString();
    if (mark.isEmpty()) {
        if (!m_MarkFit.m_Text.isEmpty()) { // gone: nothing of it is left to be read
            m_MarkFit = FittedText{};
            m_LabelMark->hide();
            m_LabelMark->clear();
            m_LabelMark->setToolTip(QString());
            m_LabelMark->setAccessibleName(QString());
        }
        return 0;
    }
    m_LabelMark->show();
    // As wide as it is, at most what the name leaves, and half the line
    // whatever the name: the name says which tile it is.
    const QString name = QString::fromStdString(t.m_Lines[view::NAME_LINE]);
    if (mark != m_MarkFit.m_Text || width != m_MarkFit.m_Width || name != m_MarkName) {
        const int gap = 6;
        const int room = std::max(width - m_Name->fontMetrics().horizontalAdvance(name) - gap, width / 2);
        // (A pixel more than its advance: the text's ink may reach past it.)
        m_MarkWidth = std::min(m_LabelMark->fontMetrics().horizontalAdvance(mark) + 2, room);
        m_MarkName = name;
        m_MarkFit = FittedText{mark, width};
        m_LabelMark->setFixedWidth(m_MarkWidth);
        m_LabelMark->setText(m_LabelMark->fontMetrics().elidedText(mark, Qt::ElideRight, m_MarkWidth));
    }
    m_LabelMark->setToolTip(QString::fromStdString(t.m_LabelLine)); // the whole line, as the tile's own tooltip ends
    m_LabelMark->setAccessibleName(mark);
    const QColor window = palette().color(QPalette::Window);
    const QColor colour = t.m_LabelTone == view::Tone::Attention ? ToneColour(t.m_LabelTone, window)
                                                                 : palette().color(QPalette::WindowText);
    if (colour != m_MarkColour) {
        m_MarkColour = colour;
        QPalette p = m_LabelMark->palette();
        p.setColor(QPalette::WindowText, colour);
        m_LabelMark->setPalette(p);
    }
    return m_MarkWidth + 6;
}

} // namespace fw::qt
