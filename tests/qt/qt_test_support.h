// What the Qt tests share: answering message boxes as they open, recording
// the links handed to the desktop, and screenshots with a drawn title bar
// (offscreen windows have no frame of their own).
#pragma once

#include <QImage>
#include <QMessageBox>
#include <QObject>
#include <QUrl>

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace qdtest {

struct ShownBox {
    std::string text;
    std::string caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
};

// Watches the application for message boxes; each one is recorded once it
// is up, `whileOpen` runs inside its loop, and then a button is pressed.
class BoxAnswerer : public QObject {
public:
    BoxAnswerer();
    ~BoxAnswerer() override;

    std::vector<ShownBox> boxes;
    std::function<void(QMessageBox& box, const ShownBox& shown)> whileOpen;
    // The button to press; the box's default button when unset.
    std::function<QMessageBox::StandardButton(const ShownBox& shown)> answer;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Watches the application for file dialogs: each one is recorded (its
// caption and folder), `whileOpen` runs inside its loop, then the file of
// `choose` is chosen, or the dialog is cancelled when that is empty.
class FileChooserAnswerer : public QObject {
public:
    FileChooserAnswerer();
    ~FileChooserAnswerer() override;

    struct Shown {
        std::string caption;
        std::string folder;
        std::vector<std::string> filters;
    };
    std::vector<Shown> shown;
    std::function<void(QWidget& chooser)> whileOpen;
    std::function<std::string()> choose;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Takes the URLs that would go to the mail program and the web browser.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    UrlRecorder();
    ~UrlRecorder() override;
    std::vector<std::string> urls;

public slots:
    void Open(const QUrl& url);
};

// A window as a user sees it: its grab under a title bar with its caption.
QImage Framed(QWidget* window);
// A message box over its dialog, both framed.
QImage BoxOverDialog(QWidget* dialog, QWidget* box);
// Saves into QD_SCREENSHOT_DIR (or the build's screenshot folder); false on failure.
bool SaveScreenshot(const QImage& image, const std::string& name);

// Processes Qt events until `done` holds; false when it still does not after
// many rounds (the way out of a test that went wrong).
bool ProcessUntil(const std::function<bool()>& done);

} // namespace qdtest
