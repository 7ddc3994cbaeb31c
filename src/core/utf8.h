// UTF-8 as the updater reads names and texts from outside: what is valid, and
// how a byte that is not is kept apart from every character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qd {

// Length of the valid UTF-8 sequence of two to four bytes at `i`, or 0 (an
// ASCII byte, a stray byte, an overlong form, a surrogate, past U+10FFFF or
// cut short). `codePoint`, when given, receives the character.
size_t Utf8Length(std::string_view text, size_t i, uint32_t* codePoint = nullptr);

} // namespace qd
