// Message boxes, the file chooser, the wait cursor and the desktop's handlers.
#include "framework/qt/qt_host.h"

#include "framework/qt/qt_widgets.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

#include <vector>

namespace fw::qt {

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

std::string QtHost::ChooseOpenFile(const std::string& caption, const std::string& folder, const std::string& filter)
{
    QFileDialog chooser(m_Window.data(), FromAnsi(caption), FromAnsi(folder), FromAnsi(filter));
    chooser.setFileMode(QFileDialog::ExistingFile);
    chooser.setAcceptMode(QFileDialog::AcceptOpen);
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty())
        return std::string();
    return chooser.selectedFiles().front().toLocal8Bit().toStdString();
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
