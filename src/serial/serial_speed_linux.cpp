// Kept apart from serial_posix.cpp: the kernel's termios2 header defines its
// own struct termios and cannot be mixed with the C library's <termios.h>.
#include "serial/serial_posix.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>

namespace qd {

bool ApplyArbitrarySpeed(uint32_t baud, const std::function<int(unsigned long request, void* arg)>& ioctlFn)
{
    struct termios2 t {};
    if (ioctlFn(TCGETS2, &t) != 0)
        return false;
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = baud;
    t.c_ospeed = baud;
    return ioctlFn(TCSETS2, &t) == 0;
}

uint32_t ReadLineSpeed(const std::function<int(unsigned long request, void* arg)>& ioctlFn)
{
    struct termios2 t {};
    if (ioctlFn(TCGETS2, &t) != 0)
        return 0;
    return t.c_ospeed;
}

} // namespace qd
