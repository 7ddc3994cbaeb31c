// The station window's commands on Windows: the firmware chosen or dropped,
// Start and Stop with their questions, Copy result and closing; the window,
// its tiles and its messages are station_window_win32.cpp's.
#include "station/win32/station_window_win32.h"

#include <commdlg.h>

namespace fw::win32 {

using qd::station::Tile;
namespace view = qd::station;

bool StationWindow::OpenFirmware(const std::string& path, bool box)
{
    if (m_Model.AnyRunning()) {
        if (box)
            MessageBoxA(m_Hwnd, view::STOP_BEFORE_FIRMWARE, m_Title.c_str(),
                        MB_OK | MB_ICONINFORMATION);
        return false;
    }
    const qd::station::FirmwareInfo& f = m_Model.LoadFirmware(path);
    if (!f.m_Ok && box)
        MessageBoxA(m_Hwnd, f.m_Message.c_str(), m_Title.c_str(), MB_OK | MB_ICONWARNING);
    Redraw();
    return f.m_Ok;
}

void StationWindow::ChooseFirmware()
{
    char file[MAX_PATH + 1] = {};
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = m_Hwnd;
    ofn.lpstrFilter = "Firmware (*.txt;*.hex;*.ihx)\0*.txt;*.hex;*.ihx\0All files (*.*)\0*.*\0";
    ofn.lpstrFile = file;
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrTitle = view::OPEN_FIRMWARE_TITLE;
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (GetOpenFileNameA(&ofn))
        OpenFirmware(file, true);
}

void StationWindow::SetViewOptions(const qd::station::ViewOptions& options)
{
    m_ViewOptions = options;
    Redraw();
}

void StationWindow::SetStartNewPorts(bool on)
{
    SendMessageA(m_StartNew, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
    m_Model.SetStartNewPorts(on);
}

void StationWindow::StartAll()
{
    m_Model.StartAll();
    Redraw();
}

void StationWindow::StopAll()
{
    if (!ConfirmStop(m_Model.UnitsInTransfer(), false))
        return;
    m_Model.StopAll();
    Redraw();
}

bool StationWindow::ConfirmStop(const std::vector<size_t>& tiles, bool closing)
{
    if (tiles.empty())
        return true;
    const std::string text = view::ConfirmStopText(m_Model.Tiles(), tiles, closing, m_Model.Now(), m_ViewOptions);
    return MessageBoxA(m_Hwnd, text.c_str(), m_Title.c_str(), MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

void StationWindow::Toggle(size_t i)
{
    if (i >= m_Model.Tiles().size())
        return;
    Select(i);
    const Tile& t = m_Model.Tiles()[i];
    if (t.m_Running) {
        if (t.InTransfer() && !ConfirmStop({i}, false))
            return;
        m_Model.Stop(i);
    } else if (!m_Model.Firmware().m_Ok) {
        MessageBoxA(m_Hwnd, view::OPEN_FIRMWARE_FIRST, m_Title.c_str(), MB_OK | MB_ICONINFORMATION);
        return;
    } else {
        m_Model.Start(i);
    }
    Redraw();
}

void StationWindow::CopyResult()
{
    const auto& tiles = m_Model.Tiles();
    if (m_Selected >= tiles.size() || tiles[m_Selected].m_LastResult.empty())
        return;
    std::string text;
    for (char c : tiles[m_Selected].m_LastResult) {
        if (c == '\n')
            text += '\r';
        text += c;
    }
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (n <= 0 || !OpenClipboard(m_Hwnd))
        return;
    EmptyClipboard();
    if (HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(n) * sizeof(wchar_t))) {
        if (auto* w = static_cast<wchar_t*>(GlobalLock(mem))) {
            MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, w, n);
            GlobalUnlock(mem);
            if (!SetClipboardData(CF_UNICODETEXT, mem))
                GlobalFree(mem);
        } else {
            GlobalFree(mem);
        }
    }
    CloseClipboard();
}

bool StationWindow::TryClose()
{
    m_Model.Poll();
    if (!ConfirmStop(m_Model.UnitsInTransfer(), true))
        return false;
    m_Model.StopAll();
    DestroyWindow(m_Hwnd);
    return true;
}

} // namespace fw::win32
