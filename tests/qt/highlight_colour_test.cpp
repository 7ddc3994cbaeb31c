// The colour of the highlighted lines against the window they are drawn on:
// the Windows red wherever it reads, a readable red on dark and mid windows.
#include "framework/qt/highlight_colour.h"

#include <QColor>

#include <gtest/gtest.h>

namespace {

using fw::qt::ContrastRatio;
using fw::qt::ReadableHighlight;

TEST(ContrastRatioTest, FollowsTheRelativeLuminanceFormula)
{
    struct Case {
        QColor a, b;
        double ratio;
    };
    const Case cases[] = {
        {QColor(0, 0, 0), QColor(255, 255, 255), 21.0},
        {QColor(255, 255, 255), QColor(0, 0, 0), 21.0}, // order does not matter
        {QColor(119, 119, 119), QColor(119, 119, 119), 1.0},
        {QColor(192, 0, 0), QColor(255, 255, 255), 6.48},
        {QColor(192, 0, 0), QColor(0x2b, 0x2b, 0x2b), 2.19}, // the dark theme's complaint
        {QColor(118, 118, 118), QColor(255, 255, 255), 4.54},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(ContrastRatio(c.a, c.b), c.ratio, 0.01) << c.a.name().toStdString() << " on " << c.b.name().toStdString();
}

TEST(ReadableHighlightTest, KeepsTheWindowsRedOnLightWindowsAndReachesTextContrastElsewhere)
{
    const QColor windowsRed(192, 0, 0);
    struct Case {
        const char* palette;
        QColor window;
        bool keepsWindowsRed;
    };
    const Case cases[] = {
        {"white", QColor(255, 255, 255), true},
        {"Windows dialog grey", QColor(240, 240, 240), true},
        {"Fusion light", QColor(239, 239, 239), true},
        {"Breeze dark", QColor(0x31, 0x36, 0x3b), false},
        {"Adwaita dark", QColor(0x24, 0x24, 0x24), false},
        {"Fusion dark", QColor(0x35, 0x35, 0x35), false},
        {"black", QColor(0, 0, 0), false},
        {"mid grey", QColor(128, 128, 128), false},
        {"dark red", QColor(96, 0, 0), false},
    };
    for (const Case& c : cases) {
        const QColor shown = ReadableHighlight(c.window);
        EXPECT_EQ(shown == windowsRed, c.keepsWindowsRed) << c.palette << ": " << shown.name().toStdString();
        EXPECT_GE(ContrastRatio(shown, c.window), fw::qt::MIN_TEXT_CONTRAST) << c.palette;
        if (!c.keepsWindowsRed && c.window.lightness() < 100) {
            // Still a red: lighter, never another hue.
            EXPECT_GE(shown.red(), shown.green()) << c.palette;
            EXPECT_EQ(shown.green(), shown.blue()) << c.palette;
        }
    }
}

} // namespace
