// The colour of the highlighted lines: RGB(192,0,0) as on Windows wherever it
// reads well, and a lighter red of the same hue on a dark window, so the
// contrast against the window never drops below what text needs (4.5:1).
#pragma once

#include <QColor>

#include <initializer_list>

namespace fw::qt {

inline constexpr double MIN_TEXT_CONTRAST = 4.5;

// WCAG contrast ratio of two colours, 1 to 21.
double ContrastRatio(const QColor& a, const QColor& b);

// The highlight colour to draw on a window of colour `window`.
QColor ReadableHighlight(const QColor& window);

// A focus indicator needs 3:1 against what is around it.
inline constexpr double MIN_FOCUS_CONTRAST = 3.0;
inline constexpr int FOCUS_RING_WIDTH = 2;

// The colour of a push button's focus ring: the palette's `highlight` where
// it stands out by MIN_FOCUS_CONTRAST from every one of `around` (the window
// first, then the button's face in its shades), else the nearest lighter (on
// a dark window) or darker shade of it that does.
QColor FocusRingColour(const QColor& highlight, std::initializer_list<QColor> around);

} // namespace fw::qt
