// The Qt backend's window and its messages: the modal loop, posted messages
// and timers on Qt's event loop, the keys and the window's Close button. The
// rules (what closes a dialog and when, the end of a dialog) are
// DialogManager's; the controls, the system menu and the message boxes have
// files of their own.
#include "framework/qt/qt_host.h"

#include "framework/qt/link_text.h"
#include "framework/qt/qt_widgets.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QTimer>

namespace fw::qt {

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
    : m_Dialog(dialog), m_Backend(backend), m_Owner(owner), m_Manager(dialog, *this, qd::SystemClock())
{
}

QtHost::~QtHost()
{
    if (m_Dialog.Host() == this)
        m_Manager.Destroy();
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

    std::vector<SystemMenuEntry> menu;
    if (tpl.minimizeBox)
        menu.push_back({SC_MINIMIZE, "Minimize", true});
    menu.push_back({SC_CLOSE, "Close", true});
    m_Manager.ResetSystemMenu(std::move(menu));

    m_Controls.reserve(tpl.controls.size());
    QButtonGroup* radioGroup = nullptr;
    for (const ControlTemplate& c : tpl.controls)
        CreateControl(c, radioGroup);

    m_Dialog.Attach(this);
    m_FocusOnShow = m_Dialog.OnInitDialog();
    RefreshStyles();
    return m_FocusOnShow;
}

// ---------------------------------------------------------------- messages

LRESULT QtHost::Send(UINT message, WPARAM wParam, LPARAM lParam) { return m_Manager.Send(message, wParam, lParam); }

void QtHost::Command(int id, UINT code) { m_Manager.Command(id, code); }

void QtHost::DefaultProcessing(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SYSCOMMAND:
        if (IsSystemCommand(wParam, SC_MINIMIZE) && m_Window)
            m_Window->showMinimized();
        break;
    case WM_PAINT:
        // What has changed is drawn now, even inside a long handler; the
        // rest of the window is left as it is, as Windows paints only the
        // update region.
        PaintPending();
        break;
    default:
        break;
    }
}

void QtHost::AfterMessage() { RefreshStyles(); }

void QtHost::Refused(Refusal why, UINT id)
{
    // A grayed menu entry does nothing; a refused key beeps, as on Windows.
    if (why != Refusal::Grayed)
        QApplication::beep();
}

void QtHost::DialogEnded(int result)
{
    if (m_Window)
        m_Window->done(result);
}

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
    Send(WM_NOTIFY, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(&n));
}

bool QtHost::DispatchOnePosted()
{
    PostedMessage m;
    if (!m_Manager.TakePosted(&m))
        return false;
    if (beforeDispatch)
        beforeDispatch(m.message);
    Send(m.message, m.wParam, m.lParam);
    return true;
}

bool QtHost::PostMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!m_Window || !m_Manager.Post(message, wParam, lParam))
        return false;
    // One queued call per message; each takes the oldest, so the order holds
    // even when PumpMessage has already taken some of them.
    QMetaObject::invokeMethod(m_Window.data(), [this] { DispatchOnePosted(); }, Qt::QueuedConnection);
    return true;
}

void QtHost::PumpMessage()
{
    if (DispatchOnePosted())
        return;
    // Waiting is safe only while a timer is sure to wake the loop.
    QCoreApplication::processEvents(!m_Timers.empty() ? QEventLoop::WaitForMoreEvents : QEventLoop::AllEvents);
}

UINT_PTR QtHost::SetTimer(UINT_PTR id, UINT elapseMs) { return m_Manager.SetTimer(id, elapseMs); }

bool QtHost::KillTimer(UINT_PTR id) { return m_Manager.KillTimer(id); }

bool QtHost::ArmTimer(UINT_PTR id, UINT elapseMs)
{
    if (!m_Window)
        return false;
    if (m_Backend.manualTimers)
        return true;
    QTimer*& timer = m_Timers[id];
    if (!timer) {
        timer = new QTimer(m_Window.data());
        timer->setTimerType(Qt::CoarseTimer);
        QObject::connect(timer, &QTimer::timeout, m_Window.data(), [this, id] { m_Manager.TimerTick(id); });
    }
    timer->start(static_cast<int>(elapseMs));
    return true;
}

void QtHost::DisarmTimer(UINT_PTR id)
{
    auto it = m_Timers.find(id);
    if (it == m_Timers.end())
        return;
    // Possibly inside this timer's own tick: it goes once the tick is over.
    it->second->stop();
    it->second->deleteLater();
    m_Timers.erase(it);
}

bool QtHost::FireTimer(UINT_PTR id) { return m_Backend.manualTimers && m_Manager.TimerTick(id); }

// ---------------------------------------------------------------- modal loop

int QtHost::RunModalLoop()
{
    if (!Ended() && m_Window) {
        QTimer::singleShot(0, m_Window.data(), [this] {
            if (m_Backend.onOpen && !Ended())
                m_Backend.onOpen(*this);
        });
        m_Window->exec();
    }
    m_Manager.Destroy();
    return Result();
}

void QtHost::EndDialog(int result) { m_Manager.End(result); }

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

void QtHost::CancelKey() { m_Manager.EscapeKey(); }

void QtHost::EnterKey()
{
    QWidget* focus = m_Window ? m_Window->focusWidget() : nullptr;
    int focusId = 0;
    for (const Control& c : m_Controls)
        if (focus && c.widget == focus) {
            focusId = c.tpl->id;
            break;
        }
    m_Manager.EnterKey(focusId);
}

void QtHost::CloseRequested(QCloseEvent* event)
{
    // The dialog decides through its Close command; the window stays until
    // it ends itself.
    event->ignore();
    if (!Ended() && !Destroyed())
        SystemCommand(SC_CLOSE);
}

} // namespace fw::qt
