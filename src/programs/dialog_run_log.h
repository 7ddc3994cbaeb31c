// The update dialog's run log: each run that reached a unit appended as one
// line (core/run_log.h) to the log that qd-update and qd-station write in
// the user's data folder (platform/run_log_place.h), with qd-update's exit
// code for the run's end and the message the user read, with what the unit
// answered instead of its identification. Used by both dialog programs
// (main_qt.cpp, main_win32.cpp). A line that cannot be written is dropped:
// the dialog shows nothing of it.
#pragma once

#include "app/run_logger.h"

#include <cstdint>
#include <string>

namespace qd {

class DialogRunLog : public RunLogger {
public:
    // `path`: the log (empty: nowhere); makeFolders: the folders on the way
    // are made before a line (the default log).
    DialogRunLog(std::string path, bool makeFolders, std::string program);
    void Append(const DialogRun& run) override;
    // Whether the last line was written.
    bool LastWritten() const { return m_LastWritten; }

    // The default log (in the user's data folder); empty when there is none.
    static std::string DefaultPath();

    // How long a line waits for another program's lock on the log.
    static constexpr uint32_t LOCK_WAIT_MS = 1000;

private:
    std::string m_Path;
    bool m_MakeFolders;
    std::string m_Program;
    bool m_LastWritten = false;
};

} // namespace qd
