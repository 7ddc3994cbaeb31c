// libFuzzer target for the firmware description file and the time stamp
// shown beside the HEX file's name. Besides the sanitizers it checks the
// parse against a plain model of the rules in the header (lines end at a
// line feed, a carriage return before it is dropped, nothing is trimmed,
// only two lines count) and the shape of every time stamp.
#include "core/firmware_description.h"
#include "fuzz_check.h"

#include <cstring>

namespace {

void Check(bool ok, const char* what)
{
    if (!ok)
        qdfuzz::Broken("description_fuzz", what);
}

void CheckTimeStamp(const uint8_t* data, size_t size)
{
    if (size < 6)
        return;
    // Any value a broken clock or file system could report.
    std::tm t {};
    t.tm_mon = data[0] % 12;
    t.tm_mday = 1 + data[1] % 31;
    t.tm_year = 70 + data[2] * 2;
    t.tm_hour = data[3] % 24;
    t.tm_min = data[4] % 60;
    t.tm_sec = data[5] % 61;
    const std::string s = qd::FormatFileTimeStamp(t);
    Check(s.compare(0, 6, "     (") == 0, "time stamp does not start with five blanks and a parenthesis");
    Check(s.size() > 10 && (s.compare(s.size() - 4, 4, " AM)") == 0 || s.compare(s.size() - 4, 4, " PM)") == 0),
          "time stamp does not end with AM or PM");
    const std::string clock = s.substr(s.find(", ") + 2, 8); // "HH:MM:SS"
    Check(clock[2] == ':' && clock[5] == ':', "clock part is not HH:MM:SS");
    Check(clock[3] != ' ' && clock[6] != ' ', "minutes or seconds not two digits");
    const int hour = std::atoi(clock.substr(0, 2).c_str());
    Check(hour >= 0 && hour <= 12, "hour outside the 12-hour range");
    Check((t.tm_hour < 12) == (s.find(" AM)") != std::string::npos), "AM/PM wrong");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const qd::FirmwareDescription d = qd::ParseFirmwareDescription(text);

    // The model.
    std::string lines[2];
    int count = 0;
    size_t pos = 0;
    while (count < 2 && pos < text.size()) {
        const size_t nl = text.find('\n', pos);
        std::string line(text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.pop_back();
        lines[count++] = line;
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
    }
    Check(d.lines == count, "line count differs from the model");
    Check(d.version == lines[0], "version differs from the model");
    Check(d.hexName == lines[1], "file name differs from the model");
    Check(d.version.find('\n') == std::string::npos && d.hexName.find('\n') == std::string::npos,
          "a line holds a line feed");
    Check(d.version.size() + d.hexName.size() <= size, "more text out than in");

    CheckTimeStamp(data, size);
    return 0;
}
