// The dialog framework on Qt 6 Widgets: one QDialog per dialog, laid out from
// its template in the same dialog units as on Windows. The dialog manager's
// rules, the queue of posted messages and the timers are DialogManager's; Qt's
// event loop delivers them. The methods live in four files by concern:
// qt_host.cpp (messages, modal loop, keys), qt_controls.cpp (controls and the
// window), qt_system_menu.cpp, qt_message_box.cpp (boxes, cursor, desktop).
#pragma once

#include "framework/dialog.h"
#include "framework/dialog_manager.h"
#include "framework/qt/dialog_units.h"
#include "framework/qt/dialog_window_events.h"

#include <QFont>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QButtonGroup;
class QColor;
class QRect;
class QCloseEvent;
class QDialog;
class QKeyEvent;
class QMenu;
class QPoint;
class QTimer;
class QWidget;

namespace fw::qt {

// Standard system-menu commands beside SC_CLOSE.
inline constexpr UINT SC_MINIMIZE = 0xF020;

// Message-box answers, as the Windows API numbers them.
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;

class QtBackend;
class DialogWindow;

class QtHost : public WindowHost, private DialogSite, private DialogWindowEvents {
public:
    // `owner` is the host of the dialog this one runs over (none for a
    // top-level dialog).
    QtHost(CDialog& dialog, QtBackend& backend, QtHost* owner = nullptr);
    ~QtHost() override;
    QtHost(const QtHost&) = delete;
    QtHost& operator=(const QtHost&) = delete;

    // Builds the window from the template and runs OnInitDialog; the window
    // is not shown yet.
    bool Create();
    // Shows the window and runs it modally until EndDialog; returns its result.
    int RunModalLoop();

    // What the window system does for a user.
    void SystemCommand(UINT commandId); // a system-menu entry; ignored while grayed
    void CancelKey() override;          // Esc
    void EnterKey() override;           // Enter
    void CloseRequested(QCloseEvent* event) override;
    // The stand-in for the system menu, built with the current entries.
    std::unique_ptr<QMenu> BuildSystemMenu();
    void ShowSystemMenu(const QPoint& globalPos) override;
    void ApplyInitialFocus() override;

    // What tests and the program look at.
    CDialog& Dialog() const { return m_Dialog; }
    QDialog* Window() const;
    QWidget* Widget(int id) const;
    BaseUnits Units() const { return m_Units; }
    const std::vector<SystemMenuEntry>& SystemMenu() const { return m_Manager.SystemMenu(); }
    bool SystemMenuEnabled(UINT commandId) const;
    bool Highlighted(int id) const; // drawn bold and dark red right now
    bool Ended() const { return m_Manager.Ended(); }
    bool Destroyed() const { return m_Manager.Destroyed(); }
    int Result() const { return m_Manager.Result(); }
    bool TimerActive(UINT_PTR id) const { return m_Manager.TimerActive(id); }
    size_t QueuedMessages() const { return m_Manager.Queue().size(); }
    // How often the whole window has been put on the screen again (Invalidate
    // and then a paint).
    int WholeWindowShown() const { return m_WholeWindowShown; }
    // Delivers a tick of a timer set while the backend's timers are manual;
    // false when no such timer is set.
    bool FireTimer(UINT_PTR id);
    // Called before each posted message is dispatched (for tests).
    std::function<void(UINT message)> beforeDispatch;

    // WindowHost
    void SetItemText(int id, const std::string& text) override;
    std::string GetItemText(int id) override;
    void EnableItem(int id, bool enable) override;
    bool IsItemEnabled(int id) override;
    void SetCheck(int id, bool checked) override;
    bool GetCheck(int id) override;
    void SetFocusItem(int id) override;
    void SetCaption(const std::string& text) override;
    Rect GetWindowRect() override;
    void MoveWindow(int x, int y, int cx, int cy, bool repaint) override;
    Size PrimaryScreenSize() override;
    void SetBigIcon() override;
    bool IsIconic() override;
    void Invalidate(bool erase) override;
    void UpdateWindow() override;
    void RefreshItemStyle(int id) override;
    UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs) override;
    bool KillTimer(UINT_PTR id) override;
    bool PostMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void PumpMessage() override;
    int MessageBox(const std::string& text, const std::string& caption, UINT type) override;
    int RunModalChild(CDialog& child) override;
    std::string ChooseOpenFile(const std::string& caption, const std::string& folder,
                               const std::string& filter) override;
    void EndDialog(int result) override;
    bool HasSystemMenu() override { return true; }
    void AppendSystemMenuSeparator() override;
    void AppendSystemMenuItem(UINT commandId, const std::string& text) override;
    void EnableSystemMenuItem(UINT commandId, bool enable) override;
    void SetSystemMenuShortcut(UINT commandId, const std::string& keys) override;
    void BeginWaitCursor() override;
    void EndWaitCursor() override;
    void OpenExternal(const std::string& target) override;
    void SetRichText(int id, const std::string& text) override;

private:
    struct Control {
        const ControlTemplate* tpl = nullptr;
        QPointer<QWidget> widget;
        std::string text; // as the dialog set it (the widget may show it escaped)
        QButtonGroup* group = nullptr;
        bool highlighted = false;
    };

    Control* Find(int id);
    const Control* Find(int id) const;
    Control& Require(int id);
    void CreateControl(const ControlTemplate& c, QButtonGroup*& radioGroup);
    void ShowText(Control& c);
    void RenderRichText(Control& c);
    void RefreshStyles();
    // Paints what has changed since the last paint, now, and puts the whole
    // window on the screen again after Invalidate.
    void PaintPending();
    void ApplyStyle(Control& c);
    QColor HighlightColour() const;
    // Pixels from `rect`'s left edge to the next control on its right (or the window's edge).
    int RoomToTheRight(const ControlTemplate& self, const QRect& rect) const;
    void UpdateRadioTabStops();

    // Through the dialog manager: the message map, then the default
    // processing; nothing reaches a destroyed dialog.
    LRESULT Send(UINT message, WPARAM wParam, LPARAM lParam);
    void Command(int id, UINT code);
    bool DispatchOnePosted();
    void LinkEvent(int id, UINT mouseMessage, size_t linkIndex);

    // DialogSite
    bool ArmTimer(UINT_PTR id, UINT elapseMs) override;
    void DisarmTimer(UINT_PTR id) override;
    void DialogEnded(int result) override;
    void DefaultProcessing(UINT message, WPARAM wParam, LPARAM lParam) override;
    void AfterMessage() override;
    void Refused(Refusal why, UINT id) override;

    CDialog& m_Dialog;
    QtBackend& m_Backend;
    QtHost* m_Owner;
    DialogManager m_Manager;
    QPointer<QDialog> m_Window; // a DialogWindow; deleted with the host
    std::map<UINT, std::string> m_MenuShortcuts; // system menu entry -> its key, shown in the menu
    std::vector<Control> m_Controls;
    std::map<int, size_t> m_ById;
    std::vector<std::unique_ptr<QButtonGroup>> m_Groups;
    std::map<UINT_PTR, QTimer*> m_Timers; // owned by the window; none while the backend's timers are manual
    BaseUnits m_Units;
    QFont m_DialogFont;
    bool m_FocusOnShow = true;
    bool m_Shown = false;
    int m_WaitCursor = 0;
    bool m_WholeWindowDue = false; // Invalidate was called since the last paint
    int m_WholeWindowShown = 0;
    std::map<int, std::vector<std::pair<size_t, size_t>>> m_Links; // rich-text id -> link spans
};

class QtBackend : public Backend {
public:
    QtBackend();
    int RunModal(CDialog& dialog) override;

    // Fonts resembling the Windows ones: the dialog font of a template, and
    // the bold 9-point face of highlighted lines.
    static QFont DialogFont(const DialogTemplate& tpl);
    static QFont HighlightFont();
    static BaseUnits UnitsOf(const QFont& font);

    // Tests: timers tick only when FireTimer is called, and a hook runs once
    // each modal dialog's loop has started.
    bool manualTimers = false;
    std::function<void(QtHost& host)> onOpen;

    // The tooltip of a control (dialog template id, control id); empty for
    // none. The Linux program describes its port buttons' devices with it.
    std::function<std::string(int dialogId, int controlId)> toolTipOf;
};

} // namespace fw::qt
