/*
 * Splits a description text into its first two lines and formats a broken-down time as text; the
 * two functions share no state.
 */
#include "core/firmware_description.h"

#include <cstdio>

namespace qd {

FirmwareDescription ParseFirmwareDescription(std::string_view content)
{
    FirmwareDescription d;
    size_t pos = 0;
    std::string* targets[] = {&d.version, &d.hexName};
    for (std::string* target : targets) {
        if (pos >= content.size())
            break;
        size_t end = content.find('\n', pos);
        const size_t next = end == std::string_view::npos ? content.size() : end + 1;
        if (end == std::string_view::npos)
            end = content.size();
        std::string_view line = content.substr(pos, end - pos);
        // Only a line ended by a line feed loses its carriage return; one that ends the text
        // stays.
        if (end < content.size() && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        *target = std::string(line);
        ++d.lines;
        pos = next;
    }
    return d;
}

std::string FormatFileTimeStamp(const std::tm& t)
{
    char date[64];
    std::snprintf(date, sizeof date, "     (%d-%d-%d, ", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900);
    const int h = t.tm_hour;
    const char* suffix = h < 12 ? "AM" : "PM";
    // 0 stays 0, 12 stays 12 and 13 becomes 1.
    const int hour = h < 12 ? h : (h > 12 ? h - 12 : 12);
    char time[50];
    std::snprintf(time, sizeof time, "%2d:%2d:%2d %s)", hour, t.tm_min, t.tm_sec, suffix);
    // "%2d" pads with a blank, so 9:05:07 first comes out as " 9: 5: 7 AM)"; indexes 3 and 6 are
    // the tens of minutes and seconds.
    if (time[3] == ' ')
        time[3] = '0';
    if (time[6] == ' ')
        time[6] = '0';
    return std::string(date) + time;
}

} // namespace qd
