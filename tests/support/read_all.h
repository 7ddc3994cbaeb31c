// Everything written so far to a temporary file that stands in for stdout or stderr.
#pragma once

#include <cstdio>
#include <string>

namespace qdtest {

inline std::string ReadAll(std::FILE* f)
{
    std::fflush(f);
    std::rewind(f);
    std::string s;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        s.append(buffer, n);
    return s;
}

} // namespace qdtest
