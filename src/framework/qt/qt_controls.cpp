// The controls of a Qt dialog and its window: built from the template in
// dialog units, texts shown as Windows shows them, the highlighted style the
// dialog asks for, and the window's place and size.
#include "framework/qt/qt_host.h"

#include "framework/qt/highlight_colour.h"
#include "framework/qt/link_text.h"
#include "framework/qt/qt_widgets.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBackingStore>
#include <QButtonGroup>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTextCursor>
#include <QWindow>

#include <algorithm>
#include <stdexcept>

namespace fw::qt {

namespace {

// Windows draws the icon of an icon control at the system's icon size.
constexpr int ICON_SIZE = 32;
// Pixels kept free between a widened radio button and the control after it.
constexpr int NEIGHBOUR_GAP = 4;

QIcon AppIcon()
{
    const QIcon own(QStringLiteral(":/qd/app-icon.png"));
    return own.isNull() ? QApplication::windowIcon() : own;
}

// Buttons and group boxes take '&' as a mnemonic in Qt as on Windows; with
// the no-prefix style it must show as itself.
QString EscapeMnemonics(const QString& s)
{
    QString out = s;
    out.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return out;
}

QRect ToQRect(const PixelRect& r) { return QRect(r.x, r.y, r.width, r.height); }

} // namespace

QtHost::Control* QtHost::Find(int id)
{
    auto it = m_ById.find(id);
    return it == m_ById.end() ? nullptr : &m_Controls[it->second];
}

const QtHost::Control* QtHost::Find(int id) const
{
    auto it = m_ById.find(id);
    return it == m_ById.end() ? nullptr : &m_Controls[it->second];
}

QtHost::Control& QtHost::Require(int id)
{
    Control* c = Find(id);
    if (!c)
        throw std::out_of_range("dialog " + std::to_string(m_Dialog.Template().id) + " has no control " +
                                std::to_string(id));
    return *c;
}

QWidget* QtHost::Widget(int id) const
{
    const Control* c = Find(id);
    return c ? c->widget.data() : nullptr;
}

void QtHost::CreateControl(const ControlTemplate& c, QButtonGroup*& radioGroup)
{
    // A group runs from a control with the group style up to the next one.
    if (c.style & STYLE_GROUP)
        radioGroup = nullptr;

    Control ctl;
    ctl.tpl = &c;
    ctl.text = c.text;
    QWidget* w = nullptr;
    const int id = c.id;
    switch (c.kind) {
    case ControlKind::PushButton:
    case ControlKind::DefPushButton: {
        auto* b = new FocusRingButton(m_Window);
        // Enter is the dialog's business (see EnterKey), not Qt's default button.
        b->setAutoDefault(false);
        b->setDefault(c.kind == ControlKind::DefPushButton);
        b->setFocusPolicy((c.style & STYLE_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
        QObject::connect(b, &QPushButton::clicked, m_Window.data(), [this, id] { Command(id, BN_CLICKED); });
        w = b;
        break;
    }
    case ControlKind::AutoRadioButton: {
        auto* r = new QRadioButton(m_Window);
        r->setAutoExclusive(false);
        if (!radioGroup) {
            m_Groups.push_back(std::make_unique<QButtonGroup>());
            radioGroup = m_Groups.back().get();
            radioGroup->setExclusive(true);
        }
        radioGroup->addButton(r);
        ctl.group = radioGroup;
        r->setFocusPolicy(Qt::StrongFocus);
        QObject::connect(r, &QRadioButton::clicked, m_Window.data(), [this, id] { Command(id, BN_CLICKED); });
        w = r;
        break;
    }
    case ControlKind::GroupBox: {
        auto* g = new GroupFrame(m_Window);
        g->setFocusPolicy(Qt::NoFocus);
        w = g;
        break;
    }
    case ControlKind::Static: {
        auto* l = new QLabel(m_Window);
        l->setTextFormat(Qt::PlainText);
        l->setAlignment(((c.style & STYLE_CENTER) ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop);
        l->setWordWrap(!(c.style & STYLE_LEFTNOWORDWRAP));
        l->setFocusPolicy(Qt::NoFocus);
        w = l;
        break;
    }
    case ControlKind::Icon: {
        auto* l = new QLabel(m_Window);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        l->setPixmap(AppIcon().pixmap(ICON_SIZE, ICON_SIZE));
        w = l;
        break;
    }
    case ControlKind::RichEdit: {
        auto* box = new ContactBox(m_Window);
        box->document()->setDefaultFont(m_DialogFont);
        box->onLink = [this, id](UINT mouseMessage, size_t index) { LinkEvent(id, mouseMessage, index); };
        box->onFocus = [this, id] { Command(id, EN_SETFOCUS); };
        w = box;
        break;
    }
    }
    w->setGeometry(ToQRect(DluRectToPixels(c.x, c.y, c.cx, c.cy, m_Units)));
    ctl.widget = w;
    m_Controls.push_back(ctl);
    // Controls without an id of their own (-1) cannot be addressed.
    if (id != -1 && !m_ById.count(id))
        m_ById[id] = m_Controls.size() - 1;
    ShowText(m_Controls.back());
}

int QtHost::RoomToTheRight(const ControlTemplate& self, const QRect& rect) const
{
    int limit = m_Window ? m_Window->width() : rect.right();
    for (const ControlTemplate& other : m_Dialog.Template().controls) {
        if (&other == &self)
            continue;
        const QRect r = ToQRect(DluRectToPixels(other.x, other.y, other.cx, other.cy, m_Units));
        // A group box around the button ends its room at the frame.
        if (other.kind == ControlKind::GroupBox) {
            if (r.contains(rect.topLeft()))
                limit = std::min(limit, r.right() - NEIGHBOUR_GAP);
            continue;
        }
        if (r.left() > rect.left() && r.top() < rect.bottom() && r.bottom() > rect.top())
            limit = std::min(limit, r.left() - NEIGHBOUR_GAP);
    }
    return limit - rect.left();
}

void QtHost::UpdateRadioTabStops()
{
    // As in a Windows dialog, a group of radio buttons is one tab stop: its
    // checked button, or its first enabled one while none is checked. The
    // arrow keys move within the group.
    for (const auto& group : m_Groups) {
        QAbstractButton* stop = group->checkedButton();
        if (!stop || !stop->isEnabled()) {
            stop = nullptr;
            for (QAbstractButton* b : group->buttons())
                if (b->isEnabled()) {
                    stop = b;
                    break;
                }
        }
        for (QAbstractButton* b : group->buttons())
            b->setFocusPolicy(b == stop ? Qt::StrongFocus : Qt::ClickFocus);
    }
}

void QtHost::ShowText(Control& c)
{
    const QString text = FromAnsi(c.text);
    const bool noPrefix = (c.tpl->style & STYLE_NOPREFIX) != 0;
    switch (c.tpl->kind) {
    case ControlKind::PushButton:
    case ControlKind::DefPushButton:
        static_cast<QPushButton*>(c.widget.data())->setText(noPrefix ? EscapeMnemonics(text) : text);
        break;
    case ControlKind::AutoRadioButton: {
        auto* r = static_cast<QRadioButton*>(c.widget.data());
        // Linux names its ports by device ("ttyUSB0", a by-id link), longer
        // than "COM1": the button grows to the right up to the next control,
        // and a label that still does not fit is shortened in the middle, its
        // whole text in the tooltip. The button never covers its neighbour.
        const QRect base = ToQRect(DluRectToPixels(c.tpl->x, c.tpl->y, c.tpl->cx, c.tpl->cy, m_Units));
        const int room = std::max(base.width(), RoomToTheRight(*c.tpl, base));
        r->setText(noPrefix ? EscapeMnemonics(text) : text);
        const int indicator = r->sizeHint().width() - r->fontMetrics().horizontalAdvance(r->text());
        QString shown = text;
        if (r->sizeHint().width() > room)
            shown = r->fontMetrics().elidedText(text, Qt::ElideMiddle, std::max(0, room - indicator));
        r->setText(noPrefix ? EscapeMnemonics(shown) : shown);
        r->setGeometry(base.x(), base.y(), std::min(room, std::max(base.width(), r->sizeHint().width())), base.height());
        std::string tip = m_Backend.toolTipOf ? m_Backend.toolTipOf(m_Dialog.Template().id, c.tpl->id) : std::string();
        if (tip.empty() && shown != text)
            tip = c.text;
        r->setToolTip(FromAnsi(tip));
        break;
    }
    case ControlKind::GroupBox:
        static_cast<QGroupBox*>(c.widget.data())->setTitle(noPrefix ? EscapeMnemonics(text) : text);
        break;
    case ControlKind::Static:
        // A static without the no-prefix style takes '&' as a mnemonic mark,
        // which a plain label does not underline.
        static_cast<QLabel*>(c.widget.data())->setText(noPrefix ? text : StripMnemonics(text));
        break;
    case ControlKind::Icon:
        break;
    case ControlKind::RichEdit:
        RenderRichText(c);
        break;
    }
}

void QtHost::RenderRichText(Control& c)
{
    auto* box = static_cast<ContactBox*>(c.widget.data());
    box->setPlainText(FromAnsi(c.text));
    auto& spans = m_Links[c.tpl->id];
    spans.clear();
    const QColor linkColor = box->palette().color(QPalette::Link);
    size_t index = 0;
    for (const LinkSpan& link : FindLinks(c.text)) {
        spans.push_back({link.start, link.end});
        // Positions in the document count characters, not bytes.
        const int from = static_cast<int>(FromAnsi(c.text.substr(0, link.start)).size());
        const int to = static_cast<int>(FromAnsi(c.text.substr(0, link.end)).size());
        QTextCursor cursor(box->document());
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        QTextCharFormat format;
        format.setAnchor(true);
        format.setAnchorHref(ContactBox::HrefOf(index++));
        format.setForeground(linkColor);
        format.setFontUnderline(true);
        cursor.mergeCharFormat(format);
    }
}

void QtHost::ApplyStyle(Control& c)
{
    const ControlKind kind = c.tpl->kind;
    // The controls Windows asks the dialog to colour as statics.
    if (kind != ControlKind::Static && kind != ControlKind::GroupBox && kind != ControlKind::AutoRadioButton)
        return;
    const bool highlighted = m_Dialog.OnCtlColor(c.tpl->id).highlighted;
    if (highlighted == c.highlighted || !c.widget)
        return;
    c.highlighted = highlighted;
    if (highlighted) {
        c.widget->setFont(QtBackend::HighlightFont());
        QPalette p = c.widget->palette();
        p.setColor(QPalette::WindowText, HighlightColour());
        c.widget->setPalette(p);
    } else {
        c.widget->setFont(m_DialogFont);
        c.widget->setPalette(QPalette());
    }
}

void QtHost::RefreshStyles()
{
    for (Control& c : m_Controls)
        ApplyStyle(c);
    UpdateRadioTabStops();
}

bool QtHost::Highlighted(int id) const
{
    const Control* c = Find(id);
    if (!c || !c->widget)
        return false;
    return c->widget->font().bold() && c->widget->palette().color(QPalette::WindowText) == HighlightColour();
}

QColor QtHost::HighlightColour() const
{
    return ReadableHighlight(m_Window ? m_Window->palette().color(QPalette::Window) : QColor(255, 255, 255));
}

// ---------------------------------------------------------------- controls

void QtHost::SetItemText(int id, const std::string& text)
{
    Control& c = Require(id);
    c.text = text;
    ShowText(c);
    ApplyStyle(c);
}

std::string QtHost::GetItemText(int id) { return Require(id).text; }

void QtHost::EnableItem(int id, bool enable)
{
    Control& c = Require(id);
    if (c.widget)
        c.widget->setEnabled(enable);
}

bool QtHost::IsItemEnabled(int id)
{
    Control& c = Require(id);
    return c.widget && c.widget->isEnabled();
}

void QtHost::SetCheck(int id, bool checked)
{
    Control& c = Require(id);
    auto* button = qobject_cast<QAbstractButton*>(c.widget.data());
    if (!button)
        return;
    // Setting one button leaves the others of its group alone, as on Windows;
    // only a click checks one and clears the rest.
    if (c.group)
        c.group->setExclusive(false);
    button->setChecked(checked);
    if (c.group)
        c.group->setExclusive(true);
}

bool QtHost::GetCheck(int id)
{
    auto* button = qobject_cast<QAbstractButton*>(Require(id).widget.data());
    return button && button->isChecked();
}

void QtHost::SetFocusItem(int id)
{
    Control& c = Require(id);
    if (c.widget)
        c.widget->setFocus(Qt::OtherFocusReason);
}

void QtHost::SetRichText(int id, const std::string& text)
{
    Control& c = Require(id);
    c.text += text;
    ShowText(c);
}

void QtHost::RefreshItemStyle(int id)
{
    if (Control* c = Find(id))
        ApplyStyle(*c);
}

// ---------------------------------------------------------------- window

void QtHost::SetCaption(const std::string& text)
{
    if (m_Window)
        m_Window->setWindowTitle(FromAnsi(text));
}

Rect QtHost::GetWindowRect()
{
    if (!m_Window)
        return {};
    const QRect r = m_Window->frameGeometry();
    return Rect{r.x(), r.y(), r.x() + r.width(), r.y() + r.height()};
}

void QtHost::MoveWindow(int x, int y, int cx, int cy, bool repaint)
{
    if (!m_Window)
        return;
    // The sizes include the frame, as the window rectangle does.
    const QRect frame = m_Window->frameGeometry();
    const QSize client(cx - (frame.width() - m_Window->width()), cy - (frame.height() - m_Window->height()));
    if (client != m_Window->size() && client.isValid())
        m_Window->setFixedSize(client);
    m_Window->move(x, y);
    if (repaint)
        m_Window->update();
}

Size QtHost::PrimaryScreenSize()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    const QRect r = screen->geometry();
    return Size{r.width(), r.height()};
}

void QtHost::SetBigIcon()
{
    if (m_Window)
        m_Window->setWindowIcon(AppIcon());
}

bool QtHost::IsIconic() { return m_Window && m_Window->isMinimized(); }

void QtHost::Invalidate(bool)
{
    // The backing store keeps every control's pixels as last painted, and
    // whatever changed since is painted by the next paint anyway: what a
    // repaint of the whole client area adds here is putting all of it on
    // the screen again (a window uncovered while a long handler holds the
    // event loop shows whole again at the next paint, as on Windows).
    // Drawing every control anew would give the same pixels; in the
    // transfer, every fourth page, it cost more than everything else.
    if (!m_Window || m_WholeWindowDue)
        return;
    m_WholeWindowDue = true;
    // Outside a long handler the event loop's next turn paints it, as
    // Windows paints an invalid window once its queue is empty.
    QMetaObject::invokeMethod(m_Window.data(), [this] { PaintPending(); }, Qt::QueuedConnection);
}

void QtHost::UpdateWindow() { PaintPending(); }

void QtHost::PaintPending()
{
    if (!m_Window || !m_Window->isVisible())
        return;
    // Qt collects what needs painting (the controls whose look changed) and
    // posts one update request to the window; handled now, it paints and
    // shows just that, as UpdateWindow paints only the update region on
    // Windows.
    QCoreApplication::sendPostedEvents(m_Window.data(), QEvent::UpdateRequest);
    if (!m_WholeWindowDue)
        return;
    m_WholeWindowDue = false;
    QWindow* const handle = m_Window->windowHandle();
    QBackingStore* const store = m_Window->backingStore();
    if (!handle || !store || !handle->isExposed())
        return;
    store->flush(QRegion(m_Window->rect()), handle);
    ++m_WholeWindowShown;
}

} // namespace fw::qt
