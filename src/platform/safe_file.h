// The one way this program writes a whole file that a user names or keeps:
// the new content goes to a temporary file created exclusively under a fresh
// random name in the target's folder, reaches the disk, and then replaces
// the target in one step. A reader sees the old file or the new one, never
// half of one; a failed write leaves the old file as it was and no temporary
// file behind. One implementation per platform (safe_file_posix.cpp,
// safe_file_win32.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qd {

enum class SafeWriteStatus {
    Ok,
    NotRegular,     // the name is a folder, a FIFO, a device or a socket: left alone
    LinkRefused,    // the name is a link and links are not followed here
    DanglingLink,   // the name is a link to nothing: left alone rather than replaced by a file
    ForeignLink,    // a link in a shared sticky folder (/tmp) owned by neither the writer nor the folder's owner
    NotOurs,        // a file of another user, which the replacement would take from them
    Changed,        // the name changed while the new content was written
    SystemError,    // creating, writing or renaming failed (a full disk, no such folder, no access)
};

struct SafeWriteResult {
    SafeWriteStatus m_Status = SafeWriteStatus::Ok;
    int m_SystemError = 0;  // errno (POSIX) or GetLastError (Windows) where one applies
    std::string m_Kind;     // NotRegular: what is there ("a directory", "a FIFO", ...)

    bool Ok() const { return m_Status == SafeWriteStatus::Ok; }
    // Why nothing was written, as a short clause for a message
    // ("it is a FIFO, not a regular file"); empty on success.
    std::string Reason() const;
};

struct SafeWriteOptions {
    // A symbolic link at the name: write its regular target in place of the
    // link's name (the link stays a link), or refuse.
    bool m_FollowLink = true;
    // Missing folders on the way are made (private to the user).
    bool m_CreateFolders = false;
    // Mode of a new file, before the umask. An existing file keeps its own
    // mode and owner.
    unsigned m_NewFileMode = 0666;
};

// Writes size bytes of data as the whole content of path. Accepts a name that
// is absent or a regular file of this user (root may replace anyone's, and
// keeps its owner).
SafeWriteResult WriteFileSafely(const std::string& path, const void* data, size_t size,
                                const SafeWriteOptions& options = {});

} // namespace qd
