#include "framework/qt/focus_ring.h"

#include "framework/qt/highlight_colour.h"

#include <QPainter>
#include <QPen>
#include <QStyleOptionButton>

namespace fw::qt {

void FocusRingButton::paintEvent(QPaintEvent* event)
{
    QPushButton::paintEvent(event);
    QStyleOptionButton option;
    initStyleOption(&option);
    // As the style decides: only a focus the keyboard put there shows.
    if (!(option.state & QStyle::State_HasFocus) || !(option.state & QStyle::State_KeyboardFocusChange))
        return;
    const QPalette& p = palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Styles shade the face from the button colour, lighter at the top.
    const QColor button = p.color(QPalette::Button);
    QPen pen(FocusRingColour(p.color(QPalette::Highlight),
                             {p.color(QPalette::Window), button, button.lighter(130), button.darker(115)}));
    pen.setWidth(1);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // On the button's edge and just inside it, never outside the button.
    for (int i = 0; i < FOCUS_RING_WIDTH; ++i)
        painter.drawRect(rect().adjusted(i, i, -1 - i, -1 - i));
}

} // namespace fw::qt
