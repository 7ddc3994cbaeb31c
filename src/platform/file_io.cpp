/*
 * Gathers a regular file's bytes block by block through the platform's FileReader, whose
 * destructor closes it.
 */
#include "platform/file_io.h"

namespace qd {

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* content, int* error)
{
    FileReader reader;
    content->clear();
    if (reader.Open(path)) {
        char buffer[64 * 1024];
        for (;;) {
            const long long n = reader.Read(buffer, sizeof buffer);
            if (n == 0)
                return true;
            if (n < 0)
                break;
            content->insert(content->end(), buffer, buffer + n);
        }
    }
    // A failed open or read lands here; after a failed read, content keeps the blocks already
    // appended.
    if (error)
        *error = reader.LastError();
    return false;
}

} // namespace qd
