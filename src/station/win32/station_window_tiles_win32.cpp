// A station tile's parts beside its painting in station_window_win32.cpp: a
// compact tile, the label field of a large one with its line, and the label
// on a compact one (its field over the state line while a label is typed,
// its mark beside the name).
#include "station/win32/station_window_win32.h"

#include <commctrl.h>

#include <algorithm>

namespace fw::win32 {

namespace view = qd::station;
using qd::station::TileView;

namespace {

std::wstring Wide(const std::string& utf8)
{
    if (utf8.empty())
        return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(std::max(0, n)), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
    return w;
}

std::string Utf8(const std::wstring& wide)
{
    if (wide.empty())
        return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(std::max(0, n)), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), s.data(), n, nullptr, nullptr);
    return s;
}

} // namespace

// A compact tile: the name, the state (its page), a thin bar, the counts;
// the button lies at the bottom right.
void StationWindow::PaintCompactTile(size_t i, HDC dc, const RECT& rc, HBRUSH stripe, COLORREF colour)
{
    const TileView& t = m_Tiles[i].m_Shown;
    const int x = rc.left + 10, right = rc.right - 4;
    int nameRight = right; // less a label's mark
    auto line = [&](int n, int y, HFONT font, COLORREF c) {
        const std::string& str = n == view::STATE_LINE ? t.m_StateShort : t.m_Lines[static_cast<size_t>(n)];
        const int end = n == view::NAME_LINE ? nameRight : right;
        SelectObject(dc, font);
        SetTextColor(dc, c);
        RECT r{x, y, end, y + 16};
        SIZE size{};
        // A short state line counts as cut: its tooltip is the whole line.
        m_Tiles[i].m_Cut[static_cast<size_t>(n)] =
            (n == view::STATE_LINE && str != t.m_Lines[view::STATE_LINE]) ||
            (!str.empty() && GetTextExtentPoint32A(dc, str.c_str(), static_cast<int>(str.size()), &size) && size.cx > end - x);
        if (!str.empty())
            DrawTextA(dc, str.c_str(), static_cast<int>(str.size()), &r, DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    };
    HGDIOBJ old = SelectObject(dc, m_Font);
    nameRight -= PaintLabelMark(i, dc, RECT{x, rc.top + 3, right, rc.top + 19});
    line(view::NAME_LINE, rc.top + 3, m_Bold, GetSysColor(COLOR_WINDOWTEXT));
    line(view::STATE_LINE, rc.top + 19, m_Bold, colour);
    const double done =
        t.m_ProgressMax > 0 ? std::clamp(t.m_ProgressValue / static_cast<double>(t.m_ProgressMax), 0.0, 1.0) : 0.0;
    RECT fill{x, rc.top + 35, x + static_cast<LONG>((right - x) * done), rc.top + 37};
    if (fill.right > fill.left)
        FillRect(dc, &fill, stripe);
    SelectObject(dc, m_Font);
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    RECT counts{x, rc.bottom - 23, rc.right - 80, rc.bottom - 3};
    DrawTextA(dc, t.m_CountsShort.c_str(), static_cast<int>(t.m_CountsShort.size()), &counts,
              DT_SINGLELINE | DT_NOPREFIX | DT_VCENTER | DT_END_ELLIPSIS);
    SelectObject(dc, old);
}

// A compact tile's label beside its name, right-aligned: as wide as it is,
// at most what the name leaves and half the line whatever the name (the name
// says which tile it is); in the attention colour when a text was refused.
int StationWindow::PaintLabelMark(size_t i, HDC dc, const RECT& line)
{
    const TileView& t = m_Tiles[i].m_Shown;
    if (t.m_LabelShort.empty())
        return 0;
    const std::wstring mark = Wide(t.m_LabelShort);
    const std::string& name = t.m_Lines[view::NAME_LINE];
    SIZE markSize{}, nameSize{};
    SelectObject(dc, m_Bold);
    GetTextExtentPoint32A(dc, name.c_str(), static_cast<int>(name.size()), &nameSize);
    SelectObject(dc, m_Font);
    GetTextExtentPoint32W(dc, mark.c_str(), static_cast<int>(mark.size()), &markSize);
    const int gap = 6, room = line.right - line.left;
    const int width = std::min(static_cast<int>(markSize.cx) + 1, std::max(room / 2, room - static_cast<int>(nameSize.cx) - gap));
    const COLORREF window = GetSysColor(COLOR_WINDOW);
    const view::Rgb c = view::ToneColour(t.m_LabelTone, view::Rgb{GetRValue(window), GetGValue(window), GetBValue(window)});
    SetTextColor(dc, t.m_LabelTone == view::Tone::Attention ? RGB(c.r, c.g, c.b) : GetSysColor(COLOR_WINDOWTEXT));
    RECT r{line.right - width, line.top, line.right, line.bottom};
    // Wide, and no & prefix: the label is shown as typed.
    DrawTextW(dc, mark.c_str(), static_cast<int>(mark.size()), &r, DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    return width + gap;
}

// Compact tiles have other texts: each tile is shown again in them.
void StationWindow::SetCompact(bool compact)
{
    if (compact == m_Compact)
        return;
    m_Compact = compact;
    for (TileWindow& v : m_Tiles)
        v.m_Drawn = false;
}

// On a large tile the field lies under the detail line; on a compact one
// over the state line and the bar, while it is open.
RECT StationWindow::LabelFieldPlace(const RECT& tile) const
{
    if (!m_Compact)
        return LabelRect(tile);
    return RECT{tile.left + 8, tile.top + 17, tile.right - 4, tile.top + 38};
}

RECT StationWindow::LabelFieldRect(size_t i, const RECT& tile) const
{
    if (m_Compact && (i >= m_Tiles.size() || !IsWindowVisible(m_Tiles[i].m_Label)))
        return RECT{};
    return LabelFieldPlace(tile);
}

// A compact tile's field is open while it has the focus or holds text.
void StationWindow::ShowLabelField(size_t i)
{
    HWND field = m_Tiles[i].m_Label;
    const bool open = !m_Compact || GetFocus() == field || GetWindowTextLengthW(field) > 0;
    if ((IsWindowVisible(field) != FALSE) != open)
        ShowWindow(field, open ? SW_SHOWNA : SW_HIDE);
}

// A character typed on tile i: it goes on in the tile's field, opened on a
// compact tile.
void StationWindow::TypeLabel(size_t i, WPARAM wParam, LPARAM lParam)
{
    HWND field = m_Tiles[i].m_Label;
    if (m_Compact)
        ShowWindow(field, SW_SHOWNA);
    SetFocus(field);
    SendMessageW(field, WM_CHAR, wParam, lParam);
}

// The label field lies at the right of the row under the detail line.
RECT StationWindow::LabelRect(const RECT& tile)
{
    const int top = tile.top + 5 + view::TILE_LINES * 17 + 1;
    return RECT{tile.right - 8 - 100, top, tile.right - 8, top + LABEL_ROW - 2};
}

HWND StationWindow::MakeLabelField(size_t i)
{
    // Wide: a label is UTF-8 text, whatever the system's code page. Off the
    // Tab chain (a tile, its button, the next tile): a character typed on
    // the tile hands the rest of a scan to the field.
    HWND field = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 0, 0, 10, 10,
                                 m_Pane, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!field)
        return nullptr;
    SendMessageW(field, WM_SETFONT, reinterpret_cast<WPARAM>(m_Font), FALSE);
    SendMessageW(field, EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(Wide(view::LABEL_PLACEHOLDER).c_str()));
    SetWindowSubclass(field, LabelFieldProc, i, reinterpret_cast<DWORD_PTR>(this));
    return field;
}

// Enter hands the field's text to the port's next unit; Escape drops it.
// Either way the field empties and the tile has the focus again, for the
// next scan.
LRESULT CALLBACK StationWindow::LabelFieldProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                               DWORD_PTR self)
{
    auto* window = reinterpret_cast<StationWindow*>(self);
    switch (msg) {
    case WM_GETDLGCODE:
        if (lParam && (reinterpret_cast<MSG*>(lParam)->wParam == VK_RETURN || reinterpret_cast<MSG*>(lParam)->wParam == VK_ESCAPE))
            return DLGC_WANTALLKEYS | DefSubclassProc(hwnd, msg, wParam, lParam);
        break;
    case WM_KEYDOWN:
        if (wParam == VK_RETURN || wParam == VK_ESCAPE)
            return 0;
        break;
    case WM_CHAR:
        if (wParam == '\r') {
            window->TakeLabel(static_cast<size_t>(id), hwnd);
            return 0;
        }
        if (wParam == 0x1B) {
            SetWindowTextW(hwnd, L"");
            if (id < window->m_Tiles.size())
                SetFocus(window->m_Tiles[id].m_Hwnd);
            return 0;
        }
        break;
    case WM_KILLFOCUS:
        // A compact tile's field closes once nothing is typed in it; the
        // tile draws its state line there again.
        if (window->m_Compact && GetWindowTextLengthW(hwnd) == 0 && id < window->m_Tiles.size()) {
            ShowWindow(hwnd, SW_HIDE);
            InvalidateRect(window->m_Tiles[id].m_Hwnd, nullptr, FALSE);
        }
        break;
    case WM_NCDESTROY: RemoveWindowSubclass(hwnd, LabelFieldProc, id); break;
    default: break;
    }
    return DefSubclassProc(hwnd, msg, wParam, lParam);
}

void StationWindow::TakeLabel(size_t i, HWND field)
{
    const int n = GetWindowTextLengthW(field);
    std::wstring text(static_cast<size_t>(std::max(0, n)) + 1, L'\0');
    text.resize(static_cast<size_t>(std::max(0, GetWindowTextW(field, text.data(), n + 1))));
    SetWindowTextW(field, L"");
    if (i < m_Tiles.size())
        SetFocus(m_Tiles[i].m_Hwnd);
    m_Model.SetLabel(i, Utf8(text));
    Redraw();
}

void StationWindow::PaintLabelLine(size_t i, HDC dc, int x, int y, int right)
{
    const TileView& t = m_Tiles[i].m_Shown;
    if (t.m_LabelLine.empty())
        return;
    const COLORREF window = GetSysColor(COLOR_WINDOW);
    const view::Rgb c = view::ToneColour(t.m_LabelTone, view::Rgb{GetRValue(window), GetGValue(window), GetBValue(window)});
    SetTextColor(dc, t.m_LabelTone == view::Tone::Attention ? RGB(c.r, c.g, c.b) : GetSysColor(COLOR_WINDOWTEXT));
    SelectObject(dc, m_Font);
    RECT r{x, y, std::max(x, static_cast<int>(LabelRect(RECT{0, 0, right + 8, 0}).left) - 6), y + LABEL_ROW - 2};
    // Wide, and no & prefix: the label is shown as typed.
    const std::wstring text = Wide(t.m_LabelLine);
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_SINGLELINE | DT_NOPREFIX | DT_VCENTER | DT_END_ELLIPSIS);
}

} // namespace fw::win32
