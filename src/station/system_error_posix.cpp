#include "station/system_error.h"

#include "platform/file_io.h"

#include <system_error>

namespace qd {

// The runs of a station ask from threads of their own: strerror's buffer is
// shared, the error category's message is not.
std::string DescribeSystemError(int code)
{
    return code == NOT_REGULAR_FILE_ERROR ? NOT_REGULAR_FILE_TEXT : std::generic_category().message(code);
}

} // namespace qd
