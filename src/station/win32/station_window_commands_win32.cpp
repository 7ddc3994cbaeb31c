// The station window's commands on Windows: the firmware chosen or dropped,
// Start and Stop with their questions, Copy result, the selection and the
// attention list, closing; the window, its tiles and its messages are
// station_window_win32.cpp's.
#include "station/win32/station_window_win32.h"

#include <commdlg.h>

namespace fw::win32 {

using qd::station::Tile;
namespace view = qd::station;

bool StationWindow::OpenFirmware(const std::string& path, bool box)
{
    // While anything runs the path is not loaded at all, so the firmware in use stays as it is.
    // With box false the refusal is silent and the caller has just the false to go by.
    if (m_Model.AnyRunning()) {
        if (box)
            MessageBoxA(m_Hwnd, view::STOP_BEFORE_FIRMWARE, m_Title.c_str(),
                        MB_OK | MB_ICONINFORMATION);
        return false;
    }
    const qd::station::FirmwareInfo& f = m_Model.LoadFirmware(path);
    if (!f.m_Ok && box)
        MessageBoxA(m_Hwnd, f.m_Message.c_str(), m_Title.c_str(), MB_OK | MB_ICONWARNING);
    // Runs after a failed load too: the firmware line and the Start all button are set from
    // m_Model.Firmware().
    Redraw();
    return f.m_Ok;
}

void StationWindow::ChooseFirmware()
{
    char file[MAX_PATH + 1] = {};
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = m_Hwnd;
    // Pairs of name and pattern, each ended by a zero. The list itself ends with a second zero,
    // which the literal's own terminator supplies.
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
    // The caller's m_Remembered is replaced after the copy; the other way round the copy would
    // overwrite it.
    m_ViewOptions.m_Remembered = m_Remembered;
    Redraw();
}

void StationWindow::SetStartNewPorts(bool on)
{
    // BM_SETCHECK sends no BN_CLICKED, so the handler in OnMain does not run and the model has to
    // be told here.
    SendMessageA(m_StartNew, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
    m_Model.SetStartNewPorts(on);
}

void StationWindow::StartAll()
{
    view::StartAll(m_Model, m_ViewOptions);
    Redraw();
}

void StationWindow::StopAll()
{
    // Asks about units in transfer; when there are none, ConfirmStop returns true without a
    // question and the waiting ports stop at once.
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
    // No is the default button, so a stray Enter leaves the transfers running. The box pumps
    // messages, so the timer's ticks and polls go on while it stands.
    return MessageBoxA(m_Hwnd, text.c_str(), m_Title.c_str(), MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

void StationWindow::Toggle(size_t i)
{
    if (i >= m_Model.Tiles().size())
        return;
    // Select redraws and may lay out again, so it comes before the reference to the tile is taken.
    Select(i);
    const Tile& t = m_Model.Tiles()[i];
    if (t.m_Running) {
        if (t.InTransfer() && !ConfirmStop({i}, false))
            return;
        m_Model.Stop(i);
    } else if (!m_Model.Firmware().m_Ok) {
        MessageBoxA(m_Hwnd, view::OPEN_FIRMWARE_FIRST, m_Title.c_str(), MB_OK | MB_ICONINFORMATION);
        return;
    } else if (view::MayStart(t, m_ViewOptions)) {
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
    // Clipboard text ends its lines with CR LF: "a\nb" goes out as "a\r\nb".
    for (char c : tiles[m_Selected].m_LastResult) {
        if (c == '\n')
            text += '\r';
        text += c;
    }
    // A length of -1 counts the closing zero: "OK" gives n = 3 and a block of 6 bytes. Measured
    // before the clipboard is opened, so a failed conversion leaves its content alone.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (n <= 0 || !OpenClipboard(m_Hwnd))
        return;
    EmptyClipboard();
    if (HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(n) * sizeof(wchar_t))) {
        if (auto* w = static_cast<wchar_t*>(GlobalLock(mem))) {
            MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, w, n);
            GlobalUnlock(mem);
            // Once this succeeds the system owns the block; it is freed here on failure alone.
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
    // Fetches the latest state first, so that the question is not about a transfer that has just
    // ended.
    m_Model.Poll();
    if (!ConfirmStop(m_Model.UnitsInTransfer(), true))
        return false;
    m_Model.StopAll();
    DestroyWindow(m_Hwnd);
    return true;
}

void StationWindow::Select(size_t i)
{
    if (i >= m_Tiles.size())
        return;
    const size_t before = m_Selected;
    // Set before SetFocus, whose WM_SETFOCUS calls Select again when m_Selected is another tile.
    m_Selected = i;
    if (GetFocus() != m_Tiles[i].m_Hwnd && GetFocus() != m_Tiles[i].m_Button)
        SetFocus(m_Tiles[i].m_Hwnd);
    // Into view.
    RECT pane;
    GetClientRect(m_Pane, &pane);
    const int height = TileHeight();
    // The row's top in unscrolled pixels: tile 9 in 4 columns is in row 2, two heights and gaps
    // down. The gaps 4 and 6 must match those in LayoutTiles.
    const int top = static_cast<int>(i / static_cast<size_t>(m_Columns)) * (height + (m_Compact ? 4 : 6));
    if (top < m_Scroll)
        ScrollTo(top);
    else if (top + height > m_Scroll + pane.bottom)
        ScrollTo(top + height - static_cast<int>(pane.bottom));
    if (before < m_Tiles.size())
        InvalidateRect(m_Tiles[before].m_Hwnd, nullptr, TRUE);
    InvalidateRect(m_Tiles[i].m_Hwnd, nullptr, TRUE);
    Redraw();
}

void StationWindow::MoveSelection(int dx, int dy, size_t from)
{
    const long n = static_cast<long>(m_Tiles.size());
    // Plain index steps: in 4 columns, down from 5 is 9, and left from 4 is 3, the end of the row
    // above. Signed, so that a step before tile 0 shows as negative and is dropped.
    const long to = static_cast<long>(from) + dx + dy * m_Columns;
    if (to >= 0 && to < n)
        Select(static_cast<size_t>(to));
}

void StationWindow::ShowAttention(const std::vector<qd::station::AttentionItem>& items)
{
    // Redraw calls this each time; without the comparison each call would lay out the whole window
    // again.
    if (items == m_AttentionShown)
        return;
    m_AttentionShown = items;
    // Four tiles, then a button that says how many more (it selects the next of them).
    const size_t room = m_Attention.size() - 1;
    for (size_t k = 0; k < m_Attention.size(); ++k) {
        if (k == room) {
            if (items.size() > room)
                SetWindowTextA(m_Attention[k], ("and " + std::to_string(items.size() - room) + " more").c_str());
            ShowWindow(m_Attention[k], items.size() > room ? SW_SHOWNA : SW_HIDE);
        } else if (k < items.size()) {
            SetWindowTextA(m_Attention[k], items[k].m_Text.c_str());
            ShowWindow(m_Attention[k], SW_SHOWNA);
        } else {
            ShowWindow(m_Attention[k], SW_HIDE);
        }
    }
    // The buttons are as wide as their new texts, so they are placed again.
    Layout();
}

} // namespace fw::win32
