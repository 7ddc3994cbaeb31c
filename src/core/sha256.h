// SHA-256 (FIPS 180-4), small and portable: the fingerprint of a HEX file and
// of a page image in the run log.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qd {

class Sha256 {
public:
    using Digest = std::array<uint8_t, 32>;

    Sha256() { Reset(); }
    void Reset();
    // Adds n bytes; any number of calls of any size.
    void Update(const void* data, size_t n);
    // The digest of everything added; the object starts afresh afterwards.
    Digest Final();

private:
    void Block(const uint8_t* p);

    std::array<uint32_t, 8> m_State{};
    std::array<uint8_t, 64> m_Buffer{};
    size_t m_Buffered = 0;
    uint64_t m_Length = 0; // bytes added
};

// 64 lower-case hex digits.
std::string ToHex(const Sha256::Digest& digest);
std::string Sha256Hex(const void* data, size_t n);
inline std::string Sha256Hex(std::string_view text) { return Sha256Hex(text.data(), text.size()); }

} // namespace qd
