// The firmware description file ("Qd_Interface.txt") and the time-stamp text
// of the firmware file line.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace qd {

struct FirmwareDescription {
    std::string version; // line 1, exactly as written
    std::string hexName; // line 2, exactly as written
    int lines = 0;       // how many of the two lines were there
};

// A description file is two short lines; anything far larger is not one.
// The dialog and qd-update read no more of it than this, whatever the file.
inline constexpr size_t DESCRIPTION_READ_LIMIT = 64 * 1024;

// Lines end at a line feed; a carriage return just before it is dropped.
// Nothing is trimmed; lines after the second have no effect.
FirmwareDescription ParseFirmwareDescription(std::string_view content);

// "     (M-D-YYYY, HH:MM:SS AM)" with the hour in 12-hour form, blank-padded
// to two places (midnight shows 0), minutes and seconds always two digits.
std::string FormatFileTimeStamp(const std::tm& local);

} // namespace qd
