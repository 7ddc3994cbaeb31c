// The station's run log: every unit's result appended as one line to the log
// that qd-update writes too (core/run_log.h, platform/run_log_file.h). The
// port threads append, each right after its unit; the window reads how the
// writing goes.
#pragma once

#include "core/run_log.h"
#include "station/station_model.h"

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
    StationRunLog(std::string path, bool makeFolders, std::string program, std::string programVersion,
                  std::string host);

    // Appends the unit's line; any thread, one at a time.
    void Append(const UnitRecord& unit);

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
};

} // namespace qd::station
