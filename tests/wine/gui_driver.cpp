// Test-only driver of the Windows program under Wine: it finds the dialog
// windows by their captions, clicks buttons, reads control texts, message
// boxes and window positions, and plays two outside parties: the companion
// serial test program (a window that holds a COM port and lets go of it on
// request) and the handler that the shell starts for a mailto: or http: link.
//
//   qd-gui-driver COMMAND ARGS...      (exit 0: done; 1: not found or timed out; 2: usage)
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs one command per start of the program and reports through stdout and the exit code. main
// works in stages: record, companion and the message-box commands come first, then those for which
// the window may be absent, then those that need the window, then those that also need a control
// or key number. Waiting is done by polling against a tick count, and the window is looked up by
// caption on each run, so nothing carries over between runs. The companion command is the
// exception in shape: it stays in a message loop, with its state in one global that its window
// procedure reads.
constexpr DWORD DEFAULT_TIMEOUT_MS = 20000;
constexpr DWORD POLL_MS = 50;
// The class name the system gives to dialogs and message boxes.
constexpr const char* DIALOG_CLASS = "#32770";
// The request is in wParam and the COM number in lParam. The sending program must use the same
// three numbers, or the request is only logged as unknown or not noticed at all.
constexpr UINT WM_PORT_REQUEST = WM_APP + 101;
constexpr WPARAM PORT_RELEASE = 1001;
constexpr WPARAM PORT_RECLAIM = 1002;

// Reads an optional time limit in decimal milliseconds from argv[index], with the default when the
// argument is absent. Text that is no number gives 0, which makes the waiting loops look once and
// then give up.
DWORD Timeout(int argc, char** argv, int index)
{
    return argc > index ? static_cast<DWORD>(std::strtoul(argv[index], nullptr, 10)) : DEFAULT_TIMEOUT_MS;
}

// Finds a control by id at any depth, because EnumChildWindows also walks the children of
// children. The first match ends the walk; null means there was none.
HWND FindDescendant(HWND parent, int id)
{
    // The callback must be a plain function, so its lambda captures nothing and gets this struct
    // through the LPARAM.
    struct Search {
        int id;
        HWND found;
    } search{id, nullptr};
    ::EnumChildWindows(
        parent,
        [](HWND w, LPARAM p) -> BOOL {
            auto* s = reinterpret_cast<Search*>(p);
            if (::GetDlgCtrlID(w) != s->id)
                return TRUE;
            s->found = w;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Prefers a real dialog with the caption, so that another kind of window with the same title is
// taken only when there is no such dialog. A hidden window counts as absent, which is what
// wait-gone relies on.
HWND FindDialog(const char* title)
{
    HWND w = ::FindWindowA(DIALOG_CLASS, title);
    if (!w) // a program's own window class (the station's window)
        w = ::FindWindowA(nullptr, title);
    return (w && ::IsWindowVisible(w)) ? w : nullptr;
}

// Looks first and checks the time afterwards, so even a limit of 0 gives one look.
HWND WaitDialog(const char* title, DWORD timeoutMs)
{
    const DWORD start = ::GetTickCount();
    for (;;) {
        if (HWND w = FindDialog(title))
            return w;
        // The unsigned difference stays right when the tick count wraps: a start of 0xFFFFFFF0 and
        // a present count of 0x10 give 0x20, or 32 ms.
        if (::GetTickCount() - start >= timeoutMs)
            return nullptr;
        ::Sleep(POLL_MS);
    }
}

std::string WindowText(HWND w)
{
    const int n = ::GetWindowTextLengthA(w);
    // One more than the length, as GetWindowTextA also writes a closing zero and counts it in the
    // size it is given.
    std::string s(static_cast<size_t>(n) + 1, '\0');
    const int got = ::GetWindowTextA(w, s.data(), n + 1);
    // Cuts the string to what was really copied, which drops the closing zero. A failed call or an
    // empty text gives an empty string.
    s.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return s;
}

std::string ClassOf(HWND w)
{
    char name[64] = {};
    ::GetClassNameA(w, name, sizeof name);
    return name;
}

// Texts on one line for the log: line feeds as \n.
std::string Escaped(const std::string& s)
{
    std::string out;
    for (char c : s) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

// The text of a message box: its one static that is not the icon.
std::string BoxText(HWND box)
{
    // The longest text wins, so an empty static beside the message does not matter. The result
    // stays empty while no static has a text, and box-text uses that to try again.
    std::string best;
    for (HWND c = ::GetWindow(box, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
        // The kind of static is a number in the low style bits, not a flag, so it has to be masked
        // out before it is compared.
        if (ClassOf(c) != "Static" || (::GetWindowLongA(c, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
            continue;
        const std::string t = WindowText(c);
        if (t.size() > best.size())
            best = t;
    }
    return best;
}

int Usage()
{
    std::fputs("usage: qd-gui-driver COMMAND ARGS...\n"
               "  wait-window TITLE [MS]        wait for a visible dialog with this caption\n"
               "  wait-gone TITLE [MS]          wait until it is gone\n"
               "  rect TITLE                    x y width height of the window\n"
               "  item-rect TITLE ID            x y width height of a control (screen)\n"
               "  text TITLE ID                 the text of a control\n"
               "  wait-text TITLE ID TEXT [MS]  wait until the text contains TEXT\n"
               "  wait-exact TITLE ID TEXT [MS] wait until the text is TEXT (may be empty)\n"
               "  state TITLE                   every control: id class enabled checked text\n"
               "  tooltip TITLE [MS]            wait for a tooltip of the window's program; its text\n"
               "  focus TITLE                   the id of the control with the focus\n"
               "  click TITLE ID                press a button (refused when it is disabled)\n"
               "  set-focus TITLE ID            give a control the keyboard focus\n"
               "  dlgcode TITLE ID              static or not-static, as WM_GETDLGCODE answers\n"
               "  syscommand TITLE CMD          a system-menu command (decimal or 0x hex)\n"
               "  close TITLE                   WM_CLOSE, as the caption's X button does\n"
               "  close-any TITLE               WM_CLOSE to any top-level window with this title\n"
               "  key TITLE VK                  a key press to the control with the focus\n"
               "  show TITLE minimize|restore   minimise or restore the window\n"
               "  move TITLE X Y W H            place and size the window\n"
               "  windows TITLE CLASS           every visible descendant of that class: id x y w h text\n"
               "  repaint TITLE                 the window and every child drawn again from scratch\n"
               "  box-text CAPTION [MS]         wait for a message box and print its text\n"
               "  box-close CAPTION [ID]        press a button of the box (default IDOK)\n"
               "  companion TITLE PORT LOG      play the companion program holding COMn\n"
               "  record FILE ARGS...           append the arguments as one line to FILE\n",
               stderr);
    return 2;
}

// The companion serial test program: holds the port and gives it up and
// takes it back as the updater asks.
struct Companion {
    int port = 0;
    // INVALID_HANDLE_VALUE means the port is not held. Close restores it, so closing twice does no
    // harm and a reclaim can tell whether there is anything to open.
    HANDLE handle = INVALID_HANDLE_VALUE;
    // Must be set before Open or the window procedure runs, since Log writes to it without a
    // check.
    FILE* log = nullptr;

    void Open(const char* what)
    {
        char name[32];
        std::snprintf(name, sizeof name, "\\\\.\\COM%d", port);
        // Share mode 0 takes the port for this process alone, so other programs fail to open it
        // until Close.
        handle = ::CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        Log("%s COM%d %s", what, port, handle == INVALID_HANDLE_VALUE ? "failed" : "ok");
    }
    void Close()
    {
        if (handle != INVALID_HANDLE_VALUE)
            ::CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }
    void Log(const char* format, ...)
    {
        va_list args;
        va_start(args, format);
        std::vfprintf(log, format, args);
        va_end(args);
        std::fputc('\n', log);
        // Flushed line by line, so that a test can read the log while the companion is still
        // running.
        std::fflush(log);
    }
};

// Global because a window procedure gets no argument of ours; there is one companion per process.
Companion g_Companion;

// Serves the port requests on the thread that runs the message loop. The port is closed or
// reopened before the procedure returns, so a sender that waits for the answer finds the change
// already made.
LRESULT CALLBACK CompanionProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_PORT_REQUEST) {
        if (wParam == PORT_RELEASE) {
            // Logged before the port number is compared, so requests for another port show up too.
            // The line tells that the request came, not that the port is already free.
            g_Companion.Log("release %d", static_cast<int>(lParam));
            if (lParam == g_Companion.port)
                g_Companion.Close();
        } else if (wParam == PORT_RECLAIM) {
            g_Companion.Log("reclaim %d", static_cast<int>(lParam));
            // Reopens only a port that was given up; a second reclaim is logged but leaves the
            // open handle alone.
            if (lParam == g_Companion.port && g_Companion.handle == INVALID_HANDLE_VALUE)
                g_Companion.Open("reopen");
        } else {
            g_Companion.Log("request %lu %d", static_cast<unsigned long>(wParam), static_cast<int>(lParam));
        }
        return 0;
    }
    // WM_CLOSE gets here through DefWindowProc, which destroys the window; the quit message then
    // ends the loop in RunCompanion.
    if (message == WM_DESTROY) {
        ::PostQuitMessage(0);
        return 0;
    }
    return ::DefWindowProcA(hwnd, message, wParam, lParam);
}

// Plays the companion until its window is closed. A port that cannot be opened does not end it:
// the failure is logged and a later reclaim tries again. Only a log or a window that cannot be
// made gives 1.
int RunCompanion(const char* title, int port, const char* logPath)
{
    g_Companion.port = port;
    // Appends, so several runs can share one log.
    g_Companion.log = std::fopen(logPath, "a");
    if (!g_Companion.log)
        return 1;
    WNDCLASSA wc{};
    wc.lpfnWndProc = CompanionProc;
    wc.hInstance = ::GetModuleHandleA(nullptr);
    wc.lpszClassName = "QdTestCompanion";
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    ::RegisterClassA(&wc);
    HWND w = ::CreateWindowA("QdTestCompanion", title, WS_OVERLAPPEDWINDOW, 10, 10, 300, 80, nullptr, nullptr,
                             wc.hInstance, nullptr);
    if (!w)
        return 1;
    ::ShowWindow(w, SW_SHOWNOACTIVATE);
    g_Companion.Open("open");
    MSG msg;
    // GetMessage gives 0 for the quit message and -1 for an error, and the comparison with 0 ends
    // the loop for both.
    while (::GetMessageA(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
    g_Companion.Close();
    g_Companion.Log("exit");
    std::fclose(g_Companion.log);
    return 0;
}

// Base 0 takes decimal and 0x hex alike: "0xF060" gives 61536. A leading zero means octal, so
// "010" is 8.
int ParseNumber(const char* s) { return static_cast<int>(std::strtol(s, nullptr, 0)); }

} // namespace

int main(int argc, char** argv)
{
    // In text mode each line feed would go out as CR LF, and a script comparing the output would
    // see the extra character.
    _setmode(_fileno(stdout), _O_BINARY);
    if (argc < 2)
        return Usage();
    const std::string cmd = argv[1];

    if (cmd == "record" && argc >= 3) {
        FILE* f = std::fopen(argv[2], "ab");
        if (!f)
            return 1;
        // The arguments are joined by single spaces: "record f a b" adds the line "a b". With no
        // arguments the line is empty.
        for (int i = 3; i < argc; ++i)
            std::fprintf(f, "%s%s", i > 3 ? " " : "", argv[i]);
        std::fputc('\n', f);
        std::fclose(f);
        return 0;
    }
    if (cmd == "companion" && argc >= 5)
        return RunCompanion(argv[2], ParseNumber(argv[3]), argv[4]);

    if (cmd == "box-text" && argc >= 3) {
        HWND box = WaitDialog(argv[2], Timeout(argc, argv, 3));
        if (!box)
            return 1;
        // The box's static may get its text a moment after the window shows.
        std::string text;
        // Up to 20 tries 50 ms apart, so about one second. A box that still has no text prints an
        // empty line and counts as done.
        for (int i = 0; i < 20 && (text = BoxText(box)).empty(); ++i)
            ::Sleep(POLL_MS);
        std::printf("%s\n", Escaped(text).c_str());
        return 0;
    }
    if (cmd == "box-close" && argc >= 3) {
        HWND box = FindDialog(argv[2]);
        if (!box)
            return 1;
        // Posts the notification that a pressed button sends to its parent, with the id in the low
        // word. Posting does not wait, so the box may still be there when the driver ends;
        // wait-gone can follow.
        const int id = argc >= 4 ? ParseNumber(argv[3]) : IDOK;
        ::PostMessageA(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(box, id)));
        return 0;
    }

    if (argc < 3)
        return Usage();
    const char* title = argv[2];

    if (cmd == "close-any") {
        // Any top-level window by its title (the companion is no dialog).
        HWND w = ::FindWindowA(nullptr, title);
        if (!w)
            return 1;
        ::PostMessageA(w, WM_CLOSE, 0, 0);
        return 0;
    }
    // The two waits come before the lookup below, which would fail at once for a window that has
    // yet to appear or is already gone.
    if (cmd == "wait-window")
        return WaitDialog(title, Timeout(argc, argv, 3)) ? 0 : 1;
    if (cmd == "wait-gone") {
        const DWORD start = ::GetTickCount();
        const DWORD timeout = Timeout(argc, argv, 3);
        while (FindDialog(title)) {
            if (::GetTickCount() - start >= timeout)
                return 1;
            ::Sleep(POLL_MS);
        }
        return 0;
    }

    // From here on the window must be visible now; there is no waiting for it.
    HWND dlg = FindDialog(title);
    if (!dlg) {
        std::fprintf(stderr, "qd-gui-driver: no window \"%s\"\n", title);
        return 1;
    }

    if (cmd == "rect") {
        RECT r{};
        ::GetWindowRect(dlg, &r);
        std::printf("%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
        return 0;
    }
    if (cmd == "tooltip") {
        // A tooltip shown by the window's program (a window of the tooltip
        // class, visible, with a text); its text is asked for with WM_GETTEXT,
        // which the tooltip answers with the tip it shows.
        struct Search {
            DWORD process;
            std::string text;
        } search{0, {}};
        ::GetWindowThreadProcessId(dlg, &search.process);
        const DWORD start = ::GetTickCount();
        const DWORD timeout = Timeout(argc, argv, 3);
        // Each round goes through the top-level windows anew, since a tooltip may appear or get
        // its text at any time before the limit.
        for (;;) {
            ::EnumWindows(
                [](HWND w, LPARAM p) -> BOOL {
                    auto* s = reinterpret_cast<Search*>(p);
                    DWORD process = 0;
                    ::GetWindowThreadProcessId(w, &process);
                    if (process != s->process || !::IsWindowVisible(w) ||
                        _stricmp(ClassOf(w).c_str(), "tooltips_class32") != 0)
                        return TRUE;
                    char text[2048] = {};
                    DWORD_PTR n = 0;
                    // The system carries WM_GETTEXT's buffer across processes. The 2000 ms limit
                    // keeps a window that does not answer from blocking the driver; n is the
                    // number of characters without the closing zero.
                    if (::SendMessageTimeoutA(w, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text),
                                              SMTO_ABORTIFHUNG, 2000, &n) &&
                        n > 0) {
                        s->text.assign(text, n);
                        return FALSE;
                    }
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(&search));
            if (!search.text.empty()) {
                std::printf("%s\n", Escaped(search.text).c_str());
                return 0;
            }
            if (::GetTickCount() - start >= timeout)
                return 1;
            ::Sleep(POLL_MS);
        }
    }
    if (cmd == "state") {
        // Goes through the direct children only. Controls inside a child window are missing here,
        // though text and click find them by id.
        for (HWND c = ::GetWindow(dlg, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
            const std::string cls = ClassOf(c);
            // BM_GETCHECK has its meaning for buttons only; another class could take the same
            // message number for something else.
            const LRESULT check = cls == "Button" ? ::SendMessageA(c, BM_GETCHECK, 0, 0) : 0;
            std::printf("%d %s %s%s \"%s\"\n", ::GetDlgCtrlID(c), cls.c_str(),
                        ::IsWindowEnabled(c) ? "enabled" : "disabled", check == BST_CHECKED ? " checked" : "",
                        Escaped(WindowText(c)).c_str());
        }
        return 0;
    }
    if (cmd == "focus") {
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        // GetFocus would see only this thread's windows, so the focus is read from the thread that
        // owns the dialog. The call fails unless cbSize is set.
        if (!::GetGUIThreadInfo(::GetWindowThreadProcessId(dlg, nullptr), &info) || !info.hwndFocus)
            return 1;
        // 0 stands for the dialog itself having the focus.
        std::printf("%d\n", info.hwndFocus == dlg ? 0 : ::GetDlgCtrlID(info.hwndFocus));
        return 0;
    }
    if (cmd == "close") {
        ::PostMessageA(dlg, WM_CLOSE, 0, 0);
        return 0;
    }
    if (cmd == "show" && argc >= 4) {
        ::ShowWindowAsync(dlg, std::strcmp(argv[3], "minimize") == 0 ? SW_MINIMIZE : SW_RESTORE);
        return 0;
    }
    if (cmd == "move" && argc >= 7) {
        ::SetWindowPos(dlg, nullptr, ParseNumber(argv[3]), ParseNumber(argv[4]), ParseNumber(argv[5]),
                       ParseNumber(argv[6]), SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    if (cmd == "windows" && argc >= 4) {
        // One line each, in the window's order: the id, the screen rect and
        // the text (a station tile's text is what a screen reader says of it).
        struct Search {
            const char* cls;
            std::vector<HWND> found;
        } search{argv[3], {}};
        ::EnumChildWindows(
            dlg,
            [](HWND w, LPARAM p) -> BOOL {
                auto* s = reinterpret_cast<Search*>(p);
                // The class is compared without regard to case, so "static" also finds "Static".
                if (::IsWindowVisible(w) && _stricmp(ClassOf(w).c_str(), s->cls) == 0)
                    s->found.push_back(w);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        for (HWND w : search.found) {
            RECT r{};
            ::GetWindowRect(w, &r);
            std::printf("%d %ld %ld %ld %ld %s\n", ::GetDlgCtrlID(w), r.left, r.top, r.right - r.left, r.bottom - r.top,
                        Escaped(WindowText(w)).c_str());
        }
        return 0;
    }
    if (cmd == "repaint") {
        // Whatever is on the screen now is drawn again; what differs after
        // it was left over from before.
        ::RedrawWindow(dlg, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
        return 0;
    }
    if (cmd == "syscommand" && argc >= 4) {
        ::PostMessageA(dlg, WM_SYSCOMMAND, static_cast<WPARAM>(ParseNumber(argv[3])), 0);
        return 0;
    }

    if (argc < 4)
        return Usage();
    // For key this number is the virtual-key code, not a control id, which is why that command is
    // handled before the control is looked up.
    const int id = ParseNumber(argv[3]);
    if (cmd == "key") {
        // To the focused control of the dialog, as the keyboard would.
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        ::GetGUIThreadInfo(::GetWindowThreadProcessId(dlg, nullptr), &info);
        // With no focused control the window itself gets the key. In the lParam of the messages, 1
        // is the repeat count, and the two top bits on WM_KEYUP say that the key was down and is
        // being released.
        HWND target = info.hwndFocus ? info.hwndFocus : dlg;
        ::PostMessageA(target, WM_KEYDOWN, static_cast<WPARAM>(id), 1);
        ::PostMessageA(target, WM_KEYUP, static_cast<WPARAM>(id), 0xC0000001);
        return 0;
    }
    // GetDlgItem sees direct children only, so a direct child is preferred to a deeper control
    // with the same id.
    HWND item = ::GetDlgItem(dlg, id);
    if (!item) // a control inside a child window (the station's tiles in their pane)
        item = FindDescendant(dlg, id);
    if (!item) {
        std::fprintf(stderr, "qd-gui-driver: \"%s\" has no control %d\n", title, id);
        return 1;
    }
    if (cmd == "text") {
        std::printf("%s\n", Escaped(WindowText(item)).c_str());
        return 0;
    }
    if (cmd == "dlgcode") {
        // What the control answers the dialog manager's mnemonic search.
        DWORD_PTR code = 0;
        if (!::SendMessageTimeoutA(item, WM_GETDLGCODE, 0, 0, SMTO_ABORTIFHUNG, 2000, &code))
            return 1;
        std::printf("%s\n", (code & DLGC_STATIC) ? "static" : "not-static");
        return 0;
    }
    if (cmd == "item-rect") {
        RECT r{};
        ::GetWindowRect(item, &r);
        std::printf("%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
        return 0;
    }
    if (cmd == "set-focus") {
        // As the dialog manager moves it (the push buttons' default look follows).
        ::PostMessageA(dlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(item), TRUE);
        return 0;
    }
    if (cmd == "click") {
        // BM_CLICK would be posted to a disabled button just the same, so the state is checked
        // first. Status 3 tells this case from a missing control, which gives 1. The click is
        // posted because a handler that opens a modal box would hold up a sent message until the
        // box closes.
        if (!::IsWindowEnabled(item)) {
            std::fprintf(stderr, "qd-gui-driver: control %d is disabled\n", id);
            return 3;
        }
        ::PostMessageA(item, BM_CLICK, 0, 0);
        return 0;
    }
    if ((cmd == "wait-text" || cmd == "wait-exact") && argc >= 5) {
        const std::string want = argv[4];
        const DWORD start = ::GetTickCount();
        const DWORD timeout = Timeout(argc, argv, 5);
        for (;;) {
            const std::string now = WindowText(item);
            // Compares the raw text, while the output is escaped: a line feed in TEXT must be a
            // real one, not \n. An empty TEXT matches at once with wait-text, but with wait-exact
            // it waits for the control to be empty.
            if (cmd == "wait-text" ? now.find(want) != std::string::npos : now == want) {
                std::printf("%s\n", Escaped(now).c_str());
                return 0;
            }
            if (::GetTickCount() - start >= timeout) {
                std::fprintf(stderr, "qd-gui-driver: control %d reads \"%s\"\n", id, Escaped(now).c_str());
                return 1;
            }
            ::Sleep(POLL_MS);
        }
    }
    // Reached by an unknown command or one with too few arguments, but only when the window and
    // the control were found; otherwise the exit code is already 1.
    return Usage();
}
