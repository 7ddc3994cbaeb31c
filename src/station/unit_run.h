// One unit's update run on a port, below every front end that runs units from
// a loop (qd-update, the station's port threads): the port, its guarded link
// (Ctrl-C, a device gone), the wire trace around its device and clock, the
// engine (engine/update_engine.h) and the sentence for each end of the run;
// and the firmware converted once for every unit of a station.
#pragma once

#include "engine/run_events.h"
#include "station/firmware_source.h"
#include "station/port_choice.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qd {

class Clock;
class PortCatalog;
class SerialPorts;
class WireTrace;
class UnitTraces;
class SerialDeviceFactory;
class SettingsStore;

// Where a unit's run runs: the seams, the folders and its ways out.
struct UnitEnvironment {
    Clock* m_Clock = nullptr;
    // The port list; a station whose ports run on threads of their own hands
    // them a LockedCatalog (station/locked_catalog.h).
    PortCatalog* m_Catalog = nullptr;
    // The ports by their names, for the hint of a port that is not there;
    // null: the system's ports beside m_Catalog's own devices.
    SerialPorts* m_Ports = nullptr;
    SerialDeviceFactory* m_Serial = nullptr; // null: the platform's serial devices
    SettingsStore* m_Settings = nullptr;     // where a successful port is remembered; null: nowhere
    std::string m_ProgramFolder;             // ends in a separator, or empty
    // Where the description is looked for after the program folder (the
    // folder the program was started from): ends in a separator, or empty.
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
    // Where each unit's bytes and pauses are recorded (it outlives the
    // runs); null: nowhere. Each port's lines go under its name as given, or
    // under its device (m_TraceUnderDevice, or when it has no name).
    WireTrace* m_Trace = nullptr;
    bool m_TraceUnderDevice = false;
    // A station's trace kept unit by unit (core/unit_traces.h): each round
    // of a port's loop records into a section of its own (m_Trace is then
    // that section's). Null: m_Trace as it is.
    UnitTraces* m_UnitTraces = nullptr;
};

// The name a port's lines go under in the wire trace.
std::string TraceChannel(const UnitEnvironment& env, const PortTarget& target);

// What a front end asks of one unit's run.
struct UnitRunSettings {
    std::optional<uint32_t> m_WaitMs; // the wait's limit; none: until a stop
    bool m_Remember = false;          // store the port for the dialog after success
    bool m_WatchPauses = false;       // tell the transfer's pauses (qd-update -v)
};

// The firmware converted once for every unit of a station.
struct PreparedFirmware {
    FirmwareSource m_Source;
    std::vector<uint8_t> m_Image; // whole pages, as they are sent
    size_t m_PageCount = 0;
    int m_ExitCode = 0;           // non-zero: it could not be prepared
    std::string m_Message;        // then: why
};

// Resolves the firmware (a description or HEX file; empty: the description
// beside the program), builds the page image in the temporary folder, checks
// its size, reads it back and removes the file.
PreparedFirmware PrepareFirmware(const std::string& firmware, const UnitEnvironment& env);

// One unit's run from opening the port to its end. `image` set: the
// station's prepared image; null: the run builds its own file in the
// temporary folder. `serial` opens the port (null: env.m_Serial, then the
// platform's).
RunResult RunUnit(const UnitRunSettings& settings, const UnitEnvironment& env, const FirmwareSource& firmware,
                  const std::vector<uint8_t>* image, const PortTarget& target, SerialDeviceFactory* serial,
                  RunSink& sink);

// The same with the image already built.
RunResult RunPreparedUnit(const UnitRunSettings& settings, const UnitEnvironment& env,
                          const PreparedFirmware& firmware, const PortTarget& target, SerialDeviceFactory* serial,
                          RunSink& sink);

// A refused page image: beyond the box text, which file and why.
std::string ImageFailureMessage(PageImageStatus status, int systemError, const std::string& detail, size_t pages,
                                const FirmwareSource& firmware, const std::string& imagePath);

} // namespace qd
