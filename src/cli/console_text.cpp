#include "cli/console_text.h"

namespace qd::cli {

std::string TrimBoxPadding(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last)
            end = text.size();
        size_t stop = end;
        while (stop > start && text[stop - 1] == ' ')
            --stop;
        out.append(text.substr(start, stop - start));
        if (last)
            break;
        out.push_back('\n');
        start = end + 1;
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

} // namespace qd::cli
