/*
 * Answers message boxes and file dialogs for the tests, records URLs, and draws screenshots. The
 * two answerers filter the events of the whole application, and when a matching window is shown
 * they queue a callback that runs inside that window's own loop. There they record it, let the
 * test look at it through whileOpen, and then close it, which lets the blocked call return. A
 * QApplication must exist before either is created and until it is destroyed.
 */
#include "qt_test_support.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdlib>

namespace qdtest {

BoxAnswerer::BoxAnswerer() { qApp->installEventFilter(this); }

BoxAnswerer::~BoxAnswerer() { qApp->removeEventFilter(this); }

bool BoxAnswerer::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Show)
        return false;
    auto* shown = qobject_cast<QMessageBox*>(watched);
    if (!shown)
        return false;
    // Acts once the box is laid out and its own loop runs.
    QPointer<QMessageBox> box(shown);
    // At the Show event the box's loop has not started, so a click now would come too early.
    // Passing the box as context drops the callback if the box is deleted first.
    QTimer::singleShot(0, box, [this, box] {
        if (!box)
            return;
        ShownBox s;
        s.text = box->text().toStdString();
        s.caption = box->windowTitle().toStdString();
        s.icon = box->icon();
        s.buttons = box->standardButtons();
        boxes.push_back(s);
        if (whileOpen)
            whileOpen(*box, s);
        // whileOpen may have closed and deleted the box; the QPointer is then null.
        if (!box)
            return;
        const QMessageBox::StandardButton choice =
            answer ? answer(s) : box->standardButton(box->defaultButton());
        // If the box has no such button, it is still ended, since its caller would otherwise wait
        // for good.
        if (QAbstractButton* b = box->button(choice))
            b->click();
        else
            box->done(0);
    });
    // False lets the event go on, so the box is really shown.
    return false;
}

FileChooserAnswerer::FileChooserAnswerer() { qApp->installEventFilter(this); }

FileChooserAnswerer::~FileChooserAnswerer() { qApp->removeEventFilter(this); }

bool FileChooserAnswerer::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Show)
        return false;
    auto* opened = qobject_cast<QFileDialog*>(watched);
    if (!opened)
        return false;
    QPointer<QFileDialog> chooser(opened);
    QTimer::singleShot(0, chooser, [this, chooser] {
        if (!chooser)
            return;
        Shown s;
        s.caption = chooser->windowTitle().toStdString();
        s.folder = chooser->directory().absolutePath().toStdString();
        for (const QString& f : chooser->nameFilters())
            s.filters.push_back(f.toStdString());
        shown.push_back(s);
        if (whileOpen)
            whileOpen(*chooser);
        if (!chooser)
            return;
        const std::string file = choose ? choose() : std::string();
        // An unset choose gives an empty name too, so the default is to cancel.
        if (file.empty()) {
            chooser->reject();
            return;
        }
        chooser->selectFile(QString::fromStdString(file));
        static_cast<QDialog*>(chooser.data())->accept(); // QFileDialog makes its accept() protected
    });
    return false;
}

UrlRecorder::UrlRecorder()
{
    for (const char* scheme : {"mailto", "http", "https"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "Open");
}

UrlRecorder::~UrlRecorder()
{
    for (const char* scheme : {"mailto", "http", "https"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

void UrlRecorder::Open(const QUrl& url) { urls.push_back(url.toString().toStdString()); }

QImage Framed(QWidget* window)
{
    const QImage body = window->grab().toImage();
    constexpr int BAR = 26;
    // One pixel of border at the left, right and bottom, and the bar on top: a 300 x 200 window
    // gives 302 x 227.
    QImage out(body.width() + 2, body.height() + BAR + 1, QImage::Format_ARGB32);
    out.fill(QColor(0x40, 0x40, 0x40));
    QPainter p(&out);
    p.fillRect(1, 1, body.width(), BAR - 1, QColor(0x2b, 0x57, 0x97));
    int textX = 8;
    const QIcon icon = window->windowIcon();
    if (!icon.isNull()) {
        p.drawPixmap(6, 4, icon.pixmap(18, 18));
        // The icon covers 6 to 24, so the caption moves right to clear it.
        textX = 30;
    }
    QFont f = window->font();
    f.setPointSize(9);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(textX, 1, body.width() - textX, BAR - 1), Qt::AlignVCenter | Qt::AlignLeft, window->windowTitle());
    p.drawImage(1, BAR, body);
    return out;
}

QImage BoxOverDialog(QWidget* dialog, QWidget* box)
{
    QImage out = Framed(dialog);
    const QImage top = Framed(box);
    QPainter p(&out);
    // Centred across, but with only a third of the spare height above it: in a 600 x 400 frame a
    // 300 x 100 box lands at 150, 100.
    const int x = (out.width() - top.width()) / 2;
    const int y = (out.height() - top.height()) / 3;
    // Drawn first and four pixels off, so that only its right and lower edges show as a shadow.
    p.fillRect(x + 4, y + 4, top.width(), top.height(), QColor(0, 0, 0, 70));
    p.drawImage(x, y, top);
    return out;
}

bool SaveScreenshot(const QImage& image, const std::string& name)
{
    const char* env = std::getenv("QD_SCREENSHOT_DIR");
    // An empty variable counts as unset.
    const QString folder = QString::fromLocal8Bit(env && *env ? env : QD_DEFAULT_SCREENSHOT_DIR);
    if (!QDir().mkpath(folder))
        return false;
    return !image.isNull() && image.save(folder + QLatin1Char('/') + QString::fromStdString(name), "PNG");
}

bool ProcessUntil(const std::function<bool()>& done)
{
    // Everything the tests wait for is already queued: a few rounds settle it.
    for (int round = 0; round < 1000; ++round) {
        // Checked before events are processed, so a condition that already holds runs none. The
        // rounds do not sleep, so a wait for real time needs qWaitFor instead.
        if (done())
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    return done();
}

} // namespace qdtest
