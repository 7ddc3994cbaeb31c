#include "station/system_error.h"

#include "platform/file_io.h"

#include <windows.h>

namespace qd {

std::string DescribeSystemError(int code)
{
    if (code == NOT_REGULAR_FILE_ERROR)
        return NOT_REGULAR_FILE_TEXT;
    char buffer[512] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                   static_cast<DWORD>(code), 0, buffer, sizeof buffer, nullptr);
    std::string text(buffer, n);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text.empty() ? "error " + std::to_string(code) : text;
}

} // namespace qd
