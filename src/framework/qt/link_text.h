// Finds the links in the text of a read-only rich-text box, as the Windows
// rich-text control's automatic link detection marks them: a word that
// begins with a known scheme or with "www.".
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace fw::qt {

struct LinkSpan {
    size_t start = 0; // first character of the link
    size_t end = 0;   // one past its last character
    bool operator==(const LinkSpan&) const = default;
};

std::vector<LinkSpan> FindLinks(const std::string& text);

} // namespace fw::qt
