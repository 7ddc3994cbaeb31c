#include "framework/qt/dialog_units.h"
#include "framework/qt/qt_host.h"
#include "framework/dialog_template.h"

#include <QFontMetrics>

#include <gtest/gtest.h>

namespace {

using namespace fw::qt;

TEST(DialogUnits, ConvertAsTheWindowsDialogManagerDoes)
{
    struct Case {
        int x, y, cx, cy;
        BaseUnits units;
        PixelRect expected;
    };
    const Case cases[] = {
        // The classic 8-point dialog font: 6 x 13 pixels.
        {394, 404, 100, 14, {6, 13}, {591, 657, 150, 23}},
        {11, 6, 624, 12, {6, 13}, {17, 10, 936, 20}},
        {0, 0, 647, 425, {6, 13}, {0, 0, 971, 691}},
        // A wider face: every position and size grows with it.
        {394, 404, 100, 14, {7, 13}, {690, 657, 175, 23}},
        {19, 13, 20, 20, {7, 16}, {33, 26, 35, 40}},
        // Half units round away from zero.
        {1, 1, 1, 1, {6, 12}, {2, 2, 2, 2}},
        {-3, -4, 0, 0, {6, 13}, {-5, -7, 0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DluRectToPixels(c.x, c.y, c.cx, c.cy, c.units), c.expected)
            << c.x << "," << c.y << " " << c.cx << "x" << c.cy << " at " << c.units.x << "x" << c.units.y;
}

TEST(DialogUnits, AverageWidthRoundsPerLetter)
{
    EXPECT_EQ(AverageCharWidth(52 * 6), 6);
    EXPECT_EQ(AverageCharWidth(52 * 6 + 25), 6);
    EXPECT_EQ(AverageCharWidth(52 * 6 + 26), 7);
}

TEST(DialogUnits, BaseUnitsComeFromTheDialogFont)
{
    fw::DialogTemplate tpl;
    tpl.fontName = "MS Shell Dlg";
    tpl.pointSize = 8;
    const QFont font = QtBackend::DialogFont(tpl);
    const BaseUnits units = QtBackend::UnitsOf(font);
    const QFontMetrics fm(font);
    EXPECT_EQ(units.y, fm.height());
    EXPECT_EQ(units.x, AverageCharWidth(fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")));
    // An 8-point face at the usual resolutions: neither tiny nor huge.
    EXPECT_GE(units.x, 4);
    EXPECT_LE(units.x, 10);
    EXPECT_GE(units.y, 10);
    EXPECT_LE(units.y, 20);

    // The highlight face is larger and bold.
    const QFont hot = QtBackend::HighlightFont();
    EXPECT_TRUE(hot.bold());
    EXPECT_EQ(hot.pointSize(), 9);
}

} // namespace
