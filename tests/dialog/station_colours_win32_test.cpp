// The station window's state colours on Windows: the words of every state stay
// readable (4.5:1 or better) on light and dark system colours, and the colour
// still says what it repeats (green for updated, red for failed) on the usual
// light window.
#include "station/win32/station_window_win32.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

namespace {

using qd::station::TileState;

// WCAG 2 relative luminance and contrast, worked out here on their own.
double WcagLuminance(COLORREF c)
{
    auto lin = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(GetRValue(c)) + 0.7152 * lin(GetGValue(c)) + 0.0722 * lin(GetBValue(c));
}

double WcagContrast(COLORREF a, COLORREF b)
{
    double x = WcagLuminance(a), y = WcagLuminance(b);
    if (x < y)
        std::swap(x, y);
    return (x + 0.05) / (y + 0.05);
}

constexpr TileState ALL_STATES[] = {TileState::Idle,    TileState::Waiting, TileState::Loader,      TileState::Pages,
                                    TileState::Updated, TileState::Failed,  TileState::Unavailable, TileState::Absent};

TEST(StationColoursWin32, EveryStateReadableOnLightAndDarkWindows)
{
    const struct {
        const char* name;
        COLORREF window;
    } windows[] = {
        {"white", RGB(255, 255, 255)},     {"button face", RGB(240, 240, 240)}, {"light grey", RGB(200, 200, 200)},
        {"dark", RGB(32, 32, 32)},          {"black", RGB(0, 0, 0)},             {"mid grey", RGB(120, 120, 120)},
        {"dark blue", RGB(20, 30, 70)},
    };
    for (const auto& w : windows)
        for (TileState s : ALL_STATES) {
            const COLORREF c = fw::win32::StationStateColour(s, w.window);
            EXPECT_GE(WcagContrast(c, w.window), 4.5) << w.name << ", state " << static_cast<int>(s);
        }
}

TEST(StationColoursWin32, ColoursKeepTheirMeaningOnTheUsualWindows)
{
    for (COLORREF window : {RGB(255, 255, 255), RGB(32, 32, 32)}) {
        const COLORREF updated = fw::win32::StationStateColour(TileState::Updated, window);
        const COLORREF failed = fw::win32::StationStateColour(TileState::Failed, window);
        EXPECT_GT(GetGValue(updated), GetRValue(updated) + 40);
        EXPECT_GT(GetRValue(failed), GetGValue(failed) + 40);
    }
}

} // namespace
