// Turning the dialog's message-box texts into terminal lines.
#pragma once

#include <string>
#include <string_view>

namespace qd::cli {

// The box texts end their lines in runs of blanks that only widen a message
// box; on a terminal they are noise. Drops the blanks at the end of every
// line and the empty lines at the end; leading blanks stay.
std::string TrimBoxPadding(std::string_view text);

} // namespace qd::cli
