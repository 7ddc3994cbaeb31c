// qd-update --convert HEX OUT: the page image of a HEX file, written to a
// file of the user's choice, as the updater would send it.
#pragma once

#include <cstdio>
#include <string>

namespace qd::cli {

// Returns the exit code. OUT is only written when the HEX file is valid, and
// replaced in one step, so a failed run leaves no OUT and an earlier OUT intact.
int RunConvert(const std::string& hexPath, const std::string& outPath, std::FILE* out, std::FILE* err);

} // namespace qd::cli
