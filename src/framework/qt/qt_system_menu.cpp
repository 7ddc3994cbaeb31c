// The stand-in for the Windows system menu: the window system's entries and
// the dialog's own, shown on Alt+Space and on the window's context menu (a
// right click anywhere on it); an entry may have a key of its own (Ctrl+O).
#include "framework/qt/qt_host.h"

#include "framework/qt/qt_widgets.h"

#include <QKeySequence>
#include <QMenu>
#include <QShortcut>

namespace fw::qt {

void QtHost::SystemCommand(UINT commandId) { m_Manager.SystemCommand(commandId); }

bool QtHost::SystemMenuEnabled(UINT commandId) const
{
    const SystemMenuEntry* e = m_Manager.MenuEntry(commandId);
    return e && e->enabled;
}

// An id of 0 marks a separator, which BuildSystemMenu tests for, so no real command can use 0.
void QtHost::AppendSystemMenuSeparator() { m_Manager.AppendSystemMenuItem(0, ""); }

void QtHost::AppendSystemMenuItem(UINT commandId, const std::string& text)
{
    m_Manager.AppendSystemMenuItem(commandId, text);
}

void QtHost::EnableSystemMenuItem(UINT commandId, bool enable) { m_Manager.EnableSystemMenuItem(commandId, enable); }

// The key works wherever the focus is in the window (never in a box over
// it), and only while the entry is enabled, as the entry itself.
void QtHost::SetSystemMenuShortcut(UINT commandId, const std::string& keys)
{
    if (!m_Window || keys.empty())
        return;
    m_MenuShortcuts[commandId] = keys;
    auto* shortcut = new QShortcut(QKeySequence(FromAnsi(keys)), m_Window.data());
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, m_Window.data(), [this, commandId] {
        if (!Ended() && !Destroyed() && SystemMenuEnabled(commandId))
            SystemCommand(commandId);
    });
}

std::unique_ptr<QMenu> QtHost::BuildSystemMenu()
{
    auto menu = std::make_unique<QMenu>(m_Window.data());
    for (const SystemMenuEntry& e : m_Manager.SystemMenu()) {
        if (e.id == 0) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(FromAnsi(e.text));
        action->setEnabled(e.enabled);
        if (const auto key = m_MenuShortcuts.find(e.id); key != m_MenuShortcuts.end()) {
            // Shown beside the entry; the window's own QShortcut runs it.
            action->setShortcut(QKeySequence(FromAnsi(key->second)));
            action->setShortcutVisibleInContextMenu(true);
        }
        const UINT id = e.id;
        QObject::connect(action, &QAction::triggered, m_Window.data(), [this, id] { SystemCommand(id); });
    }
    return menu;
}

void QtHost::ShowSystemMenu(const QPoint& globalPos)
{
    if (Ended() || Destroyed())
        return;
    std::unique_ptr<QMenu> menu = BuildSystemMenu();
    // exec() blocks until the menu closes, so the local pointer keeps it alive long enough.
    menu->exec(globalPos);
}

} // namespace fw::qt
