// The framework's headers first: <windows.h> defines IDOK, WM_DESTROY and the
// rest as macros, which would rewrite the framework's own constants. Below
// it, this file speaks in the Windows names, which carry the same values.
#include "framework/win32/win32_backend.h"

#include "framework/dialog.h"
#include "framework/dialog_manager.h"
#include "framework/mnemonic.h"
#include "framework/win32/dialog_template_win32.h"

#include <windows.h>

#include <commctrl.h>
#include <richedit.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// WindowHost's method names; here they must name the methods, not the A/W macros.
#undef MessageBox
#undef PostMessage

namespace fw::win32 {

namespace {

constexpr LONG RICH_TEXT_END = 2147483647; // both ends of the selection: past the last character
constexpr int HIGHLIGHT_POINT_TENTHS = 90;
constexpr LONG HIGHLIGHT_WEIGHT = 700;
constexpr const char* HIGHLIGHT_FACE = "Microsoft Sans Serif";

// The wait cursor is the process's, as the framework's application keeps it:
// nested users count up and down, and the last one out restores the cursor.
int g_WaitCursorCount = 0;
HCURSOR g_CursorBeforeWait = nullptr;

// The font of CreatePointFontIndirect: a height in tenths of a point turned
// into logical units of the screen.
HFONT CreatePointFont(LOGFONTA lf)
{
    HDC screen = ::GetDC(nullptr);
    POINT pt{0, ::MulDiv(::GetDeviceCaps(screen, LOGPIXELSY), lf.lfHeight, 720)};
    ::DPtoLP(screen, &pt, 1);
    POINT origin{0, 0};
    ::DPtoLP(screen, &origin, 1);
    lf.lfHeight = -std::abs(pt.y - origin.y);
    ::ReleaseDC(nullptr, screen);
    return ::CreateFontIndirectA(&lf);
}

class Win32Host final : public WindowHost {
public:
    Win32Host(CDialog& dialog, HWND owner) : m_Dialog(dialog), m_Owner(owner)
    {
        // A shared resource icon: it is never destroyed.
        m_Icon = ::LoadIconA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(APP_ICON_RESOURCE));
    }

    ~Win32Host() override
    {
        if (m_Dialog.Host() == this)
            m_Dialog.Attach(nullptr);
        if (m_BoldFont)
            ::DeleteObject(m_BoldFont);
    }

    Win32Host(const Win32Host&) = delete;
    Win32Host& operator=(const Win32Host&) = delete;

    int Run()
    {
        const std::vector<uint32_t> tpl = BuildDialogTemplate(m_Dialog.Template());
        const INT_PTR r = ::DialogBoxIndirectParamA(::GetModuleHandleA(nullptr),
                                                    reinterpret_cast<LPCDLGTEMPLATEA>(tpl.data()), m_Owner,
                                                    &Win32Host::DialogProc, reinterpret_cast<LPARAM>(this));
        if (m_Dialog.Host() == this)
            m_Dialog.Attach(nullptr);
        return static_cast<int>(r);
    }

    // Controls.
    void SetItemText(int id, const std::string& text) override
    {
        ::SetDlgItemTextA(m_Hwnd, id, IsGroupBox(id) ? DoubleAmpersands(text).c_str() : text.c_str());
    }

    std::string GetItemText(int id) override
    {
        HWND item = Item(id);
        if (!item)
            return {};
        const int n = ::GetWindowTextLengthA(item);
        std::string text(static_cast<size_t>(n) + 1, '\0');
        const int got = ::GetWindowTextA(item, text.data(), n + 1);
        text.resize(static_cast<size_t>(got > 0 ? got : 0));
        return IsGroupBox(id) ? UndoubleAmpersands(text) : text;
    }

    void EnableItem(int id, bool enable) override
    {
        if (HWND item = Item(id))
            ::EnableWindow(item, enable ? TRUE : FALSE);
    }

    bool IsItemEnabled(int id) override
    {
        HWND item = Item(id);
        return item && ::IsWindowEnabled(item);
    }

    void SetCheck(int id, bool checked) override { ::CheckDlgButton(m_Hwnd, id, checked ? BST_CHECKED : BST_UNCHECKED); }

    bool GetCheck(int id) override { return ::IsDlgButtonChecked(m_Hwnd, id) == BST_CHECKED; }

    // As GotoDlgCtrl: the dialog manager moves the focus and the default-button look.
    void SetFocusItem(int id) override
    {
        if (HWND item = Item(id))
            ::SendMessageA(m_Hwnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(item), TRUE);
    }

    // The window.
    void SetCaption(const std::string& text) override { ::SetWindowTextA(m_Hwnd, text.c_str()); }

    Rect GetWindowRect() override
    {
        RECT r{};
        ::GetWindowRect(m_Hwnd, &r);
        return Rect{r.left, r.top, r.right, r.bottom};
    }

    void MoveWindow(int x, int y, int cx, int cy, bool repaint) override
    {
        ::MoveWindow(m_Hwnd, x, y, cx, cy, repaint ? TRUE : FALSE);
    }

    Size PrimaryScreenSize() override { return Size{::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)}; }

    // Only the big icon: the system scales it for the caption.
    void SetBigIcon() override { ::SendMessageA(m_Hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_Icon)); }

    bool IsIconic() override { return ::IsIconic(m_Hwnd) != 0; }

    void Invalidate(bool erase) override { ::InvalidateRect(m_Hwnd, nullptr, erase ? TRUE : FALSE); }

    void UpdateWindow() override { ::UpdateWindow(m_Hwnd); }

    void RefreshItemStyle(int id) override
    {
        if (HWND item = Item(id))
            ::InvalidateRect(item, nullptr, TRUE);
    }

    // Timer and queue.
    UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs) override { return ::SetTimer(m_Hwnd, id, elapseMs, nullptr); }

    bool KillTimer(UINT_PTR id) override { return ::KillTimer(m_Hwnd, id) != 0; }

    bool PostMessage(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        return ::PostMessageA(m_Hwnd, message, wParam, lParam) != 0;
    }

    // One message of the thread's queue, waiting for it, through the dialog
    // manager's keyboard handling as the dialog's own loop would do it.
    void PumpMessage() override
    {
        MSG msg{};
        const BOOL got = ::GetMessageA(&msg, nullptr, 0, 0);
        if (got == 0) {
            // WM_QUIT belongs to the outer loop: leave it there.
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        if (got < 0)
            return;
        if (!m_Hwnd || !::IsDialogMessageA(m_Hwnd, &msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageA(&msg);
        }
    }

    // Modal boxes and dialogs.
    int MessageBox(const std::string& text, const std::string& caption, UINT type) override
    {
        return ::MessageBoxA(m_Hwnd, text.c_str(), caption.c_str(), type);
    }

    int RunModalChild(CDialog& child) override
    {
        Win32Host host(child, m_Hwnd);
        return host.Run();
    }

    void EndDialog(int result) override { ::EndDialog(m_Hwnd, result); }

    // System menu.
    bool HasSystemMenu() override { return SystemMenu() != nullptr; }

    void AppendSystemMenuSeparator() override
    {
        if (HMENU menu = SystemMenu())
            ::AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    }

    void AppendSystemMenuItem(UINT commandId, const std::string& text) override
    {
        if (HMENU menu = SystemMenu())
            ::AppendMenuA(menu, MF_STRING, commandId, text.c_str());
    }

    void EnableSystemMenuItem(UINT commandId, bool enable) override
    {
        if (HMENU menu = SystemMenu())
            ::EnableMenuItem(menu, commandId, MF_BYCOMMAND | (enable ? MF_ENABLED : MF_GRAYED));
    }

    // Wait cursor.
    void BeginWaitCursor() override
    {
        HCURSOR previous = ::SetCursor(::LoadCursorA(nullptr, IDC_WAIT));
        if (g_WaitCursorCount++ == 0)
            g_CursorBeforeWait = previous;
    }

    void EndWaitCursor() override
    {
        if (g_WaitCursorCount > 0 && --g_WaitCursorCount > 0)
            return;
        g_WaitCursorCount = 0;
        ::SetCursor(g_CursorBeforeWait ? g_CursorBeforeWait : ::LoadCursorA(nullptr, IDC_ARROW));
        g_CursorBeforeWait = nullptr;
    }

    // The desktop's handler of a mailto: or http:// target; its result is not looked at.
    void OpenExternal(const std::string& target) override
    {
        ::ShellExecuteA(nullptr, "open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    }

    void SetRichText(int id, const std::string& text) override
    {
        HWND box = Item(id);
        if (!box)
            return;
        ::SendMessageA(box, EM_AUTOURLDETECT, TRUE, 0);
        const LRESULT mask = ::SendMessageA(box, EM_GETEVENTMASK, 0, 0);
        ::SendMessageA(box, EM_SETEVENTMASK, 0, mask | ENM_LINK);
        CHARRANGE end{RICH_TEXT_END, RICH_TEXT_END};
        ::SendMessageA(box, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&end));
        // The same text, one line at a time: Wine's rich edit looks for links
        // only in the paragraphs around the insertion point, so a block
        // replaced in one piece would leave its first lines without links.
        // Each piece lands at the end, where the previous one left the caret.
        for (size_t from = 0; from < text.size();) {
            const size_t lf = text.find('\n', from);
            const size_t to = lf == std::string::npos ? text.size() : lf + 1;
            const std::string line = text.substr(from, to - from);
            ::SendMessageA(box, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(line.c_str()));
            from = to;
        }
    }

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        Win32Host* host = nullptr;
        if (message == WM_INITDIALOG) {
            host = reinterpret_cast<Win32Host*>(lParam);
            ::SetWindowLongPtrA(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(host));
            host->m_Hwnd = hwnd;
            host->m_Dialog.Attach(host);
        } else {
            host = reinterpret_cast<Win32Host*>(::GetWindowLongPtrA(hwnd, DWLP_USER));
        }
        if (!host || host->m_Dialog.Host() != host)
            return FALSE; // before WM_INITDIALOG, or after WM_DESTROY
        return host->HandleMessage(message, wParam, lParam);
    }

    INT_PTR HandleMessage(UINT message, WPARAM wParam, LPARAM lParam)
    {
        switch (message) {
        case WM_INITDIALOG:
            PrepareTransparentRichText();
            KeepNoPrefixStaticsOutOfMnemonics();
            // TRUE: the dialog manager gives the focus to the first tab stop.
            return m_Dialog.OnInitDialog() ? TRUE : FALSE;
        case WM_CTLCOLORSTATIC:
            return OnCtlColorStatic(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
        case WM_NOTIFY:
            return OnNotify(wParam, reinterpret_cast<NMHDR*>(lParam));
        case WM_PAINT:
            if (::IsIconic(m_Hwnd)) {
                PaintIcon();
                return TRUE;
            }
            break;
        case WM_QUERYDRAGICON:
            // One of the messages whose answer is the dialog procedure's own result.
            return reinterpret_cast<INT_PTR>(m_Icon);
        case WM_SETCURSOR:
            if (g_WaitCursorCount > 0) {
                ::SetCursor(::LoadCursorA(nullptr, IDC_WAIT));
                return Result(TRUE);
            }
            break;
        case WM_COMMAND:
            // The Escape key and the Close entry reach IDCANCEL even while
            // "Done" is disabled; the rule the other backends keep in their
            // dialog manager refuses them then, as the button itself would.
            if (LOWORD(wParam) == IDCANCEL && HIWORD(wParam) == BN_CLICKED) {
                HWND cancel = Item(IDCANCEL);
                if (!CancelCommandAllowed(cancel != nullptr, cancel && ::IsWindowEnabled(cancel)))
                    return Result(0);
            }
            break;
        case WM_DESTROY: {
            const auto r = m_Dialog.WindowProc(message, wParam, lParam);
            m_Dialog.Attach(nullptr);
            return r ? Result(*r) : FALSE;
        }
        default:
            break;
        }
        const auto r = m_Dialog.WindowProc(message, wParam, lParam);
        return r ? Result(*r) : FALSE;
    }

    // A handled message: its result goes where the dialog manager reads it.
    INT_PTR Result(LRESULT value)
    {
        ::SetWindowLongPtrA(m_Hwnd, DWLP_MSGRESULT, value);
        return TRUE;
    }

    // The base handling gives the brush and colours; a highlighted line gets
    // the bold font, the dark red text and a transparent background on top.
    INT_PTR OnCtlColorStatic(HDC dc, HWND control)
    {
        const auto brush = static_cast<INT_PTR>(
            ::DefWindowProcA(m_Hwnd, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control)));
        const CtlColor c = m_Dialog.OnCtlColor(::GetDlgCtrlID(control));
        HFONT dialogFont = reinterpret_cast<HFONT>(::SendMessageA(m_Hwnd, WM_GETFONT, 0, 0));
        HFONT controlFont = reinterpret_cast<HFONT>(::SendMessageA(control, WM_GETFONT, 0, 0));
        if (c.highlighted) {
            HFONT bold = BoldFont();
            ::SelectObject(dc, bold);
            ::SetTextColor(dc, HIGHLIGHT_RGB);
            ::SetBkMode(dc, TRANSPARENT);
            // Some static controls select their own font after asking for the
            // colours (Wine's do): the control gets the bold font as well,
            // without a repaint of its own.
            if (controlFont != bold)
                ::SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(bold), FALSE);
        } else if (m_BoldFont && controlFont == m_BoldFont) {
            ::SelectObject(dc, dialogFont);
            ::SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(dialogFont), FALSE);
        }
        return brush;
    }

    // A transparent rich-text box shows the dialog's face colour. Windows'
    // rich edit leaves its background undrawn for WS_EX_TRANSPARENT; Wine's
    // paints it white, so the box is given the dialog's colour as well.
    void PrepareTransparentRichText()
    {
        for (const ControlTemplate& c : m_Dialog.Template().controls)
            if (c.kind == ControlKind::RichEdit && (c.style & STYLE_TRANSPARENT))
                if (HWND box = Item(c.id))
                    ::SendMessageA(box, EM_SETBKGNDCOLOR, 0, static_cast<LPARAM>(::GetSysColor(COLOR_3DFACE)));
    }

    // Wine's dialog manager looks for a control's mnemonic (the character
    // after a single '&') in the text of every static, even one of the
    // no-prefix style, which shows its '&' as it is: "Ve4 & Zu8" and "Press &
    // release" make the blank a mnemonic, and Space on a focused push button
    // moves the focus on (to the checked port) instead of pressing the
    // button. Under Wine, a no-prefix static whose text holds such a mark
    // does not answer as a static; Windows honours the no-prefix style, and
    // there every static stays one, so the arrow keys skip them as Windows
    // skips statics. The text is looked at on each query: the reset prompt
    // comes and goes.
    static LRESULT CALLBACK NoPrefixStaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                               UINT_PTR subclassId, DWORD_PTR)
    {
        if (message == WM_NCDESTROY)
            ::RemoveWindowSubclass(hwnd, &Win32Host::NoPrefixStaticProc, subclassId);
        const LRESULT r = ::DefSubclassProc(hwnd, message, wParam, lParam);
        if (message != WM_GETDLGCODE || !(r & DLGC_STATIC))
            return r;
        std::string text(static_cast<size_t>(std::max(0, ::GetWindowTextLengthA(hwnd))) + 1, '\0');
        text.resize(static_cast<size_t>(std::max(0, ::GetWindowTextA(hwnd, text.data(), static_cast<int>(text.size())))));
        return fw::HasMnemonicMark(text) ? (r & ~static_cast<LRESULT>(DLGC_STATIC)) : r;
    }

    static bool RunningUnderWine()
    {
        HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
        return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }

    void KeepNoPrefixStaticsOutOfMnemonics()
    {
        static const bool underWine = RunningUnderWine();
        if (!underWine)
            return;
        for (HWND c = ::GetWindow(m_Hwnd, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
            char cls[16] = {};
            ::GetClassNameA(c, cls, sizeof cls);
            const LONG_PTR style = ::GetWindowLongPtrA(c, GWL_STYLE);
            if (::lstrcmpiA(cls, "Static") == 0 && (style & SS_NOPREFIX) && (style & SS_TYPEMASK) != SS_ICON)
                ::SetWindowSubclass(c, &Win32Host::NoPrefixStaticProc, 1, 0);
        }
    }

    HFONT BoldFont()
    {
        if (!m_BoldFont) {
            LOGFONTA lf{};
            lf.lfHeight = HIGHLIGHT_POINT_TENTHS;
            lf.lfWeight = HIGHLIGHT_WEIGHT;
            std::strncpy(lf.lfFaceName, HIGHLIGHT_FACE, LF_FACESIZE - 1);
            m_BoldFont = CreatePointFont(lf);
        }
        return m_BoldFont;
    }

    // Link clicks of a rich-text box become the framework's LinkNotify, with
    // the characters of the link's range read from the control.
    INT_PTR OnNotify(WPARAM wParam, NMHDR* header)
    {
        if (!header || header->code != EN_LINK)
            return FALSE;
        const auto* link = reinterpret_cast<const ENLINK*>(header);
        LinkNotify n;
        n.controlId = static_cast<int>(header->idFrom);
        n.code = EN_LINK;
        n.mouseMessage = link->msg;
        n.rangeMin = link->chrg.cpMin;
        n.rangeMax = link->chrg.cpMax;
        if (link->chrg.cpMax > link->chrg.cpMin) {
            std::string text(static_cast<size_t>(link->chrg.cpMax - link->chrg.cpMin) + 1, '\0');
            TEXTRANGEA range{};
            range.chrg = link->chrg;
            range.lpstrText = text.data();
            const LRESULT got = ::SendMessageA(header->hwndFrom, EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&range));
            text.resize(got > 0 ? static_cast<size_t>(got) : 0);
            n.text = text;
        }
        const auto r = m_Dialog.WindowProc(WM_NOTIFY, wParam, reinterpret_cast<LPARAM>(&n));
        return r ? Result(n.result) : FALSE;
    }

    // The icon, centred, in place of the window while it is minimised.
    void PaintIcon()
    {
        PAINTSTRUCT ps{};
        HDC dc = ::BeginPaint(m_Hwnd, &ps);
        ::SendMessageA(m_Hwnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
        RECT client{};
        ::GetClientRect(m_Hwnd, &client);
        const int x = (client.right - client.left - ::GetSystemMetrics(SM_CXICON) + 1) / 2;
        const int y = (client.bottom - client.top - ::GetSystemMetrics(SM_CYICON) + 1) / 2;
        ::DrawIcon(dc, x, y, m_Icon);
        ::EndPaint(m_Hwnd, &ps);
    }

    HWND Item(int id) const { return m_Hwnd ? ::GetDlgItem(m_Hwnd, id) : nullptr; }

    bool IsGroupBox(int id) const
    {
        const ControlTemplate* c = m_Dialog.Template().Find(id);
        return c && c->kind == ControlKind::GroupBox;
    }

    HMENU SystemMenu() const { return m_Hwnd ? ::GetSystemMenu(m_Hwnd, FALSE) : nullptr; }

    CDialog& m_Dialog;
    HWND m_Owner;
    HWND m_Hwnd = nullptr;
    HICON m_Icon = nullptr;
    HFONT m_BoldFont = nullptr;
};

} // namespace

int Win32Backend::RunModal(CDialog& dialog)
{
    Win32Host host(dialog, nullptr);
    return host.Run();
}

} // namespace fw::win32
