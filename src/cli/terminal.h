// What qd-update needs of the console and system it runs on: whether stderr
// is a terminal, how wide it is, Ctrl-C, the system's words for an error.
// One file per platform (terminal_posix.cpp, terminal_win32.cpp).
#pragma once

#include <string>

namespace qd::cli {

bool StderrIsTerminal();

// Columns of the terminal on stderr; 0 when unknown.
int TerminalColumns();

// From here on Ctrl-C (and SIGTERM, or the console's close event) only sets
// a flag that the run looks at between its steps, so it can close the port
// and remove the page image before it exits.
void InstallInterruptHandlers();
bool InterruptRequested();

// True when the device of an open port has gone away: on Linux its device
// node (a USB adapter unplugged, a pseudo-terminal's link removed), on
// Windows its COM port no longer in the system's list of serial ports.
bool DeviceVanished(const std::string& device);

// A key that two names of one device share (Linux: the character device's
// number, else the resolved path; Windows: the COM number), so that one unit
// is never given twice under different names. Opens nothing.
std::string DeviceIdentityKey(const std::string& device);

// Prepares the terminal on stderr for cursor movements (live lines); false
// when it cannot take them.
bool EnableTerminalSequences();

// What a user does when the system refuses a port for lack of rights.
std::string AccessDeniedHint(const std::string& device);

} // namespace qd::cli
