// One update run from the command line: the update engine's run
// (engine/update_engine.h), driven from a loop and reported on the console
// instead of in status lines and message boxes.
#pragma once

#include "cli/firmware_source.h"
#include "cli/options.h"
#include "cli/port_choice.h"
#include "cli/unit_report.h"

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace qd {
class Clock;
class PortCatalog;
class SerialDeviceFactory;
class SettingsStore;
} // namespace qd

namespace qd::cli {

class RunTrace;

struct RunEnvironment {
    Clock* m_Clock = nullptr;
    PortCatalog* m_Catalog = nullptr;
    SerialDeviceFactory* m_Serial = nullptr; // null: the platform's serial devices
    SettingsStore* m_Settings = nullptr;     // where a successful port is remembered; null: nowhere
    std::string m_ProgramFolder;             // ends in a separator, or empty
    // Where the description is looked for after the program folder (the
    // folder qd-update was started from): ends in a separator, or empty.
    std::string m_CurrentFolder;
    std::string m_TempFolder;                // ends in a separator; empty when none could be had
    std::function<bool()> m_Interrupted;
    // Whether a port waiting for its unit is to stop waiting (a station whose
    // reader is gone); empty: never.
    std::function<bool()> m_StopWaiting;
    // Whether an open port's device has gone away; empty: never asked.
    std::function<bool(const std::string& device)> m_DeviceVanished;
    // Whether a port's wait begins with the note naming the other programs
    // that have it open: a look through every process's open files, for each
    // unit. Off where nobody reads the notes (the station window's tiles).
    bool m_SharedPortNote = true;
    // Where each unit's bytes and pauses are recorded (--trace); null: nowhere.
    RunTrace* m_Trace = nullptr;
    std::FILE* m_Out = stdout; // the result line
    std::FILE* m_Err = stderr; // everything else
    bool m_Bar = false;
    int m_Columns = 0;
    // One port's plain lines go into a file or a pipe: each starts with the
    // time, as the lines of several ports do.
    bool m_StampLines = false;
    long long (*m_Now)() = nullptr; // wall time in ms since 1970; null: the system's
};

// Held around every use of the port catalog from a run's threads (a station's
// ports, and --port auto's rescans beside them).
std::mutex& CatalogMutex();

// Returns the exit code (cli/exit_codes.h). One port without --json and
// --repeat: the run as it always was; otherwise the station (cli/station.h).
int RunUpdate(const CliOptions& options, const RunEnvironment& env);

// The firmware converted once for every unit of a station.
struct PreparedFirmware {
    FirmwareSource m_Source;
    std::vector<uint8_t> m_Image; // whole pages, as they are sent
    size_t m_PageCount = 0;
    int m_ExitCode = 0;           // non-zero: it could not be prepared
    std::string m_Message;        // then: why
};

// Resolves the firmware, builds the page image in the temporary folder,
// checks its size, reads it back and removes the file.
PreparedFirmware PrepareFirmware(const CliOptions& options, const RunEnvironment& env);

// One unit's run from opening the port to its end, with the image already
// built. `serial` opens the port (null: env.m_Serial, then the platform's).
// `remember` stores the port for the dialog after success.
UnitResult RunPreparedUnit(const CliOptions& options, const RunEnvironment& env, const PreparedFirmware& firmware,
                           const PortTarget& target, SerialDeviceFactory* serial, bool remember, UnitReport& report);

} // namespace qd::cli
