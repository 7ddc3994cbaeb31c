// Bytes from the system's random source, for names nobody can guess
// beforehand. One file per system that has one (system_random_linux.cpp).
#pragma once

#include <cstddef>

namespace qd {

// Fills `size` bytes; false when the system gave fewer.
bool SystemRandomBytes(unsigned char* buffer, size_t size);

} // namespace qd
