// The text of a small INI file: "[Section]" lines and "entry=value" lines.
// Names compare without regard to case, as Windows profile names do. Lines that
// are neither (comments, blank lines, damage) are kept as they are.
#pragma once

#include <string>

namespace qd {

// The value of `entry` in `section` (blanks around it removed); false when
// there is none.
bool IniLookup(const std::string& text, const std::string& section, const std::string& entry, std::string* value);

// `text` with `entry` of `section` set to `value`: the entry's line replaced,
// else added at the end of the section, else the section added at the end.
// Everything else stays as it was.
std::string IniReplace(const std::string& text, const std::string& section, const std::string& entry,
                       const std::string& value);

// Names and values that a line-based file can hold and read back as given.
bool IniNameIsValid(const std::string& name);
bool IniValueIsValid(const std::string& value);

} // namespace qd
