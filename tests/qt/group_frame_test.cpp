// The group box's etched frame, drawn line by line, against Qt's own sunken
// frame (qDrawShadeRect) clipped around the caption's gap, the way the frame
// used to be drawn: the same pixels, at a device pixel ratio of 1 and 2.
#include "framework/qt/qt_widgets.h"

#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QRegion>
#include <qdrawutil.h>

#include <gtest/gtest.h>

#include <string>

namespace {

struct FrameCase {
    const char* name;
    QSize canvas;
    QRect frame;
    QRect gap; // empty: no caption
    qreal ratio;
};

const FrameCase FRAME_CASES[] = {
    {"caption in the top line", {300, 110}, {0, 7, 300, 100}, {4, 0, 80, 14}, 1},
    {"no caption", {300, 110}, {0, 7, 300, 100}, {}, 1},
    {"gap from the left edge", {120, 60}, {0, 6, 120, 50}, {0, 0, 20, 12}, 1},
    {"gap past the right edge", {120, 60}, {0, 6, 120, 50}, {100, 0, 40, 12}, 1},
    {"frame inside its widget", {200, 90}, {3, 9, 190, 70}, {10, 0, 50, 18}, 1},
    {"too small for lines", {10, 10}, {0, 1, 3, 3}, {}, 1},
    {"scaled pixels", {300, 110}, {0, 7, 300, 100}, {4, 0, 80, 14}, 2},
};

QImage Canvas(const FrameCase& c)
{
    QImage image(c.canvas * c.ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(c.ratio);
    image.fill(QColor(128, 128, 128));
    return image;
}

// "" when the images are alike, else where they first differ.
std::string FirstDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return "sizes differ";
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                       QColor(a.pixel(x, y)).name().toStdString() + ", Qt draws " +
                       QColor(b.pixel(x, y)).name().toStdString();
    return "";
}

QPalette FramePalette()
{
    QPalette p;
    p.setColor(QPalette::Dark, QColor(10, 20, 30));
    p.setColor(QPalette::Light, QColor(250, 240, 230));
    return p;
}

TEST(GroupFrameTest, EtchedFrameHasThePixelsOfQtsSunkenFrameLessTheGap)
{
    const QPalette palette = FramePalette();
    for (const FrameCase& c : FRAME_CASES) {
        QImage expected = Canvas(c);
        {
            QPainter p(&expected);
            if (!c.gap.isEmpty())
                p.setClipRegion(QRegion(QRect(QPoint(0, 0), c.canvas)).subtracted(QRegion(c.gap)));
            qDrawShadeRect(&p, c.frame, palette, true, 1, 0);
        }
        QImage drawn = Canvas(c);
        {
            QPainter p(&drawn);
            fw::qt::DrawEtchedFrame(p, c.frame, palette, c.gap);
        }
        EXPECT_EQ(FirstDifference(drawn, expected), "") << c.name;
        EXPECT_NE(FirstDifference(drawn, Canvas(c)), "") << c.name << ": nothing drawn";
    }
}

} // namespace
