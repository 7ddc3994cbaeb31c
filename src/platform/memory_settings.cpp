/*
 * Parses integers strictly and keeps settings in a map instead of a file. Every value is stored as
 * text under "section/entry", so a number written by WriteInt can be read by GetString, and text
 * from WriteString by GetInt if it parses. Writes replace an earlier value and report true.
 */
#include "platform/settings_store.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace qd {

// Accepts outer blanks, one optional sign and decimal digits; *value is untouched on failure.
bool ParseIntSetting(const std::string& text, int* value)
{
    size_t begin = text.find_first_not_of(" \t\r\n");
    size_t end = text.find_last_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return false;
    const std::string s = text.substr(begin, end - begin + 1);
    // strtol alone would take "12abc", "0x10" and leading blanks inside.
    size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    if (i == s.size())
        return false;
    for (size_t k = i; k < s.size(); ++k)
        if (s[k] < '0' || s[k] > '9')
            return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    const long long v = std::strtoll(s.c_str(), nullptr, 10);
    // 2147483648 fits a long long but exceeds a 32-bit INT_MAX, so it is refused here rather than
    // wrapped by the cast.
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return false;
    *value = static_cast<int>(v);
    return true;
}

int MemorySettings::GetInt(const std::string& section, const std::string& entry, int def)
{
    const auto it = values.find(section + "/" + entry);
    int v = 0;
    return it != values.end() && ParseIntSetting(it->second, &v) ? v : def;
}

bool MemorySettings::WriteInt(const std::string& section, const std::string& entry, int value)
{
    values[section + "/" + entry] = std::to_string(value);
    return true;
}

std::string MemorySettings::GetString(const std::string& section, const std::string& entry, const std::string& def)
{
    const auto it = values.find(section + "/" + entry);
    return it != values.end() ? it->second : def;
}

bool MemorySettings::WriteString(const std::string& section, const std::string& entry, const std::string& value)
{
    values[section + "/" + entry] = value;
    return true;
}

} // namespace qd
