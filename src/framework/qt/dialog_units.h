// Dialog units to pixels, the way the Windows dialog manager converts them:
// a horizontal unit is a quarter of the font's average character width, a
// vertical unit an eighth of its height.
#pragma once

namespace fw::qt {

struct BaseUnits {
    int x = 0; // average character width in pixels
    int y = 0; // character height in pixels
};

struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const PixelRect&) const = default;
};

// Average width as Windows takes it: the width of the 52 letters A-Z a-z,
// rounded to the nearest pixel per letter.
constexpr int AverageCharWidth(int widthOfAlphabet) { return (widthOfAlphabet + 26) / 52; }

// MulDiv with rounding, as the conversion uses it.
constexpr int ScaleRounded(int value, int numerator, int denominator)
{
    const long long p = static_cast<long long>(value) * numerator;
    return static_cast<int>(p >= 0 ? (p + denominator / 2) / denominator : -((-p + denominator / 2) / denominator));
}

constexpr int DluToPixelsX(int dlu, BaseUnits units) { return ScaleRounded(dlu, units.x, 4); }
constexpr int DluToPixelsY(int dlu, BaseUnits units) { return ScaleRounded(dlu, units.y, 8); }

constexpr PixelRect DluRectToPixels(int x, int y, int cx, int cy, BaseUnits units)
{
    return {DluToPixelsX(x, units), DluToPixelsY(y, units), DluToPixelsX(cx, units), DluToPixelsY(cy, units)};
}

} // namespace fw::qt
