// The walk over the desktop's top-level windows, on windows the test makes,
// and the port hand-off with the stand-in companion program.
#include "platform/companion_windows.h"
#include "serial/crs232.h"

#include <gtest/gtest.h>

#include <windows.h>
// The walker's method names are Win32 macros too.
#undef GetNextWindow
#undef GetWindowText
#undef PostMessage

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qd {
namespace {

// Message numbers from WM_APP up are left to applications, so this one cannot collide with a
// system message. Its wParam carries the request, 1001 to release and 1002 to reclaim, and its
// lParam the port number.
constexpr unsigned WM_PORT_REQUEST = WM_APP + 101;
constexpr int WALK_LIMIT = 100000; // a walk that loops must fail, not hang
constexpr int WAIT_LIMIT_MS = 10000; // for the other program; a safety bound only

// The defaults stand for a window the walk did not meet.
struct Seen {
    bool found = false;
    bool visible = false;
    std::string title;
};

// Goes on to the end of the walk after a match, so a chain that loops behind the wanted window
// still runs into WALK_LIMIT and fails.
Seen FindInWalk(WindowWalker& walker, WindowHandle wanted)
{
    Seen s;
    int steps = 0;
    // Other programs' windows come and go during the walk, so each handle is checked before it is
    // asked for its successor.
    for (WindowHandle w = walker.GetTopWindow(); w && walker.IsWindow(w) && steps < WALK_LIMIT;
         w = walker.GetNextWindow(w), ++steps) {
        // The continue still runs the loop's step, so skipped windows count towards the limit too.
        if (w != wanted)
            continue;
        char title[100];
        walker.GetWindowText(w, title, sizeof title);
        s = {true, walker.IsWindowVisible(w), title};
    }
    EXPECT_LT(steps, WALK_LIMIT);
    return s;
}

// The windows are made once: under Wine without a window manager, taking a
// shown window down waits seconds for a withdrawal that never comes.
class WindowWalkerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        WNDCLASSA wc{};
        // The default procedure does nothing with WM_PORT_REQUEST, and the posted message waits in
        // the thread's queue until a test fetches it.
        wc.lpfnWndProc = ::DefWindowProcA;
        wc.hInstance = ::GetModuleHandleA(nullptr);
        wc.lpszClassName = "QdWalkerTest";
        ::RegisterClassA(&wc);
        shown = ::CreateWindowA("QdWalkerTest", "Brinmark PortProbe - COM5", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 200, 80,
                                nullptr, nullptr, wc.hInstance, nullptr);
        hidden = MakeHidden("Brinmark Vereze Rido Zirevor");
    }
    static void TearDownTestSuite()
    {
        ::DestroyWindow(shown);
        ::DestroyWindow(hidden);
    }
    // Runs before each test, so a window that could not be made fails the test here instead of
    // sending a null handle into the walker.
    void SetUp() override
    {
        ASSERT_NE(shown, nullptr);
        ASSERT_NE(hidden, nullptr);
    }

    static HWND MakeHidden(const char* title)
    {
        return ::CreateWindowA("QdWalkerTest", title, WS_OVERLAPPED, 0, 0, 200, 80, nullptr, nullptr,
                               ::GetModuleHandleA(nullptr), nullptr);
    }
    static WindowHandle H(HWND h) { return reinterpret_cast<WindowHandle>(h); }

    WindowWalker& walker = PlatformWindowWalker();
    // Static because gtest makes a new fixture object for each test, while the windows last for
    // the whole suite.
    static inline HWND shown = nullptr;
    static inline HWND hidden = nullptr;
};

TEST_F(WindowWalkerTest, WalkVisitsShownAndHiddenWindows)
{
    const Seen a = FindInWalk(walker, H(shown));
    EXPECT_TRUE(a.found);
    EXPECT_TRUE(a.visible);
    EXPECT_EQ(a.title, "Brinmark PortProbe - COM5");

    const Seen b = FindInWalk(walker, H(hidden));
    EXPECT_TRUE(b.found);
    EXPECT_FALSE(b.visible);
    EXPECT_EQ(b.title, "Brinmark Vereze Rido Zirevor");
}

TEST_F(WindowWalkerTest, TitleIsCutToTheBuffer)
{
    char title[10];
    // Ten bytes hold nine characters and the closing zero: the eight letters of "Brinmark" and the
    // space after it.
    EXPECT_EQ(walker.GetWindowText(H(shown), title, sizeof title), 9);
    EXPECT_STREQ(title, "Brinmark ");
}

TEST_F(WindowWalkerTest, DestroyedWindowIsNoWindow)
{
    // A window of its own, because the shared ones must outlive this test.
    HWND gone = MakeHidden("Brinmark PortProbe - gone");
    ASSERT_NE(gone, nullptr);
    EXPECT_TRUE(FindInWalk(walker, H(gone)).found);
    ::DestroyWindow(gone);
    EXPECT_FALSE(walker.IsWindow(H(gone)));
    EXPECT_FALSE(FindInWalk(walker, H(gone)).found);
}

TEST_F(WindowWalkerTest, PostedMessageArrivesWithItsParameters)
{
    ASSERT_TRUE(walker.PostMessage(H(shown), WM_PORT_REQUEST, 1001, 5));
    MSG msg{};
    // Returns at once when nothing is queued, where GetMessage would wait. The equal lower and
    // upper bounds let no other message through.
    ASSERT_TRUE(::PeekMessageA(&msg, shown, WM_PORT_REQUEST, WM_PORT_REQUEST, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 1001u);
    EXPECT_EQ(msg.lParam, 5);
}

bool RunningUnderWine()
{
    const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    // Wine's ntdll exports this function and the one in Windows does not.
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

// Gives an empty string when the file does not exist yet, which lets callers poll for it. Text
// mode turns CR LF into a plain newline on Windows.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool WaitForLine(const std::string& log, const std::string& line)
{
    for (int waited = 0; waited < WAIT_LIMIT_MS; waited += 10) {
        // The newline is part of the search, so a line that is only half written does not count
        // yet.
        if (ReadAll(log).find(line + "\n") != std::string::npos)
            return true;
        ::Sleep(10);
    }
    return false;
}

// The companion program holds the port; asked to release it, it does; told
// it is free again, it takes it back.
TEST(CompanionHandOffTest, StandInReleasesAndReclaimsThePort)
{
    const char* exe = std::getenv("QD_TEST_COMPANION");
    const char* portText = std::getenv("QD_TEST_COM_PORT");
    if (!exe || !portText)
        GTEST_SKIP() << "QD_TEST_COMPANION and QD_TEST_COM_PORT name no companion program and port";
    const int port = std::atoi(portText);
    const std::string title = "Brinmark PortProbe - COM" + std::to_string(port);
    char temp[MAX_PATH];
    ASSERT_GT(::GetTempPathA(MAX_PATH, temp), 0u);
    // The process id keeps the logs of test runs side by side apart.
    const std::string log = std::string(temp) + "qd-companion-" + std::to_string(::GetCurrentProcessId()) + ".log";
    std::remove(log.c_str());

    // The quotes keep the title, and paths with spaces, together as single arguments.
    std::string commandLine = "\"" + std::string(exe) + "\" \"" + title + "\" \"" + log + "\" " + portText;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    ASSERT_TRUE(WaitForLine(log, "ready COM" + std::string(portText) + " held")) << ReadAll(log);
    ::WaitForInputIdle(pi.hProcess, WAIT_LIMIT_MS);

    CRS232 serial;
    // Wine lets a second program open a character device that one holds.
    if (!RunningUnderWine()) {
        // Windows opens a COM port for one holder at a time, so this must fail until the companion
        // lets go.
        EXPECT_FALSE(serial.Open(port, 57600, 'N', 8, 1)) << "the companion holds the port";
    }

    WindowWalker& walker = PlatformWindowWalker();
    std::vector<WindowHandle> companions;
    int steps = 0;
    for (WindowHandle w = walker.GetTopWindow(); w && walker.IsWindow(w) && steps < WALK_LIMIT;
         w = walker.GetNextWindow(w), ++steps) {
        char text[100];
        // The whole title must match, so a probe on COM50 is not taken for one on COM5.
        if (walker.IsWindowVisible(w) && walker.GetWindowText(w, text, sizeof text) > 0 && title == text)
            companions.push_back(w);
    }
    ASSERT_EQ(companions.size(), 1u);

    ASSERT_TRUE(walker.PostMessage(companions[0], WM_PORT_REQUEST, 1001, port));
    // PostMessage returns before the other program has acted, so the log line is what tells that
    // the port is free.
    ASSERT_TRUE(WaitForLine(log, "released COM" + std::string(portText))) << ReadAll(log);
    EXPECT_TRUE(serial.Open(port, 57600, 'N', 8, 1)) << "released ports open";
    // The port must be closed before message 1002 goes out, or the companion could not take it
    // back.
    serial.Close();
    ASSERT_TRUE(walker.PostMessage(companions[0], WM_PORT_REQUEST, 1002, port));
    EXPECT_TRUE(WaitForLine(log, "reclaimed COM" + std::string(portText) + " held")) << ReadAll(log);

    ::PostMessageA(reinterpret_cast<HWND>(companions[0]), WM_CLOSE, 0, 0);
    EXPECT_EQ(::WaitForSingleObject(pi.hProcess, WAIT_LIMIT_MS), WAIT_OBJECT_0);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    EXPECT_TRUE(WaitForLine(log, "closing"));
    // Comparing the whole log also proves the order of the steps and that no further message
    // reached the companion.
    EXPECT_EQ(ReadAll(log), "ready COM" + std::string(portText) + " held\nmessage 1001 " + portText + "\nreleased COM" +
                                portText + "\nmessage 1002 " + portText + "\nreclaimed COM" + portText +
                                " held\nclosing\n");
    std::remove(log.c_str());
}

} // namespace
} // namespace qd
