// The run log's record of one unit (core/run_log.h), made once for every
// front end that logs its units: qd-update's --log, lone or in a station, and
// the station window's log.
#pragma once

#include "core/run_log.h"
#include "engine/run_events.h"
#include "station/adapter_identity.h"

#include <string>

namespace qd {

// What every record of one run shares: the firmware, the machine, the program.
struct RunRecordContext {
    std::string m_FirmwareVersion; // empty for a HEX file given alone
    std::string m_FirmwareFile;    // the HEX file as named
    std::string m_HexSha256;       // empty when the file could not be read
    std::string m_ImageSha256;     // empty until an image was built
    std::string m_Host;
    std::string m_Program = "qd-update";
    std::string m_ProgramVersion;
    std::string m_Label; // the unit's label (a lone run's --label); empty: none
    std::string m_Trace; // the wire trace that holds each unit's exchange; empty: none
};

// The wall time now, milliseconds since 1970 (UTC).
long long UnixMsNow();

// SHA-256 of a file's bytes, 64 lower-case hex digits; empty when it cannot be read.
std::string FileSha256(const std::string& path);

// The adapter as the run log keeps it: the by-id link by its name only.
AdapterIdentity ToRunLogAdapter(AdapterIdentity adapter);

// The record of unit `unit` on `port` whose result came at endMs (UTC ms);
// it began the run's elapsed time before.
RunRecord MakeRunRecord(const RunRecordContext& context, const std::string& port, int unit,
                        const AdapterIdentity& adapter, const RunResult& result, long long endMs);

} // namespace qd
