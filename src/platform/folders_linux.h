// The private working folder on a multi-user system, where another user could
// otherwise plant a link under a fixed name in a shared folder.
#pragma once

#include <string>

namespace qd {

// `parent`/`name`, created 0700 when missing, when it is a real folder (not a
// link) of this user's with no access for group or others; else a fresh
// `parent`/`name`-XXXXXX from mkdtemp, made for this program's run only
// (*fresh is then true: the caller removes it when done). Ends in '/'; empty
// when neither can be had.
std::string PrivateFolderIn(const std::string& parent, const std::string& name, bool* fresh = nullptr);

} // namespace qd
