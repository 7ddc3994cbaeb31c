/*
 * Converts between milliseconds since the Unix epoch and fixed-width UTC text with integer
 * arithmetic. Formatting splits the count into a day number and a rest within the day; parsing
 * checks the layout and the calendar, then runs the inverse. DaysFromCivil and CivilFromDays
 * mirror each other, constants included, so a change to one needs the same in the other.
 */
#include "core/utc_time.h"

#include <cstdio>

namespace qd {

namespace {

constexpr int64_t MS_PER_DAY = 86400000;

// Days since the epoch of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // January and February count as months of the previous year, so a year starts in March and its
    // leap day comes last.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // The fraction gives the days before a month counted from March: April is month 1, (153 + 2) /
    // 5 = 31.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days; 719468 days lie between 0000-03-01 and 1970-01-01, which
    // therefore yields 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Leap days are taken out before dividing by 365. The last term keeps the final day of an era,
    // 146096, in year 399 instead of 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

// The caller must have checked that at + n lies within s; *out is left alone on failure.
bool Digits(std::string_view s, size_t at, size_t n, unsigned* out)
{
    unsigned v = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        v = v * 10 + static_cast<unsigned>(s[i] - '0');
    }
    *out = v;
    return true;
}

unsigned DaysInMonth(unsigned y, unsigned m)
{
    static const unsigned DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : DAYS[m - 1];
}

std::optional<int64_t> Date(std::string_view s)
{
    unsigned y = 0, m = 0, d = 0;
    if (s.size() < 10 || s[4] != '-' || s[7] != '-' || !Digits(s, 0, 4, &y) || !Digits(s, 5, 2, &m) ||
        !Digits(s, 8, 2, &d))
        return std::nullopt;
    // The month is tested before DaysInMonth uses it as an index.
    if (m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m))
        return std::nullopt;
    return DaysFromCivil(y, m, d) * MS_PER_DAY;
}

// Rounds down where C++ rounds toward zero. For -1 ms the day is -1 and the rest 86399999, giving
// 1969-12-31T23:59:59.999Z; plain division would leave a negative time of day.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

} // namespace

std::string FormatUtcMs(int64_t unixMs)
{
    const int64_t days = FloorDiv(unixMs, MS_PER_DAY);
    const int64_t inDay = unixMs - days * MS_PER_DAY;
    int64_t y = 0;
    unsigned m = 0, d = 0;
    CivilFromDays(days, &y, &m, &d);
    char b[64];
    std::snprintf(b, sizeof b, "%04lld-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<long long>(y), m, d,
                  static_cast<int>(inDay / 3600000), static_cast<int>(inDay / 60000 % 60),
                  static_cast<int>(inDay / 1000 % 60), static_cast<int>(inDay % 1000));
    return b;
}

std::optional<int64_t> ParseUtcMs(std::string_view s)
{
    unsigned hh = 0, mm = 0, ss = 0, ms = 0;
    if (s.size() != 24 || s[10] != 'T' || s[13] != ':' || s[16] != ':' || s[19] != '.' || s[23] != 'Z')
        return std::nullopt;
    const auto day = Date(s.substr(0, 10));
    if (!day || !Digits(s, 11, 2, &hh) || !Digits(s, 14, 2, &mm) || !Digits(s, 17, 2, &ss) || !Digits(s, 20, 3, &ms))
        return std::nullopt;
    // A leap second written as 60 is refused.
    if (hh > 23 || mm > 59 || ss > 59)
        return std::nullopt;
    return *day + ((hh * 60 + mm) * 60 + ss) * 1000LL + ms;
}

std::optional<int64_t> ParseUtcDate(std::string_view text)
{
    if (text.size() != 10)
        return std::nullopt;
    return Date(text);
}

// Ten characters are the whole date only while the year has four digits.
std::string UtcDay(int64_t unixMs) { return FormatUtcMs(unixMs).substr(0, 10); }

} // namespace qd
