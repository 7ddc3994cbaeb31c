// The station window's field for a network port on Windows: a name typed
// there (Enter or Add port) becomes a tile like a COM port named on the
// command line. The texts and the rule of which names are taken are the view
// model's (station/station_view.h); adding connects nothing.
#include "station/win32/station_window_win32.h"

#include <commctrl.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace fw::win32 {

namespace view = qd::station;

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
    // The typed name as it stands: no '&' prefixes, placed with the run log's line.
    m_AddProblem = make(0, "STATIC", "", SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, ID_ADD_PROBLEM);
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
    const std::string problem = view::AddNetworkPort(m_Model, name);
    SetWindowTextA(m_AddProblem, problem.c_str());
    const bool shown = IsWindowVisible(m_AddProblem) != FALSE;
    if (shown != !problem.empty()) {
        ShowWindow(m_AddProblem, problem.empty() ? SW_HIDE : SW_SHOW);
        Layout();
    }
    if (!problem.empty())
        return;
    SetWindowTextA(m_AddField, "");
    Redraw();
    // The new tile (or the one already there) is selected and in sight.
    for (size_t i = 0; i < m_Model.Tiles().size(); ++i)
        if (m_Model.Tiles()[i].m_Port.m_Device == name)
            Select(i);
}

} // namespace fw::win32
