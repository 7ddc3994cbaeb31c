/*
 * Turns a log write status into a clause for a message and reads a log back as text, for both
 * platforms.
 */
#include "platform/run_log_file.h"

#include "platform/file_io.h"

#include <vector>

namespace qd {

std::string RunLogWriteResult::Reason() const
{
    switch (m_Status) {
    case RunLogStatus::Ok:
        return {};
    case RunLogStatus::NotRegular:
        return "it is not a regular file";
    case RunLogStatus::Link:
        return "it is a symbolic link or has another name";
    case RunLogStatus::LockTimedOut:
        return "another program kept it locked";
    case RunLogStatus::SystemError:
        // An error code of 0 has no system text worth showing, so a general clause stands in.
        return m_SystemError ? RunLogSystemErrorText(m_SystemError) : "it could not be written";
    }
    return {};
}

bool ReadRunLogText(const std::string& path, std::string* text, int* error)
{
    std::vector<uint8_t> content;
    if (!ReadWholeFile(path, &content, error))
        return false;
    // Bytes are copied unconverted; a failed read leaves *text alone.
    text->assign(content.begin(), content.end());
    return true;
}

} // namespace qd
