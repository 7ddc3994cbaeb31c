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

} // namespace qd
