// The station's run log: every unit's result appended as one line to the log
// that qd-update writes too (core/run_log.h, platform/run_log_file.h). The
// port threads hand each unit's line to the log's writer thread and go on at
// once, whoever holds the log's lock; the window reads how the writing goes.
#pragma once

#include "core/run_log.h"
#include "platform/run_log_file.h"
#include "station/station_model.h"

#include <functional>
#include <mutex>
#include <string>

namespace qd::station {

// What the log records of a unit's result.
RunRecord MakeRunRecord(const UnitRecord& unit, const std::string& program, const std::string& programVersion,
                        const std::string& host);

class StationRunLog {
public:
    // makeFolders: the folders on the way to `path` are made before the
    // first line (the default log in the user's data folder); a log the user
    // named must be in a folder that exists.
    // `stop` (may be empty) ends a wait for the log's lock at once.
    StationRunLog(std::string path, bool makeFolders, std::string program, std::string programVersion,
                  std::string host, std::function<bool()> stop = {}, uint32_t lockWaitMs = RUN_LOG_LOCK_WAIT_MS);
    // Writes what is still queued (Finish).
    ~StationRunLog();

    // Queues the unit's line for the writer and returns at once; any thread.
    void Append(const UnitRecord& unit);
    // The station is ending (SIGTERM, Ctrl-C): no line waits for the lock
    // any longer; lines that would are counted as not written.
    void Stop();
    // Returns once every line queued is written or given up.
    void Finish();

    struct Status {
        int m_Written = 0;
        int m_NotWritten = 0;
        std::string m_Problem; // why the last line was not written; empty once one is
    };
    Status GetStatus() const;
    const std::string& Path() const { return m_Path; }

private:
    const std::string m_Path;
    bool m_MakeFolders;
    const std::string m_Program;
    const std::string m_ProgramVersion;
    const std::string m_Host;
    mutable std::mutex m_Mutex;
    Status m_Status;
    RunLogWriter m_Writer; // last: gone first, before what its thread updates
};

} // namespace qd::station
