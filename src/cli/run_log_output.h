// qd-update's run log (--log FILE): each unit's result appended as one line
// (core/run_log.h) once the unit's run is over and its port closed, never on
// a transfer's path. The lines are written by the log's own writer thread
// (platform/run_log_file.h): a station's port thread posts its unit's line
// and goes on to the next unit at once, whoever holds the log's lock; the
// wait for the lock is bounded and ends at once on Ctrl-C. A lone run posts
// after its result is shown and waits for that one line (LoggedReport).
#pragma once

#include "station/adapter_identity.h"
#include "station/firmware_source.h"
#include "cli/unit_report.h"
#include "core/run_log.h"
#include "station/run_record.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qd {
class RunLogWriter;
}

namespace qd::cli {

// What every record of one run shares (the firmware, the machine, the
// program), and the log it goes to.
struct RunLogContext : RunRecordContext {
    std::string m_Path;
    // The log's writer, shared by every copy of the context.
    std::shared_ptr<RunLogWriter> m_Writer;
};

// The context of a run of `firmware` (the HEX file hashed now), logged to
// `path`; its writer's lock waits end at once when `stop` says so (empty:
// Ctrl-C, InterruptRequested).
RunLogContext MakeRunLogContext(const std::string& path, const FirmwareSource& firmware,
                                std::function<bool()> stop = {});

// Hands the record to the log's writer and returns at once, from any
// thread. When it cannot be written, `warn` (may be empty) gets the warning
// for stderr (one line, without the program name), on the writer's thread.
void PostRunRecord(const RunLogContext& context, const RunRecord& record,
                   std::function<void(const std::string& warning)> warn);

// Returns once every record posted is written or given up: one lock wait at
// most, which a stop request (Ctrl-C) ends at once. Every `warn` has been
// called by then.
void FinishRunLog(const RunLogContext& context);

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
