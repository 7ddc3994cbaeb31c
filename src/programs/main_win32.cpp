// Start of the Windows program: the common controls and the rich-text
// library, the application's name from its own file name, the Win32 backend,
// then the application object runs the main dialog.
#include "app/app.h"
#include "programs/dialog_run_log.h"
#include "framework/win32/win32_backend.h"

#include <windows.h>

#include <commctrl.h>

#include <string>

namespace {

// The .exe's base name without its extension: the name the settings key and
// the untitled message boxes go by.
std::string ApplicationNameFromModule()
{
    char path[MAX_PATH + 1] = {};
    const DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string name(path, n < MAX_PATH ? n : MAX_PATH);
    const size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name.empty() ? qd::theApp.AppName() : name;
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    ::InitCommonControls();
    // RichEdit 2.0 ("RichEdit20A") for the About box's contact block.
    ::LoadLibraryA("riched20.dll");

    static fw::win32::Win32Backend backend;
    fw::Backend::SetCurrent(&backend);
    qd::theApp.SetAppName(ApplicationNameFromModule());
    // Each run that reached a unit goes into the run log qd-update and qd-station keep.
    qd::DialogRunLog runLog(qd::DialogRunLog::DefaultPath(), true, qd::theApp.AppName());
    qd::theApp.SetRunLogger(&runLog);
    qd::theApp.InitInstance();
    fw::Backend::SetCurrent(nullptr);
    return 0;
}
