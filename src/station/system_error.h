// The system's words for an error number (errno, GetLastError), as a run's
// sentences quote them; one file per platform.
#pragma once

#include <string>

namespace qd {

std::string DescribeSystemError(int code);

} // namespace qd
