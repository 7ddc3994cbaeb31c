// Borrowing the port from the maker's serial test program, and giving it back.
#include "core/clock.h"
#include "platform/companion_windows.h"
#include "ui/update_dlg.h"

#include <cstring>

namespace qd {

namespace {

// Beginnings of window titles: text after the name does not prevent a match.
constexpr const char* COMPANION_TITLES[] = {"Brinmark PortProbe", "Brinmark Vereze Rido Zirevor"};
constexpr int TITLE_BUFFER = 100;

// Compares ignoring case for the letters a to z. A title shorter than the name fails at its
// terminating NUL, so nothing beyond it is read.
bool StartsWithNoCase(const char* title, const char* name)
{
    const size_t n = std::strlen(name);
    for (size_t i = 0; i < n; ++i) {
        char a = title[i], b = name[i];
        if (a == 0)
            return false;
        if (a >= 'a' && a <= 'z')
            a = static_cast<char>(a - 'a' + 'A');
        if (b >= 'a' && b <= 'z')
            b = static_cast<char>(b - 'a' + 'A');
        if (a != b)
            return false;
    }
    return true;
}

// Posts the message to every visible companion window; returns how many got it.
int PostToCompanions(WindowWalker& walker, uintptr_t request, int port)
{
    int posted = 0;
    for (WindowHandle w = walker.GetTopWindow(); walker.IsWindow(w); w = walker.GetNextWindow(w)) {
        if (!walker.IsWindowVisible(w))
            continue;
        char title[TITLE_BUFFER] = {};
        if (walker.GetWindowText(w, title, TITLE_BUFFER) <= 0 || title[0] == 0)
            continue;
        for (const char* name : COMPANION_TITLES) {
            if (StartsWithNoCase(title, name)) {
                walker.PostMessage(w, WM_PORT_REQUEST, request, port);
                ++posted;
                // A window gets one message at most, even if several names fit its title.
                break;
            }
        }
    }
    return posted;
}

} // namespace

// Called after a first failed open. The request is posted, not sent, so the pause gives the
// companion time to handle it before the second attempt. With no companion found and no port lent,
// there is no wait.
void CCVLT_UpdateDlg::ClaimPortFromCompanion(int port)
{
    if (PostToCompanions(*m_Services.windows, PORT_RELEASE, port) > 0)
        m_LentPort = port;
    if (m_LentPort != -1)
        m_Services.clock->Sleep(COMPANION_RELEASE_PAUSE_MS);
}

// Resetting to -1 makes repeated calls harmless: when OnDone follows EndUpdateRun, the second call
// posts nothing.
void CCVLT_UpdateDlg::ReturnPortToCompanion()
{
    if (m_LentPort == -1)
        return;
    PostToCompanions(*m_Services.windows, PORT_RECLAIM, m_LentPort);
    m_LentPort = -1;
}

} // namespace qd
