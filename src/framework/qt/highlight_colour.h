// The colour of the highlighted lines: RGB(192,0,0) as on Windows wherever it
// reads well, and a lighter red of the same hue on a dark window, so the
// contrast against the window never drops below what text needs (4.5:1).
#pragma once

#include <QColor>

namespace fw::qt {

inline constexpr double MIN_TEXT_CONTRAST = 4.5;

// WCAG contrast ratio of two colours, 1 to 21.
double ContrastRatio(const QColor& a, const QColor& b);

// The highlight colour to draw on a window of colour `window`.
QColor ReadableHighlight(const QColor& window);

} // namespace fw::qt
