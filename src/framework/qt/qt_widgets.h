// The Qt widgets behind a dialog window and its rich-text box. They only
// translate Qt's events into what the host hands on to the dialog.
#pragma once

#include "framework/qt/dialog_window_events.h"
#include "framework/win_types.h"

#include <QDialog>
#include <QGroupBox>
#include <QMessageBox>
#include <QTextBrowser>

#include <functional>

class QPainter;
class QPalette;
class QRect;

namespace fw::qt {

// The dialogs' texts are 8-bit strings in the system's code page.
QString FromAnsi(const std::string& s);

// The text a mnemonic-taking control shows: the '&' marks go, "&&" shows one.
QString StripMnemonics(const QString& text);

class DialogWindow : public QDialog {
public:
    DialogWindow(DialogWindowEvents& host, QWidget* parent, Qt::WindowFlags flags);
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    DialogWindowEvents& m_Host;
};

// The etched frame of a group box: Qt's sunken shade rectangle one pixel
// wide (qDrawShadeRect), less `gap` (the caption's place in its top line).
void DrawEtchedFrame(QPainter& painter, const QRect& frame, const QPalette& palette, const QRect& gap);

// A group box drawn the Windows way: the frame fills the control's rectangle
// and its top line runs through the middle of the caption (Qt's styles put
// the caption above the frame, which pushes the frame onto the controls).
class GroupFrame : public QGroupBox {
public:
    explicit GroupFrame(QWidget* parent) : QGroupBox(parent) {}

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A message box that grows to the width of its lines as the Windows one does
// (the system's texts end in blanks that are there to widen it), up to three
// quarters of the screen; Qt's own box wraps them at 500 pixels.
class WideMessageBox : public QMessageBox {
public:
    explicit WideMessageBox(QWidget* parent) : QMessageBox(parent) {}

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Widen();
};

// A read-only text box whose links report mouse events by their index in
// the box's link list, and which reports when it takes the focus.
class ContactBox : public QTextBrowser {
public:
    explicit ContactBox(QWidget* parent);

    static QString HrefOf(size_t linkIndex);
    static bool LinkIndexOf(const QString& href, size_t* linkIndex);

    std::function<void(UINT mouseMessage, size_t linkIndex)> onLink;
    std::function<void()> onFocus;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    // Hands on a button event over a link as the given message (0: none).
    void Report(QMouseEvent* event, UINT leftMessage, UINT rightMessage, UINT middleMessage);
};

} // namespace fw::qt
