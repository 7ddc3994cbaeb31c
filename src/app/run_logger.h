// The dialog's record of each update run that reached a unit: what the run
// ended with and what the user was shown, handed to the program's run log
// (src/programs/dialog_run_log.h), which writes it where qd-update and
// qd-station write theirs. Nothing of it reaches the window: a line that
// cannot be written changes nothing the user sees.
#pragma once

#include "engine/run_events.h"

#include <string>
#include <vector>

namespace qd {

struct DialogRun {
    int m_PortNumber = 0;       // the port button's number, 1 to 22
    std::string m_Port;         // the port as the system names it (COM5, /dev/ttyUSB0)
    RunResult m_Result;         // the engine's result
    std::string m_Shown;        // the box text the user read (or the warning)
    std::string m_FirmwareVersion;
    std::string m_HexFileName;
    std::string m_HexPath;
    std::string m_ImageSha256;  // of the image that was sent (or would have been)
};

class RunLogger {
public:
    virtual ~RunLogger() = default;
    virtual void Append(const DialogRun& run) = 0;
};

} // namespace qd
