/*
 * Prepares text for terminal output through independent string functions that share no state. One
 * strips the blanks that end lines and the newlines that end the text, another turns control
 * characters and undecodable bytes into visible \xNN escapes, and a third fills a string with
 * blanks up to a width.
 */
#include "cli/console_text.h"

namespace qd::cli {

std::string TrimBoxPadding(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
    // The bound is <= so that empty text, or text ending in a newline, still gets a last, empty
    // line; that pass finds no newline and breaks.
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

namespace qd::cli {

namespace {

// The high four bits come first: 0x1B is appended as \x1b.
void AppendEscaped(std::string& out, unsigned char c)
{
    static const char HEX[] = "0123456789abcdef";
    out += "\\x";
    out.push_back(HEX[c >> 4]);
    out.push_back(HEX[c & 15]);
}

} // namespace

std::string ShownText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            AppendEscaped(out, c);
            ++i;
            continue;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        uint32_t cp = 0;
        const size_t n = Utf8Length(text, i, &cp);
        // A zero length escapes one byte and moves on by one, so the loop can't stall. U+009B,
        // bytes C2 9B, comes out as \xc2\x9b.
        if (n == 0 || (cp >= 0x80 && cp <= 0x9F)) {
            // C1 controls (an 8-bit CSI among them) are escaped byte by byte.
            const size_t bytes = n == 0 ? 1 : n;
            for (size_t k = 0; k < bytes; ++k)
                AppendEscaped(out, static_cast<unsigned char>(text[i + k]));
            i += bytes;
            continue;
        }
        out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

std::string PadRight(std::string s, size_t width)
{
    if (s.size() < width)
        s.append(width - s.size(), ' ');
    return s;
}

} // namespace qd::cli
