// qd-update's run log (--log FILE): each unit's result appended as one line
// (core/run_log.h) once the unit's run is over and its port closed, never on
// a transfer's path. A station's port thread appends its unit's line before
// it goes on to the next unit (cli/station.cpp), so that no line waits
// behind a terminal or a pipe that takes nothing; a lone run appends after
// its result is shown (LoggedReport).
#pragma once

#include "station/adapter_identity.h"
#include "station/firmware_source.h"
#include "cli/unit_report.h"
#include "core/run_log.h"
#include "station/run_record.h"

#include <cstdio>
#include <string>
#include <vector>

namespace qd::cli {

// What every record of one run shares (the firmware, the machine, the
// program), and the log it goes to.
struct RunLogContext : RunRecordContext {
    std::string m_Path;
};

// The context of a run of `firmware` (the HEX file hashed now), logged to `path`.
RunLogContext MakeRunLogContext(const std::string& path, const FirmwareSource& firmware);

// The wall time now, milliseconds since 1970 (UTC).
long long UnixMsNow();

// SHA-256 of a file's bytes, 64 lower-case hex digits; empty when it cannot be read.
std::string FileSha256(const std::string& path);

// Appends the record; on failure, the warning for stderr (one line, without
// the program name); empty on success.
std::string AppendRunRecord(const std::string& path, const RunRecord& record);

// A lone run's report with its log line: passes every event on and, once the
// result is shown, appends it (and a warning to `err` if that fails). The
// image's SHA-256 comes from the engine's image event.
class LoggedReport : public UnitReport {
public:
    LoggedReport(UnitReport& inner, RunLogContext context, std::string port, AdapterIdentity adapter, std::FILE* err,
                 long long (*now)());
    // Passes every event on as it is; the image's fingerprint is kept on
    // the way, and the result's line appended after the result is shown.
    void On(const RunEvent& event) override;

private:
    UnitReport& m_Inner;
    RunLogContext m_Context;
    std::string m_Port;
    AdapterIdentity m_Adapter;
    std::FILE* m_Err;
    long long (*m_Now)();
};

} // namespace qd::cli
