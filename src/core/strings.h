// Case-insensitive comparison for the names the updater matches: settings
// keys, file extensions, port names. These are ASCII by definition, so only
// A-Z fold to a-z; other bytes (UTF-8 sequences included) compare as they
// are, whatever locale the program runs in.
#pragma once

#include <string_view>

namespace qd {

constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool EqualsIgnoreCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    return true;
}

constexpr bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

// Port names in the order a person counts them: "ttyUSB2" before
// "ttyUSB10", "COM9" before "COM10" (runs of digits by their value, leading
// zeros aside); other bytes as they are.
inline bool NaturalLess(std::string_view a, std::string_view b)
{
    size_t i = 0, j = 0;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            size_t ie = i, je = j;
            while (ie < a.size() && a[ie] == '0')
                ++ie;
            while (je < b.size() && b[je] == '0')
                ++je;
            size_t iend = ie, jend = je;
            while (iend < a.size() && digit(a[iend]))
                ++iend;
            while (jend < b.size() && digit(b[jend]))
                ++jend;
            if (iend - ie != jend - je)
                return iend - ie < jend - je;
            const int c = a.compare(ie, iend - ie, b, je, jend - je);
            if (c != 0)
                return c < 0;
            i = iend;
            j = jend;
            continue;
        }
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

} // namespace qd
