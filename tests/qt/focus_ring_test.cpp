// The keyboard focus on a push button shows as a ring that stands out by at
// least 3:1 (the contrast a focus indicator needs) from the window and from
// the button's face, on a dark palette as on the light one.
#include "framework/qt/highlight_colour.h"
#include "framework/qt/qt_host.h"
#include "qt_test_support.h"

#include <QApplication>
#include <QImage>
#include <QPalette>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using namespace fw;
using fw::qt::QtBackend;
using fw::qt::QtHost;

constexpr int ID_FIRST = 101, ID_SECOND = 102;

const DialogTemplate& RingTemplate()
{
    static const DialogTemplate t = [] {
        DialogTemplate d;
        d.id = 901;
        d.cx = 200;
        d.cy = 60;
        d.caption = "Focus ring test";
        d.fontName = "MS Shell Dlg";
        d.pointSize = 8;
        d.appWindow = true;
        d.controls.push_back({ID_FIRST, ControlKind::PushButton, 10, 20, 80, 14, "First", STYLE_GROUP | STYLE_TABSTOP});
        d.controls.push_back({ID_SECOND, ControlKind::PushButton, 110, 20, 80, 14, "Second", STYLE_GROUP | STYLE_TABSTOP});
        return d;
    }();
    return t;
}

class RingDialog : public CDialog {
public:
    RingDialog() : CDialog(RingTemplate()) {}
    bool OnInitDialog() override { return true; }
};

QPalette DarkPalette(const QColor& highlight)
{
    QPalette dark;
    const QColor text(0xe6, 0xe6, 0xe6);
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(QPalette::WindowText, text);
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::Text, text);
    dark.setColor(QPalette::Button, QColor(0x3c, 0x3c, 0x3c));
    dark.setColor(QPalette::ButtonText, text);
    dark.setColor(QPalette::Highlight, highlight);
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
    dark.setColor(QPalette::Midlight, QColor(0x45, 0x45, 0x45));
    dark.setColor(QPalette::Mid, QColor(0x30, 0x30, 0x30));
    dark.setColor(QPalette::Dark, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::Shadow, Qt::black);
    return dark;
}

// The pixels that the focus changed on the button, and how many of them
// stand out by 3:1 both from the window around the button and from the
// button's face (as the button shows it without the focus).
struct Ring {
    int strong = 0;  // changed pixels with 3:1 against both
    int changed = 0; // pixels that changed at all
    double best = 1; // the best of the changed pixels: the lower of its two ratios
};

Ring MeasureRing(const QImage& focused, const QImage& unfocused, const QColor& window)
{
    const QColor face = unfocused.pixelColor(6, unfocused.height() / 2);
    Ring r;
    for (int y = 0; y < focused.height(); ++y)
        for (int x = 0; x < focused.width(); ++x) {
            const QColor a = focused.pixelColor(x, y);
            if (a == unfocused.pixelColor(x, y))
                continue;
            ++r.changed;
            const double ratio = std::min(fw::qt::ContrastRatio(a, window), fw::qt::ContrastRatio(a, face));
            r.best = std::max(r.best, ratio);
            if (ratio >= fw::qt::MIN_FOCUS_CONTRAST)
                ++r.strong;
        }
    return r;
}

class FocusRingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        backend.manualTimers = true;
        backend.appName = "Focus ring test";
        Backend::SetCurrent(&backend);
    }
    void TearDown() override
    {
        Backend::SetCurrent(nullptr);
        QApplication::setPalette(light);
    }
    QtBackend backend;
    const QPalette light = QApplication::palette();
};

TEST_F(FocusRingTest, TheFocusRingOfAButtonStandsOutByThreeToOne)
{
    const struct {
        const char* name;
        QPalette palette;
    } cases[] = {
        {"light", QApplication::palette()},
        {"dark", DarkPalette(QColor(0x2a, 0x82, 0xda))},
        // A deep blue highlight, as dark desktop themes have it: the style's
        // ring alone all but vanishes on the dark window.
        {"dark-deep", DarkPalette(QColor(0x15, 0x53, 0x9e))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QApplication::setPalette(c.palette);
        RingDialog dlg;
        backend.onOpen = [&](QtHost& host) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == host.Window(); }, 10000));
            QWidget* first = host.Widget(ID_FIRST);
            QWidget* second = host.Widget(ID_SECOND);
            // The focus moved by the keyboard, as a user moves it.
            second->setFocus(Qt::TabFocusReason);
            QTest::keyClick(second, Qt::Key_Backtab, Qt::ShiftModifier);
            ASSERT_TRUE(first->hasFocus());
            const QImage focused = first->grab().toImage().convertToFormat(QImage::Format_RGB32);
            QTest::keyClick(first, Qt::Key_Tab);
            ASSERT_TRUE(second->hasFocus());
            const QImage unfocused = first->grab().toImage().convertToFormat(QImage::Format_RGB32);
            ASSERT_EQ(focused.size(), unfocused.size());
            const Ring ring = MeasureRing(focused, unfocused, host.Window()->palette().color(QPalette::Window));
            // At least one whole line around the button.
            const int around = 2 * (first->width() + first->height()) - 8;
            EXPECT_GE(ring.strong, around) << ring.changed << " pixels changed, the most by " << ring.best << ":1";
            EXPECT_TRUE(qdtest::SaveScreenshot(first->grab().toImage(), std::string("focus-ring-") + c.name + ".png"));
            QTest::keyClick(second, Qt::Key_Backtab, Qt::ShiftModifier);
            EXPECT_TRUE(qdtest::SaveScreenshot(qdtest::Framed(host.Window()), std::string("focus-ring-") + c.name +
                                                                                  "-window.png"));
            host.EndDialog(IDCANCEL);
        };
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    }
}

} // namespace
