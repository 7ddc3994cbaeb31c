// The station window's field for a network port on Windows: a name typed
// there (Enter or Add port) becomes a tile like a COM port named on the
// command line, and is remembered for the next start; a remembered port's
// tile has "Remove port" in its context menu. The texts, the rule of which
// names are taken and the list are the view model's
// (station/station_view.h); adding connects nothing.
#include "station/win32/station_window_win32.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace fw::win32 {

namespace view = qd::station;
using qd::station::Tile;

void StationWindow::MakeAddPort()
{
    HINSTANCE inst = GetModuleHandleA(nullptr);
    auto make = [&](DWORD exStyle, const char* cls, const char* text, DWORD style, int id) {
        HWND h = CreateWindowExA(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10, m_Hwnd,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), inst, nullptr);
        SendMessageA(h, WM_SETFONT, reinterpret_cast<WPARAM>(m_Font), FALSE);
        return h;
    };
    m_AddField = make(WS_EX_CLIENTEDGE, "EDIT", "", WS_TABSTOP | ES_AUTOHSCROLL, ID_ADD_FIELD);
    const char* cue = view::ADD_PORT_PLACEHOLDER;
    const std::wstring wideCue(cue, cue + std::strlen(cue)); // ASCII
    SendMessageW(m_AddField, EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(wideCue.c_str()));
    SetWindowSubclass(m_AddField, AddFieldProc, 0, reinterpret_cast<DWORD_PTR>(this));
    m_Add = make(0, "BUTTON", view::ADD_PORT_BUTTON, WS_TABSTOP | BS_PUSHBUTTON, ID_ADD_PORT);
    // The typed name as it stands: no '&' prefixes, placed with the run log's
    // line; as many lines as it says (the stored names left out at the start).
    m_AddProblem = make(0, "STATIC", "", SS_LEFT | SS_NOPREFIX, ID_ADD_PROBLEM);
    ShowWindow(m_AddProblem, SW_HIDE);
}

int StationWindow::LayoutAddPort(int right, int y, int height, int gap)
{
    const int fieldW = 250, addW = 90;
    MoveWindow(m_Add, right - addW, y, addW, height, TRUE);
    MoveWindow(m_AddField, right - addW - gap - fieldW, y, fieldW, height, TRUE);
    return fieldW + gap + addW + gap;
}

// Enter in the field adds its port.
LRESULT CALLBACK StationWindow::AddFieldProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                             DWORD_PTR self)
{
    switch (msg) {
    case WM_GETDLGCODE:
        if (lParam && reinterpret_cast<MSG*>(lParam)->wParam == VK_RETURN)
            return DLGC_WANTALLKEYS | DefSubclassProc(hwnd, msg, wParam, lParam);
        break;
    case WM_KEYDOWN:
        if (wParam == VK_RETURN)
            return 0;
        break;
    case WM_CHAR:
        if (wParam == '\r') {
            reinterpret_cast<StationWindow*>(self)->AddPort();
            return 0;
        }
        break;
    case WM_NCDESTROY: RemoveWindowSubclass(hwnd, AddFieldProc, id); break;
    default: break;
    }
    return DefSubclassProc(hwnd, msg, wParam, lParam);
}

void StationWindow::AddPort()
{
    const int n = GetWindowTextLengthA(m_AddField);
    std::string name(static_cast<size_t>(n > 0 ? n : 0) + 1, '\0');
    name.resize(static_cast<size_t>(std::max(0, GetWindowTextA(m_AddField, name.data(), n + 1))));
    SayAddProblem(m_Remembered ? m_Remembered->Add(name) : view::AddNetworkPort(m_Model, name));
    const auto& tiles = m_Model.Tiles();
    const auto added = std::find_if(tiles.begin(), tiles.end(), [&](const Tile& t) { return t.m_Port.m_Device == name; });
    if (added == tiles.end())
        return;
    SetWindowTextA(m_AddField, "");
    Redraw();
    // The new tile (or the one already there) is selected and in sight.
    Select(static_cast<size_t>(added - tiles.begin()));
}

void StationWindow::SayAddProblem(const std::string& text)
{
    SetWindowTextA(m_AddProblem, text.c_str());
    ShowWindow(m_AddProblem, text.empty() ? SW_HIDE : SW_SHOW);
    Layout();
}

int StationWindow::AddProblemHeight(int width) const
{
    const int n = GetWindowTextLengthA(m_AddProblem);
    std::string text(static_cast<size_t>(std::max(0, n)) + 1, '\0');
    text.resize(static_cast<size_t>(std::max(0, GetWindowTextA(m_AddProblem, text.data(), n + 1))));
    HDC dc = GetDC(m_AddProblem);
    HGDIOBJ old = SelectObject(dc, m_Font);
    RECT rc{0, 0, width, 0};
    DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &rc, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, old);
    ReleaseDC(m_AddProblem, dc);
    return std::max(18, static_cast<int>(rc.bottom) + 2);
}

void StationWindow::RememberPorts(qd::station::RememberedPorts* ports)
{
    m_Remembered = ports;
    m_ViewOptions.m_Remembered = ports;
    SayAddProblem(view::RestoreRememberedPorts(ports));
    Redraw();
}

// The context menu of the tile (or its button) under the mouse, or of the
// focused tile (from the keyboard): "Remove port" on a remembered network port.
bool StationWindow::TileMenu(HWND clicked, LPARAM at)
{
    // The message comes up from the tile by way of the pane, and may name
    // the pane by then: the tile is the one under the mouse, or the focused one.
    POINT p{GET_X_LPARAM(at), GET_Y_LPARAM(at)};
    const HWND focus = GetFocus();
    RECT pane; // a tile scrolled out of sight lies under the buttons
    GetWindowRect(m_Pane, &pane);
    const bool inPane = PtInRect(&pane, p) != FALSE;
    size_t i = 0;
    for (; i < m_Tiles.size(); ++i) {
        const TileWindow& t = m_Tiles[i];
        RECT rc;
        GetWindowRect(t.m_Hwnd, &rc);
        if (t.m_Hwnd == clicked || t.m_Button == clicked || t.m_Label == clicked ||
            (at == -1 ? focus == t.m_Hwnd || focus == t.m_Button : inPane && PtInRect(&rc, p) != FALSE))
            break;
    }
    if (!m_Remembered || !m_Remembered->Remembers(i))
        return false;
    Select(i);
    if (at == -1) { // from the keyboard: at the tile's top left corner
        RECT rc;
        GetWindowRect(m_Tiles[i].m_Hwnd, &rc);
        p = {rc.left + 20, rc.top + 20};
    }
    HMENU menu = CreatePopupMenu();
    AppendMenuA(menu, MF_STRING | (m_Remembered->Removable(i) ? 0 : MF_GRAYED), ID_REMOVE_PORT,
                view::REMOVE_PORT_ITEM);
    const UINT chosen = static_cast<UINT>(
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, p.x, p.y, 0, m_Hwnd, nullptr));
    DestroyMenu(menu);
    if (chosen == ID_REMOVE_PORT)
        RemovePort(i);
    return true;
}

void StationWindow::RemovePort(size_t i)
{
    if (m_Remembered)
        SayAddProblem(m_Remembered->Remove(i));
    Redraw();
}

} // namespace fw::win32
