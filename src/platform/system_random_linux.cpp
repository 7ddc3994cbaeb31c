/*
 * Makes one blocking getrandom call; an error or short count gives false.
 */
#include "platform/system_random.h"

#include <sys/random.h>
#include <sys/types.h>

namespace qd {

bool SystemRandomBytes(unsigned char* buffer, size_t size)
{
    return ::getrandom(buffer, size, 0) == static_cast<ssize_t>(size);
}

} // namespace qd
