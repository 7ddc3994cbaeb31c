// qd-station's command line, one parser for the Linux and the Windows
// program: the firmware, the devices named, --log, --start, --exit-after,
// --no-answer, help and version. What is a device name is the platform's
// (a path under /dev or a character device; COM7): the program says.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qd::station {

struct StationOptions {
    enum class Action { Run, Help, Version, Error };
    Action m_Action = Action::Run;
    std::string m_Error; // the message of a bad command line ("qd-station: ..."), with the usage when it helps
    std::string m_Firmware;
    std::vector<std::string> m_Devices; // named on the command line, in their order
    std::string m_LogPath;              // empty: the default run log
    bool m_Start = false;
    int m_ExitAfter = 0;
    uint32_t m_NoAnswerMs = 60000;
};

// The help text, the same in both programs.
extern const char* const STATION_USAGE;

StationOptions ParseStationOptions(const std::vector<std::string>& args,
                                   const std::function<bool(const std::string&)>& isDevice);

} // namespace qd::station
