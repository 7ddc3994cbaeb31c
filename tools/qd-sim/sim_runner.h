// qd-sim's loop: the unit model on real time behind a pseudo-terminal. The
// host's bytes are handed to the model as they come; the model's bytes are
// written when their time on a 57600-baud line has come.
#pragma once

#include "pty_line.h"
#include "sim/unit_model.h"
#include "sim_options.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace qd::simtool {

class SimRunner {
public:
    // `out` gets the lines a driving script reads ("qd-sim: port ..."),
    // `log` the events (with --log) and every problem.
    SimRunner(SimOptions options, std::ostream& out, std::ostream& log);

    // Opens the pseudo-terminal, makes the link and announces the port.
    bool Start(std::string& error);

    // One pass: takes the host's bytes, writes what is due, then waits at
    // most maxWaitMs for the host or the model. True when `extraFd` (say,
    // standard input) became readable.
    bool Step(int maxWaitMs, int extraFd = -1);

    void PressReset();
    // Nothing more will happen: the line vanished, or the run is done and
    // --exit-when-done was given.
    bool Finished() const { return m_Finished; }
    // Dumps the flash, removes the link and closes the line.
    void Stop();

    const std::string& PortPath() const { return m_Line.LinkPath(); }
    const std::string& DevicePath() const { return m_Line.SlavePath(); }
    sim::UnitModel& Model() { return m_Model; }
    uint32_t NowMs() const;
    // Output bytes dropped because the host did not read them.
    uint64_t DroppedBytes() const { return m_Dropped; }
    std::string Status();

    // After the end command, --exit-when-done waits this long at most for
    // the host to let go of the port.
    static constexpr uint32_t EXIT_GRACE_MS = 2000;
    // The last bytes before a vanish reached the host's side of a real line
    // before it went. A closed pty master takes unread bytes with it, so the
    // hang-up waits for the host to read them: at least VANISH_LINGER_MS
    // (the pty hands written bytes on a moment later, and until then they
    // do not show as unread), at most VANISH_DRAIN_MS.
    static constexpr uint32_t VANISH_LINGER_MS = 50;
    static constexpr uint32_t VANISH_DRAIN_MS = 500;

private:
    void ReportEvents();
    bool WriteDump();
    bool WriteRecord();

    SimOptions m_Options;
    std::ostream& m_Out;
    std::ostream& m_Log;
    std::chrono::steady_clock::time_point m_Start;
    sim::UnitModel m_Model;
    PtyLine m_Line;
    bool m_ResetAfterDone = false;
    std::optional<uint32_t> m_DoneAt;
    std::optional<uint32_t> m_VanishedAt;
    bool m_HostWroteSinceVanish = false;
    int m_HostOpens = 0;
    bool m_HostLeftAfterDone = false;
    bool m_Finished = false;
    bool m_Stopped = false;
    uint64_t m_Dropped = 0;
    std::vector<uint8_t> m_Received; // with --record: every byte the host sent
    bool m_DropNoted = false;
    bool m_StoppedReading = false;
};

} // namespace qd::simtool
