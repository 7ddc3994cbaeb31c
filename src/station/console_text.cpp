/*
 * Prepares text for a terminal in two stages: ShownText turns control characters and malformed
 * bytes into visible escapes, and the width functions then measure, pad, cut or wrap the result.
 * These count one column for each byte that is not a UTF-8 continuation byte, so they depend on
 * valid UTF-8. TrimBoxPadding works apart from them and keeps the line breaks that ShownText would
 * escape.
 */
#include "station/console_text.h"

namespace qd {

std::string TrimBoxPadding(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
    // `<=` gives a text ending in '\n' one more, empty, last line; the loop after this one removes
    // it again. "a  \n b \n\n" becomes "a\n b".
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

} // namespace qd

namespace qd {

namespace {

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
        // Line feeds and tabs count as control characters too, so a text of several lines comes
        // out as one line with \x0a in it.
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
        if (n == 0 || (cp >= 0x80 && cp <= 0x9F)) {
            // C1 controls (an 8-bit CSI among them) are escaped byte by byte.
            const size_t bytes = n == 0 ? 1 : n;
            // A malformed byte is escaped alone and decoding resumes at the next one; a C1
            // character loses its whole sequence, so U+009B becomes \xc2\x9b.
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
    // Counts bytes, not columns: "é" padded to 3 gets one blank here but two from PadColumns.
    if (s.size() < width)
        s.append(width - s.size(), ' ');
    return s;
}

namespace {

constexpr const char* ELLIPSIS = "\xe2\x80\xa6"; // …

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The byte offset where column `columns` of shown text begins.
size_t OffsetOfColumn(const std::string& shown, size_t columns)
{
    size_t i = 0;
    for (size_t seen = 0; i < shown.size(); ++i) {
        if (IsContinuationByte(shown[i]))
            continue;
        // Tested only at the first byte of a character, so a cut at the returned offset never
        // splits one. For "aéb", column 2 begins at byte 3.
        if (seen == columns)
            return i;
        ++seen;
    }
    return shown.size();
}

} // namespace

size_t DisplayWidth(std::string_view shown)
{
    size_t n = 0;
    for (char c : shown)
        n += IsContinuationByte(c) ? 0 : 1;
    return n;
}

std::string PadColumns(std::string s, size_t width)
{
    const size_t w = DisplayWidth(s);
    if (w < width)
        s.append(width - w, ' ');
    return s;
}

std::string ShortenMiddle(const std::string& shown, size_t width)
{
    const size_t w = DisplayWidth(shown);
    if (w <= width)
        return shown;
    // Below 2 there is no room for text beside the mark, and `width - 1` would wrap around at 0.
    // CutToWidth gives "…" for 1 and nothing for 0.
    if (width < 2)
        return CutToWidth(shown, width);
    // A little more of the end than of the start: the end of a by-id name
    // holds the adapter's serial number and its interface.
    const size_t head = (width - 1) / 2;
    // One column goes to the mark: 20 columns fitted to 10 keep the first 4 and the last 5, the
    // latter from column 15 on.
    const size_t tail = width - 1 - head;
    return shown.substr(0, OffsetOfColumn(shown, head)) + ELLIPSIS + shown.substr(OffsetOfColumn(shown, w - tail));
}

std::string CutToWidth(const std::string& shown, size_t width)
{
    if (DisplayWidth(shown) <= width)
        return shown;
    if (width == 0)
        return std::string();
    return shown.substr(0, OffsetOfColumn(shown, width - 1)) + ELLIPSIS;
}

std::vector<std::string> WrapToWidth(const std::string& shown, size_t width)
{
    // Fills each line greedily and joins words with a single blank, so runs of blanks collapse. A
    // width of 0 gives no lines, since cutting a word into pieces of no columns would never end.
    std::vector<std::string> lines;
    if (width == 0)
        return lines;
    std::string line;
    size_t at = 0;
    while (at < shown.size()) {
        const size_t blank = shown.find(' ', at);
        std::string word = shown.substr(at, blank == std::string::npos ? std::string::npos : blank - at);
        at = blank == std::string::npos ? shown.size() : blank + 1;
        if (word.empty())
            continue;
        if (!line.empty() && DisplayWidth(line) + 1 + DisplayWidth(word) <= width) {
            line += " " + word;
            continue;
        }
        if (!line.empty())
            lines.push_back(line);
        line.clear();
        while (DisplayWidth(word) > width) {
            const size_t cut = OffsetOfColumn(word, width);
            lines.push_back(word.substr(0, cut));
            word.erase(0, cut);
        }
        // The rest of a cut word stays open for the next words: at width 5, "ab cdefghij k" gives
        // "ab", "cdefg" and "hij k".
        line = word;
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

} // namespace qd
