// Turning the dialog's message-box texts into terminal lines.
#pragma once

#include "core/utf8.h"

#include <string>
#include <cstdint>
#include <string_view>
#include <vector>

namespace qd {

// The box texts end their lines in runs of blanks that only widen a message
// box; on a terminal they are noise. Drops the blanks at the end of every
// line and the empty lines at the end; leading blanks stay.
std::string TrimBoxPadding(std::string_view text);

} // namespace qd

namespace qd {

// Text from files (a description's version and file name lines, file names)
// as it may reach a terminal: control characters (C0, DEL, C1) and bytes that
// are not UTF-8 become \xNN, so an escape sequence in a file cannot set the
// terminal's title or clear its screen. Valid UTF-8 text passes unchanged.
std::string ShownText(std::string_view text);

// `s` with blanks added up to `width` bytes (a column of a table).
std::string PadRight(std::string s, size_t width);

// The columns that shown text (valid UTF-8, as ShownText gives) takes on a
// terminal: one per character.
size_t DisplayWidth(std::string_view shown);

// `s` with blanks added up to `width` columns.
std::string PadColumns(std::string s, size_t width);

// Shown text fitted to `width` columns by leaving out its middle: the start
// and the end of a long port name tell it apart from the others
// ("/dev/serial/by-id/usb-FTDI…-if00-port0"). Text that fits is unchanged.
std::string ShortenMiddle(const std::string& shown, size_t width);

// Shown text cut to `width` columns, its end marked with "…" when cut.
std::string CutToWidth(const std::string& shown, size_t width);

// Shown text broken at blanks into lines of at most `width` columns (a word
// longer than that is cut into pieces).
std::vector<std::string> WrapToWidth(const std::string& shown, size_t width);

} // namespace qd
