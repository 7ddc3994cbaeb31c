// What a dialog's Qt window hands on to the host that runs the dialog: the
// keys and requests that the dialog manager decides on. The window (see
// qt_widgets.h) knows only this; the host (qt_host.h) implements it.
#pragma once

class QCloseEvent;
class QPoint;

namespace fw::qt {

class DialogWindowEvents {
public:
    virtual void CancelKey() = 0;                              // Esc, or Qt's own reject()
    virtual void EnterKey() = 0;                               // Enter
    virtual void CloseRequested(QCloseEvent* event) = 0;       // the window's Close button
    virtual void ShowSystemMenu(const QPoint& globalPos) = 0;  // Alt+Space, right click
    virtual void ApplyInitialFocus() = 0;                      // the window is shown

protected:
    ~DialogWindowEvents() = default;
};

} // namespace fw::qt
