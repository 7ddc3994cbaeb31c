#include "framework/qt/link_text.h"

#include "core/strings.h"

namespace fw::qt {

namespace {

// The prefixes the rich-text control recognises on its own.
constexpr const char* LINK_PREFIXES[] = {
    "http:", "https:", "ftp:", "file:", "mailto:", "news:", "nntp:", "telnet:", "gopher:", "wais:", "prospero:", "www.",
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Punctuation that closes a sentence is not part of the address before it.
bool IsTrailingPunctuation(char c) { return c == '.' || c == ',' || c == ';' || c == ':' || c == '!' || c == '?' || c == ')'; }

} // namespace

std::vector<LinkSpan> FindLinks(const std::string& text)
{
    std::vector<LinkSpan> links;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsBlank(text[i]))
            ++i;
        const size_t start = i;
        while (i < text.size() && !IsBlank(text[i]))
            ++i;
        size_t end = i;
        while (end > start && IsTrailingPunctuation(text[end - 1]))
            --end;
        for (const char* prefix : LINK_PREFIXES) {
            const size_t n = std::char_traits<char>::length(prefix);
            // A scheme alone, or "www." with nothing after it, is no address.
            if (end > start + n && qd::StartsWithIgnoreCase(std::string_view(text).substr(start), prefix)) {
                links.push_back({start, end});
                break;
            }
        }
    }
    return links;
}

} // namespace fw::qt
