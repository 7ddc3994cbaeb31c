// Builds small Intel HEX files for tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qdtest {

inline std::string HexRecord(uint8_t type, uint16_t offset, const std::vector<uint8_t>& data)
{
    unsigned sum = static_cast<unsigned>(data.size()) + (offset >> 8) + (offset & 0xFF) + type;
    char buf[16];
    std::snprintf(buf, sizeof buf, ":%02X%04X%02X", static_cast<unsigned>(data.size()), offset, type);
    std::string line = buf;
    for (uint8_t b : data) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        line += buf;
        sum += b;
    }
    std::snprintf(buf, sizeof buf, "%02X", (256 - (sum & 0xFF)) & 0xFF);
    return line + buf + "\n";
}

// Data records of 16 bytes for `bytes` placed from `address`, then the end record.
inline std::string HexFile(uint16_t address, const std::vector<uint8_t>& bytes)
{
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 16) {
        std::vector<uint8_t> chunk(bytes.begin() + i, bytes.begin() + std::min(bytes.size(), i + 16));
        text += HexRecord(0, static_cast<uint16_t>(address + i), chunk);
    }
    return text + ":00000001FF\n";
}

} // namespace qdtest
