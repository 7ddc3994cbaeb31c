#include "framework/qt/qt_host.h"

#include "framework/qt/highlight_colour.h"
#include "framework/qt/link_text.h"
#include "framework/qt/qt_widgets.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTextCursor>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <stdexcept>

namespace fw::qt {

namespace {

// The dialogs' texts are 8-bit strings in the system's code page.
QString FromAnsi(const std::string& s) { return QString::fromLocal8Bit(s.data(), static_cast<qsizetype>(s.size())); }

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

// ---------------------------------------------------------------- QtBackend

QtBackend::QtBackend()
{
    // The program ends when the main dialog's DoModal returns, not when its
    // last window closes (that would also end the loop of a box still open).
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

int QtBackend::RunModal(CDialog& dialog)
{
    QtHost host(dialog, *this);
    host.Create();
    return host.RunModalLoop();
}

QFont QtBackend::DialogFont(const DialogTemplate& tpl)
{
    QFont f;
    // "MS Shell Dlg" stands for the system's dialog face; these look alike.
    QStringList families;
    if (QString::fromStdString(tpl.fontName).startsWith(QStringLiteral("MS Shell Dlg")))
        families = {QStringLiteral("Tahoma"), QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Liberation Sans"),
                    QStringLiteral("Arial")};
    else
        families = {QString::fromStdString(tpl.fontName)};
    f.setFamilies(families);
    f.setStyleHint(QFont::SansSerif);
    f.setPointSize(tpl.pointSize > 0 ? tpl.pointSize : 8);
    return f;
}

QFont QtBackend::HighlightFont()
{
    QFont f;
    f.setFamilies({QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
    f.setStyleHint(QFont::SansSerif);
    f.setPointSize(9);
    f.setWeight(QFont::Bold);
    return f;
}

BaseUnits QtBackend::UnitsOf(const QFont& font)
{
    const QFontMetrics fm(font);
    const int alphabet = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return BaseUnits{AverageCharWidth(alphabet), fm.height()};
}

// ---------------------------------------------------------------- QtHost

QtHost::QtHost(CDialog& dialog, QtBackend& backend, QtHost* owner)
    : m_Dialog(dialog), m_Backend(backend), m_Owner(owner)
{
}

QtHost::~QtHost()
{
    if (!m_Destroyed && m_Dialog.Host() == this)
        Destroy();
    if (m_Dialog.Host() == this)
        m_Dialog.Attach(nullptr);
    while (m_WaitCursor > 0)
        EndWaitCursor();
    m_Timers.clear();
    m_Controls.clear();
    m_Groups.clear();
    delete m_Window.data();
}

QDialog* QtHost::Window() const { return m_Window.data(); }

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

bool QtHost::Create()
{
    const DialogTemplate& tpl = m_Dialog.Template();
    QWidget* parent = m_Owner ? m_Owner->Window() : nullptr;

    Qt::WindowFlags flags = Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                            Qt::WindowCloseButtonHint;
    // A top-level dialog with its own task-bar button is an ordinary window.
    flags |= (tpl.appWindow && !parent) ? Qt::Window : Qt::Dialog;
    if (tpl.minimizeBox)
        flags |= Qt::WindowMinimizeButtonHint;
    m_Window = new DialogWindow(*this, parent, flags);

    m_DialogFont = QtBackend::DialogFont(tpl);
    m_Units = QtBackend::UnitsOf(m_DialogFont);
    m_Window->setFont(m_DialogFont);
    m_Window->setWindowTitle(FromAnsi(tpl.caption));
    m_Window->setFixedSize(DluToPixelsX(tpl.cx, m_Units), DluToPixelsY(tpl.cy, m_Units));

    m_SystemMenu.clear();
    if (tpl.minimizeBox)
        m_SystemMenu.push_back({SC_MINIMIZE, "Minimize", true});
    m_SystemMenu.push_back({SC_CLOSE, "Close", true});

    m_Controls.reserve(tpl.controls.size());
    QButtonGroup* radioGroup = nullptr;
    for (const ControlTemplate& c : tpl.controls)
        CreateControl(c, radioGroup);

    m_Dialog.Attach(this);
    m_FocusOnShow = m_Dialog.OnInitDialog();
    RefreshStyles();
    return m_FocusOnShow;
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
        auto* b = new QPushButton(m_Window);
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

// ---------------------------------------------------------------- messages

LRESULT QtHost::Send(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (m_Destroyed)
        return 0;
    const std::optional<LRESULT> r = m_Dialog.WindowProc(message, wParam, lParam);
    if (!r)
        DefaultProcessing(message, wParam, lParam);
    if (m_Ended && !m_Destroyed)
        Destroy();
    if (!m_Destroyed)
        RefreshStyles();
    return r.value_or(0);
}

void QtHost::DefaultProcessing(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == SC_CLOSE)
            CloseCommand();
        else if ((wParam & 0xFFF0) == SC_MINIMIZE && m_Window)
            m_Window->showMinimized();
        break;
    case WM_PAINT:
        // What has changed is drawn now, even inside a long handler.
        if (m_Window && m_Window->isVisible())
            m_Window->repaint();
        break;
    default:
        break;
    }
}

// Closing a dialog is its Cancel command, refused while Cancel is disabled.
void QtHost::CloseCommand()
{
    const Control* cancel = Find(IDCANCEL);
    if (cancel && cancel->widget && !cancel->widget->isEnabled()) {
        QApplication::beep();
        return;
    }
    Send(WM_COMMAND, MakeWParam(IDCANCEL, BN_CLICKED), 0);
}

void QtHost::Dispatch(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!m_Destroyed)
        Send(message, wParam, lParam);
}

void QtHost::Command(int id, UINT code) { Dispatch(WM_COMMAND, MakeWParam(static_cast<unsigned>(id), code), 0); }

void QtHost::LinkEvent(int id, UINT mouseMessage, size_t linkIndex)
{
    const Control* c = Find(id);
    const auto spans = m_Links.find(id);
    if (!c || spans == m_Links.end() || linkIndex >= spans->second.size())
        return;
    const auto [start, end] = spans->second[linkIndex];
    LinkNotify n;
    n.controlId = id;
    n.code = EN_LINK;
    n.mouseMessage = mouseMessage;
    n.rangeMin = static_cast<long>(start);
    n.rangeMax = static_cast<long>(end);
    n.text = c->text.substr(start, end - start);
    Dispatch(WM_NOTIFY, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(&n));
}

void QtHost::Destroy()
{
    m_Destroyed = true;
    m_Dialog.WindowProc(WM_DESTROY, 0, 0);
    // The window's timers and queued messages go with it.
    for (auto& [id, timer] : m_Timers) {
        // Possibly inside this timer's own tick: it goes once the tick is over.
        timer->stop();
        timer->deleteLater();
    }
    m_Timers.clear();
    m_ManualTimers.clear();
    m_Queue.clear();
}

bool QtHost::DispatchOnePosted()
{
    if (m_Destroyed || m_Queue.empty())
        return false;
    const Posted m = m_Queue.front();
    m_Queue.pop_front();
    if (beforeDispatch)
        beforeDispatch(m.message);
    Dispatch(m.message, m.wParam, m.lParam);
    return true;
}

bool QtHost::PostMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (m_Destroyed || !m_Window)
        return false;
    m_Queue.push_back({message, wParam, lParam});
    // One queued call per message; each takes the oldest, so the order holds
    // even when PumpMessage has already taken some of them.
    QMetaObject::invokeMethod(m_Window.data(), [this] { DispatchOnePosted(); }, Qt::QueuedConnection);
    return true;
}

bool QtHost::AnyRealTimer() const { return !m_Timers.empty(); }

void QtHost::PumpMessage()
{
    if (DispatchOnePosted())
        return;
    // Waiting is safe only while a timer is sure to wake the loop.
    QCoreApplication::processEvents(AnyRealTimer() ? QEventLoop::WaitForMoreEvents : QEventLoop::AllEvents);
}

UINT_PTR QtHost::SetTimer(UINT_PTR id, UINT elapseMs)
{
    if (m_Destroyed || !m_Window)
        return 0;
    if (m_Backend.manualTimers) {
        m_ManualTimers[id] = elapseMs;
        return id;
    }
    QTimer*& timer = m_Timers[id];
    if (!timer) {
        timer = new QTimer(m_Window.data());
        timer->setTimerType(Qt::CoarseTimer);
        QObject::connect(timer, &QTimer::timeout, m_Window.data(), [this, id] { Dispatch(WM_TIMER, id, 0); });
    }
    timer->start(static_cast<int>(elapseMs));
    return id;
}

bool QtHost::KillTimer(UINT_PTR id)
{
    if (m_ManualTimers.erase(id))
        return true;
    auto it = m_Timers.find(id);
    if (it == m_Timers.end())
        return false;
    it->second->stop();
    it->second->deleteLater();
    m_Timers.erase(it);
    return true;
}

bool QtHost::TimerActive(UINT_PTR id) const { return m_Timers.count(id) != 0 || m_ManualTimers.count(id) != 0; }

bool QtHost::FireTimer(UINT_PTR id)
{
    if (!m_ManualTimers.count(id))
        return false;
    Dispatch(WM_TIMER, id, 0);
    return true;
}

// ---------------------------------------------------------------- modal loop

int QtHost::RunModalLoop()
{
    if (!m_Ended && m_Window) {
        QTimer::singleShot(0, m_Window.data(), [this] {
            if (m_Backend.onOpen && !m_Ended)
                m_Backend.onOpen(*this);
        });
        m_Window->exec();
    }
    if (!m_Destroyed)
        Destroy();
    return m_Result;
}

void QtHost::EndDialog(int result)
{
    m_Ended = true;
    m_Result = result;
    if (m_Window)
        m_Window->done(result);
}

int QtHost::RunModalChild(CDialog& child)
{
    QtHost host(child, m_Backend, this);
    host.Create();
    return host.RunModalLoop();
}

void QtHost::ApplyInitialFocus()
{
    if (m_Shown)
        return;
    m_Shown = true;
    // A dialog that opens takes the keyboard, as a modal dialog does on Windows.
    m_Window->activateWindow();
    if (!m_FocusOnShow)
        return;
    // The first tab stop of the template that can take the focus.
    for (Control& c : m_Controls)
        if ((c.tpl->style & STYLE_TABSTOP) && c.widget && c.widget->isEnabled() && c.widget->isVisibleTo(m_Window)) {
            c.widget->setFocus(Qt::TabFocusReason);
            return;
        }
}

void QtHost::CancelKey() { CloseCommand(); }

void QtHost::EnterKey()
{
    // On a push button Enter clicks it; elsewhere it is the default command.
    QWidget* focus = m_Window ? m_Window->focusWidget() : nullptr;
    for (Control& c : m_Controls) {
        const ControlKind kind = c.tpl->kind;
        if ((kind == ControlKind::PushButton || kind == ControlKind::DefPushButton) && c.widget &&
            c.widget == focus) {
            if (c.widget->isEnabled())
                static_cast<QPushButton*>(c.widget.data())->click();
            return;
        }
    }
    int defaultId = IDOK;
    for (const Control& c : m_Controls)
        if (c.tpl->kind == ControlKind::DefPushButton) {
            defaultId = c.tpl->id;
            break;
        }
    const Control* def = Find(defaultId);
    if (def && def->widget && !def->widget->isEnabled()) {
        QApplication::beep();
        return;
    }
    Command(defaultId, BN_CLICKED);
}

void QtHost::CloseRequested(QCloseEvent* event)
{
    // The dialog decides through its Close command; the window stays until
    // it ends itself.
    event->ignore();
    if (!m_Ended && !m_Destroyed)
        SystemCommand(SC_CLOSE);
}

// ---------------------------------------------------------------- system menu

void QtHost::SystemCommand(UINT commandId)
{
    for (const SystemMenuEntry& e : m_SystemMenu)
        if (e.id == commandId && !e.enabled)
            return; // grayed entries do nothing
    Dispatch(WM_SYSCOMMAND, commandId, 0);
}

bool QtHost::SystemMenuEnabled(UINT commandId) const
{
    for (const SystemMenuEntry& e : m_SystemMenu)
        if (e.id == commandId)
            return e.enabled;
    return false;
}

void QtHost::AppendSystemMenuSeparator() { m_SystemMenu.push_back({0, "", true}); }

void QtHost::AppendSystemMenuItem(UINT commandId, const std::string& text)
{
    m_SystemMenu.push_back({commandId, text, true});
}

void QtHost::EnableSystemMenuItem(UINT commandId, bool enable)
{
    for (SystemMenuEntry& e : m_SystemMenu)
        if (e.id == commandId)
            e.enabled = enable;
}

std::unique_ptr<QMenu> QtHost::BuildSystemMenu()
{
    auto menu = std::make_unique<QMenu>(m_Window.data());
    for (const SystemMenuEntry& e : m_SystemMenu) {
        if (e.id == 0) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(FromAnsi(e.text));
        action->setEnabled(e.enabled);
        const UINT id = e.id;
        QObject::connect(action, &QAction::triggered, m_Window.data(), [this, id] { SystemCommand(id); });
    }
    return menu;
}

void QtHost::ShowSystemMenu(const QPoint& globalPos)
{
    if (m_Ended || m_Destroyed)
        return;
    std::unique_ptr<QMenu> menu = BuildSystemMenu();
    menu->exec(globalPos);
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

void QtHost::Invalidate(bool erase)
{
    if (m_Window)
        m_Window->update();
}

void QtHost::UpdateWindow()
{
    if (m_Window && m_Window->isVisible())
        m_Window->repaint();
}

// ---------------------------------------------------------------- boxes, cursor, desktop

int QtHost::MessageBox(const std::string& text, const std::string& caption, UINT type)
{
    WideMessageBox box(m_Window.data());
    // The dialog's own face, not the desktop's, so box and window match.
    box.setFont(m_DialogFont);
    box.setWindowTitle(FromAnsi(caption));
    box.setTextFormat(Qt::PlainText);
    box.setText(FromAnsi(text));
    switch (type & MB_ICONMASK) {
    case MB_ICONHAND: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONEXCLAMATION: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONASTERISK: box.setIcon(QMessageBox::Information); break;
    default: box.setIcon(QMessageBox::NoIcon); break;
    }
    struct Choice {
        QMessageBox::StandardButton button;
        int answer;
    };
    std::vector<Choice> choices;
    switch (type & MB_TYPEMASK) {
    case 1: choices = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}}; break;
    case 2: choices = {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}}; break;
    case 3: choices = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}}; break;
    case 4: choices = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}}; break;
    case 5: choices = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}}; break;
    default: choices = {{QMessageBox::Ok, IDOK}}; break;
    }
    QMessageBox::StandardButtons buttons;
    for (const Choice& c : choices)
        buttons |= c.button;
    box.setStandardButtons(buttons);
    box.setDefaultButton(choices.front().button);

    // The box shows the arrow even inside a handler that runs under the hourglass.
    const bool waiting = QApplication::overrideCursor() != nullptr;
    if (waiting)
        QApplication::setOverrideCursor(Qt::ArrowCursor);
    box.exec();
    if (waiting)
        QApplication::restoreOverrideCursor();

    const QMessageBox::StandardButton clicked = box.standardButton(box.clickedButton());
    for (const Choice& c : choices)
        if (c.button == clicked)
            return c.answer;
    // Closed without a button: Cancel where there is one, else the only answer.
    for (const Choice& c : choices)
        if (c.answer == IDCANCEL)
            return IDCANCEL;
    return choices.size() == 1 ? choices.front().answer : IDCANCEL;
}

void QtHost::BeginWaitCursor()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ++m_WaitCursor;
}

void QtHost::EndWaitCursor()
{
    if (m_WaitCursor == 0)
        return;
    --m_WaitCursor;
    QApplication::restoreOverrideCursor();
}

void QtHost::OpenExternal(const std::string& target)
{
    // The desktop's handler for the scheme (mail program, web browser); a
    // link nothing is registered for does nothing, without a message.
    QDesktopServices::openUrl(QUrl(FromAnsi(target), QUrl::TolerantMode));
}

} // namespace fw::qt
