#include "framework/qt/highlight_colour.h"

#include "framework/dialog.h"

#include <algorithm>
#include <cmath>

namespace fw::qt {

namespace {

double Linear(int channel)
{
    const double c = channel / 255.0;
    // Undoes the sRGB gamma, since the luminance weights apply to linear light.
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double Luminance(const QColor& c)
{
    return 0.2126 * Linear(c.red()) + 0.7152 * Linear(c.green()) + 0.0722 * Linear(c.blue());
}

QColor Mix(const QColor& from, const QColor& to, double t)
{
    const auto channel = [t](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * t)); };
    return QColor(channel(from.red(), to.red()), channel(from.green(), to.green()), channel(from.blue(), to.blue()));
}

// Steps from the Windows colour towards white or black.
constexpr int MIX_STEPS = 40;

} // namespace

double ContrastRatio(const QColor& a, const QColor& b)
{
    const double la = Luminance(a);
    const double lb = Luminance(b);
    // Lighter over darker makes argument order irrelevant; the 0.05 avoids dividing by zero on
    // black: white on black gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ReadableHighlight(const QColor& window)
{
    // Red sits in the lowest byte, blue in the third.
    const QColor base((HIGHLIGHT_RGB >> 0) & 0xFF, (HIGHLIGHT_RGB >> 8) & 0xFF, (HIGHLIGHT_RGB >> 16) & 0xFF);
    if (ContrastRatio(base, window) >= MIN_TEXT_CONTRAST)
        return base;
    // A dark window wants a lighter red, a light one (that still fails) a darker one.
    const QColor end = Luminance(window) < Luminance(base) ? QColor(255, 255, 255) : QColor(0, 0, 0);
    for (int step = 1; step <= MIX_STEPS; ++step) {
        const QColor c = Mix(base, end, static_cast<double>(step) / MIX_STEPS);
        if (ContrastRatio(c, window) >= MIN_TEXT_CONTRAST)
            return c;
    }
    return end;
}

QColor FocusRingColour(const QColor& highlight, std::initializer_list<QColor> around)
{
    const auto standsOut = [&](const QColor& c) {
        return std::all_of(around.begin(), around.end(),
                           [&](const QColor& a) { return ContrastRatio(c, a) >= MIN_FOCUS_CONTRAST; });
    };
    if (standsOut(highlight) || around.size() == 0)
        return highlight;
    const QColor end = Luminance(*around.begin()) < 0.18 ? QColor(255, 255, 255) : QColor(0, 0, 0);
    for (int step = 1; step <= MIX_STEPS; ++step) {
        const QColor c = Mix(highlight, end, static_cast<double>(step) / MIX_STEPS);
        if (standsOut(c))
            return c;
    }
    return end;
}

} // namespace fw::qt
