// One update run from the command line: the same run as the dialog's "Begin
// Update", on the line byte for byte and pause for pause, reported on the
// console instead of in status lines and message boxes.
#pragma once

#include "cli/options.h"

#include <cstdio>
#include <functional>
#include <string>

namespace qd {
class Clock;
class PortCatalog;
class SerialDeviceFactory;
class SettingsStore;
} // namespace qd

namespace qd::cli {

struct RunEnvironment {
    Clock* m_Clock = nullptr;
    PortCatalog* m_Catalog = nullptr;
    SerialDeviceFactory* m_Serial = nullptr; // null: the platform's serial devices
    SettingsStore* m_Settings = nullptr;     // where a successful port is remembered; null: nowhere
    std::string m_ProgramFolder;             // ends in a separator, or empty
    std::string m_TempFolder;                // ends in a separator; empty when none could be had
    std::function<bool()> m_Interrupted;
    // Whether an open port's device has gone away; empty: never asked.
    std::function<bool(const std::string& device)> m_DeviceVanished;
    std::FILE* m_Out = stdout; // the result line
    std::FILE* m_Err = stderr; // everything else
    bool m_Bar = false;
    int m_Columns = 0;
};

// Returns the exit code (cli/exit_codes.h).
int RunUpdate(const CliOptions& options, const RunEnvironment& env);

} // namespace qd::cli
