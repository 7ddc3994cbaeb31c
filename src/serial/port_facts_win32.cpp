// What Windows tells about a COM port that would not open: only its own
// words for the error. Who holds a port is not something it reveals.
#include "serial/open_failure_hint.h"

#include <windows.h>

namespace qd {

PortFacts PlatformPortFacts(const OpenError& error, const std::string& device)
{
    PortFacts f;
    f.device = device;
    char buffer[512] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                   static_cast<DWORD>(error.systemCode), 0, buffer, sizeof buffer, nullptr);
    std::string text(buffer, n);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    f.systemMessage = text.empty() ? "error " + std::to_string(error.systemCode) : text;
    return f;
}

std::vector<std::string> OtherHolders(const std::string&) { return {}; }

} // namespace qd
