#include "framework/qt/qt_widgets.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QScreen>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <qdrawutil.h>

namespace fw::qt {

QString FromAnsi(const std::string& s) { return QString::fromLocal8Bit(s.data(), static_cast<qsizetype>(s.size())); }

// A single ampersand is dropped, even at the end, and a double one becomes one: "Save && E&xit"
// gives "Save & Exit".
QString StripMnemonics(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&'))
                ++i;
            else
                continue;
        }
        out += text[i];
    }
    return out;
}

DialogWindow::DialogWindow(DialogWindowEvents& host, QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), m_Host(host)
{
}

// Qt closes a dialog through reject() in places of its own; the dialog code
// decides instead, as for Esc.
void DialogWindow::reject() { m_Host.CancelKey(); }

void DialogWindow::keyPressEvent(QKeyEvent* event)
{
    // Enter on the number pad carries the keypad modifier; without this mask it would miss the
    // plain-key branch and reach QDialog, which clicks a default button by itself.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (mods == Qt::NoModifier) {
        switch (event->key()) {
        case Qt::Key_Escape:
            m_Host.CancelKey();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            m_Host.EnterKey();
            return;
        default:
            break;
        }
    }
    // Alt+Space opens the system menu, as on Windows.
    if (mods == Qt::AltModifier && event->key() == Qt::Key_Space) {
        m_Host.ShowSystemMenu(mapToGlobal(QPoint(0, 0)));
        return;
    }
    QDialog::keyPressEvent(event);
}

void DialogWindow::closeEvent(QCloseEvent* event) { m_Host.CloseRequested(event); }

void DialogWindow::contextMenuEvent(QContextMenuEvent* event)
{
    m_Host.ShowSystemMenu(event->globalPos());
    event->accept();
}

// The base class goes first. The host sets the focus on the first show only, so showing the window
// again leaves the focus where it was.
void DialogWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    m_Host.ApplyInitialFocus();
}

void DrawEtchedFrame(QPainter& painter, const QRect& frame, const QPalette& palette, const QRect& gap)
{
    if (painter.device()->devicePixelRatio() != 1.0 || frame.width() < 4 || frame.height() < 4) {
        // Scaled pixels, or a frame too small for the lines below: Qt's own
        // frame, clipped to what lies around the gap one rectangle at a time.
        for (const QRect& piece : QRegion(frame).subtracted(QRegion(gap))) {
            painter.save();
            painter.setClipRect(piece);
            qDrawShadeRect(&painter, frame, palette, true, 1, 0);
            painter.restore();
        }
        return;
    }
    // The lines of qDrawShadeRect (sunken, one pixel wide, no middle line)
    // as filled one-pixel rectangles: a painter clipped to anything but a
    // rectangle tests each pixel of a drawn line, which made the frames cost
    // more than the rest of a repaint of the whole dialog.
    const int x1 = frame.left(), y1 = frame.top(), x2 = frame.right(), y2 = frame.bottom();
    const int w = frame.width(), h = frame.height();
    const QRect dark[] = {QRect(x1, y1, w - 1, 1), QRect(x1, y2 - 1, w - 1, 1), QRect(x1, y1, 1, h - 1),
                          QRect(x2 - 1, y1, 1, h - 1)};
    const QRect light[] = {QRect(x1 + 1, y1 + 1, w - 3, 1), QRect(x1 + 1, y1 + 2, 1, h - 4), QRect(x1, y2, w, 1),
                           QRect(x2, y1, 1, h - 1)};
    const auto fill = [&](const QRect& line, const QColor& colour) {
        if (!line.intersects(gap)) {
            painter.fillRect(line, colour);
            return;
        }
        for (const QRect& piece : QRegion(line).subtracted(QRegion(gap)))
            painter.fillRect(piece, colour);
    };
    for (const QRect& line : dark)
        fill(line, palette.dark().color());
    for (const QRect& line : light)
        fill(line, palette.light().color());
}

void GroupFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QFontMetrics fm = fontMetrics();
    const int captionLeft = fm.averageCharWidth();
    const QString caption = title();
    const int captionWidth = caption.isEmpty() ? 0 : fm.horizontalAdvance(StripMnemonics(caption)) + 4;

    // An etched frame, with a gap in its top line where the caption goes.
    // (Styles offset their own group-box frame below the caption.)
    const QRect frame(0, fm.height() / 2, width(), height() - fm.height() / 2);
    const QRect gap = captionWidth > 0 ? QRect(captionLeft - 2, 0, captionWidth, fm.height()) : QRect();
    DrawEtchedFrame(painter, frame, palette(), gap);

    if (!caption.isEmpty()) {
        const QRect textRect(captionLeft, 0, width() - captionLeft, fm.height());
        style()->drawItemText(&painter, textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic, palette(),
                              isEnabled(), caption, QPalette::WindowText);
    }
}

void WideMessageBox::showEvent(QShowEvent* event)
{
    QMessageBox::showEvent(event); // sizes the box, wrapping long lines
    Widen();
}

void WideMessageBox::Widen()
{
    // The label is found by the name Qt gives it internally; if there is none, or it doesn't wrap,
    // the box keeps Qt's size.
    auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    if (!label || !label->wordWrap() || !layout())
        return;
    const QScreen* s = screen();
    // Three quarters of the screen's width, so 1440 of 1920 pixels. Without a screen the limit is
    // 0 and the text stays wrapped.
    const int limit = s ? s->availableGeometry().width() * 3 / 4 : 0;
    label->setWordWrap(false);
    // The layout must be recalculated with wrapping off, so that its minimum width is that of the
    // longest unwrapped line.
    layout()->activate();
    const int width = layout()->totalMinimumSize().width();
    if (width > limit) {
        label->setWordWrap(true); // lines this long wrap on Windows too
        return;
    }
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width)
                                                     : layout()->totalMinimumSize().height();
    // Taken before the resize, so the box grows evenly about its old centre.
    const QPoint center = geometry().center();
    setFixedSize(width, height);
    move(center.x() - width / 2, center.y() - height / 2);
}

ContactBox::ContactBox(QWidget* parent) : QTextBrowser(parent)
{
    // The browser must not follow links itself; the href is only an index, and clicks go out
    // through onLink.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Clicks only, never Tab; and no menu of its own on a right click.
    setFocusPolicy(Qt::ClickFocus);
    setContextMenuPolicy(Qt::PreventContextMenu);
    // Transparent, like the box it stands for.
    QPalette p = palette();
    p.setColor(QPalette::Base, Qt::transparent);
    setPalette(p);
    viewport()->setAutoFillBackground(false);
    document()->setDocumentMargin(1);
}

QString ContactBox::HrefOf(size_t linkIndex) { return QStringLiteral("qdlink:") + QString::number(linkIndex); }

// Text that isn't one of our hrefs, including the empty one found away from links, gives false and
// leaves the output untouched. The prefix is 7 characters long, so "qdlink:12" yields 12.
bool ContactBox::LinkIndexOf(const QString& href, size_t* linkIndex)
{
    if (!href.startsWith(QStringLiteral("qdlink:")))
        return false;
    bool ok = false;
    const qulonglong n = href.mid(7).toULongLong(&ok);
    if (ok)
        *linkIndex = static_cast<size_t>(n);
    return ok;
}

// A message of 0 means nothing is reported, which is how the double-click handler leaves out the
// right and middle buttons.
void ContactBox::Report(QMouseEvent* event, UINT leftMessage, UINT rightMessage, UINT middleMessage)
{
    size_t index = 0;
    if (!onLink || !LinkIndexOf(anchorAt(event->position().toPoint()), &index))
        return;
    UINT message = 0;
    switch (event->button()) {
    case Qt::LeftButton: message = leftMessage; break;
    case Qt::RightButton: message = rightMessage; break;
    case Qt::MiddleButton: message = middleMessage; break;
    default: break; // other buttons have no message of their own
    }
    if (message != 0)
        onLink(message, index);
}

void ContactBox::mousePressEvent(QMouseEvent* event)
{
    // Qt updates the selection first, before onLink can run other code.
    QTextBrowser::mousePressEvent(event);
    Report(event, WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN);
}

void ContactBox::mouseReleaseEvent(QMouseEvent* event)
{
    QTextBrowser::mouseReleaseEvent(event);
    Report(event, WM_LBUTTONUP, WM_RBUTTONUP, WM_MBUTTONUP);
}

void ContactBox::mouseDoubleClickEvent(QMouseEvent* event)
{
    QTextBrowser::mouseDoubleClickEvent(event);
    Report(event, WM_LBUTTONDBLCLK, 0, 0);
}

void ContactBox::mouseMoveEvent(QMouseEvent* event)
{
    QTextBrowser::mouseMoveEvent(event);
    // A move event names no button, so Report would find no message for it; the link is looked up
    // here instead.
    size_t index = 0;
    if (onLink && LinkIndexOf(anchorAt(event->position().toPoint()), &index))
        onLink(WM_MOUSEMOVE, index);
}

void ContactBox::focusInEvent(QFocusEvent* event)
{
    QTextBrowser::focusInEvent(event);
    if (onFocus)
        onFocus();
}

} // namespace fw::qt
