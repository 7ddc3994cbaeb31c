#include "sim_runner.h"

#include "platform/safe_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <poll.h>

namespace qd::simtool {

// The model reads m_Options.unit, not the moved-from parameter, so m_Options must stay declared
// before m_Model.
SimRunner::SimRunner(SimOptions options, std::ostream& out, std::ostream& log)
    : m_Options(std::move(options)),
      m_Out(out),
      m_Log(log),
      m_Start(std::chrono::steady_clock::now()),
      m_Model(m_Options.unit, 0)
{
}

uint32_t SimRunner::NowMs() const
{
    const auto elapsed = std::chrono::steady_clock::now() - m_Start;
    // The count wraps after about 49.7 days; intervals taken by unsigned subtraction survive one
    // wrap.
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

bool SimRunner::Start(std::string& error)
{
    if (!m_Line.Open(error))
        return false;
    const bool useDefault = m_Options.linkPath.empty();
    const std::string link = useDefault ? DefaultLinkPath() : m_Options.linkPath;
    if (!m_Line.MakeLink(link, useDefault, error))
        return false;
    // Announced only once the link exists, and flushed, so a waiting script can open the port at
    // once.
    m_Out << "qd-sim: port " << link << std::endl;
    if (m_Options.log)
        m_Log << "qd-sim: device " << m_Line.SlavePath() << std::endl;
    return true;
}

void SimRunner::PressReset()
{
    m_Model.Reset(NowMs());
    ReportEvents();
}

std::string SimRunner::Status()
{
    const uint32_t now = NowMs();
    m_Model.Advance(now);
    const sim::UnitStats& s = m_Model.Stats();
    return "state " + std::string(sim::UnitStateName(m_Model.State())) + ", resets " + std::to_string(s.resets) +
           ", polls " + std::to_string(s.pollsSeen) + ", pages written " + std::to_string(s.pagesWritten) +
           ", resends " + std::to_string(s.resendsRequested) + ", bytes in " + std::to_string(s.bytesReceived) +
           ", out " + std::to_string(s.bytesSent) + ", dropped " + std::to_string(m_Dropped);
}

bool SimRunner::Step(int maxWaitMs, int extraFd)
{
    if (m_Finished || !m_Line.IsOpen())
        return false;
    uint32_t now = NowMs();

    if (m_Options.resetAfterMs && !m_ResetAfterDone && now >= *m_Options.resetAfterMs) {
        m_ResetAfterDone = true;
        PressReset();
    }

    const PtyLine::HostActivity activity = m_Line.TakeHostActivity();
    m_HostOpens = std::max(0, m_HostOpens + activity.opened - activity.closed);
    if (activity.closed > 0 && m_HostOpens == 0) {
        m_Line.ReleaseAfterHost();
        if (m_DoneAt)
            m_HostLeftAfterDone = true;
    }

    uint8_t buffer[4096];
    if (m_Model.StoppedReading(now)) {
        if (!m_StoppedReading) {
            m_StoppedReading = true;
            m_Line.StopTakingBytes();
            m_Log << "qd-sim: the line takes no more bytes" << std::endl;
        }
    } else {
        for (;;) {
            const size_t n = m_Line.ReadHost(buffer, sizeof buffer);
            if (n == 0)
                break;
            m_Model.Receive(buffer, n, now);
            if (m_VanishedAt)
                m_HostWroteSinceVanish = true;
            if (!m_Options.recordPath.empty())
                m_Received.insert(m_Received.end(), buffer, buffer + n);
        }
    }

    now = NowMs();
    for (;;) {
        const size_t n = m_Model.Take(buffer, sizeof buffer, now);
        if (n == 0)
            break;
        const size_t written = m_Line.WriteHost(buffer, n);
        if (written < n) {
            m_Dropped += n - written;
            if (!m_DropNoted) {
                m_DropNoted = true;
                m_Log << "qd-sim: the host does not read; dropping output" << std::endl;
            }
        }
    }
    ReportEvents();

    if (m_Model.Vanished(now)) {
        if (!m_VanishedAt) {
            m_VanishedAt = now;
            WriteDump();
        }
        const uint32_t since = now - *m_VanishedAt;
        // A host that wrote again since (the next page, the end command) has
        // read what it waited for: the line goes at once, as a real one
        // would, while the host still pauses after its write.
        const bool hostRead = m_HostWroteSinceVanish || m_Options.unit.vanishAtEnd;
        const uint32_t linger = hostRead ? 0 : VANISH_LINGER_MS;
        if ((since >= linger && m_Line.PendingForHost() == 0) || since >= VANISH_DRAIN_MS) {
            m_Line.Hangup();
            m_Out << "qd-sim: vanished" << std::endl;
            m_Finished = true;
            return false;
        }
    }
    if (m_DoneAt && m_Options.exitWhenDone &&
        (m_HostLeftAfterDone || static_cast<uint32_t>(now - *m_DoneAt) >= EXIT_GRACE_MS)) {
        m_Finished = true;
        return false;
    }

    int timeout = maxWaitMs;
    if (const auto next = m_Model.NextDueMs()) {
        const int32_t until = static_cast<int32_t>(*next - now);
        timeout = std::clamp(until, 0, maxWaitMs);
    }
    if (m_Options.resetAfterMs && !m_ResetAfterDone) {
        const int32_t until = static_cast<int32_t>(*m_Options.resetAfterMs - now);
        timeout = std::clamp(until, 0, timeout);
    }
    pollfd fds[3] = {};
    nfds_t count = 0;
    // A line that takes nothing more leaves what the host wrote unread.
    fds[count++] = pollfd{m_Line.MasterFd(), static_cast<short>(m_StoppedReading ? 0 : POLLIN), 0};
    if (m_Line.WatchFd() >= 0)
        fds[count++] = pollfd{m_Line.WatchFd(), POLLIN, 0};
    const nfds_t extraIndex = count;
    if (extraFd >= 0)
        fds[count++] = pollfd{extraFd, POLLIN, 0};
    if (poll(fds, count, timeout) <= 0)
        return false; // time is up, or a signal came
    return extraFd >= 0 && (fds[extraIndex].revents & (POLLIN | POLLHUP)) != 0;
}

void SimRunner::ReportEvents()
{
    // Events are taken even without --log, because End drives the exit timer and the dump.
    for (const sim::UnitEvent& e : m_Model.TakeEvents()) {
        if (m_Options.log) {
            m_Log << "qd-sim: " << e.timeMs << " ms: ";
            switch (e.kind) {
            case sim::UnitEvent::Kind::PageAccepted:
            case sim::UnitEvent::Kind::PageBadChecksum:
            case sim::UnitEvent::Kind::PageResendForced:
            case sim::UnitEvent::Kind::PageOutOfRange:
            case sim::UnitEvent::Kind::PageUnanswered:
                m_Log << "page " << e.page << ' ' << sim::UnitEventName(e.kind);
                break;
            case sim::UnitEvent::Kind::Reset:
            case sim::UnitEvent::Kind::ReadySent:
            case sim::UnitEvent::Kind::QueryAnswered:
            case sim::UnitEvent::Kind::QueryIgnored:
            case sim::UnitEvent::Kind::End:
            case sim::UnitEvent::Kind::Vanished:
                m_Log << sim::UnitEventName(e.kind);
                break;
            }
            m_Log << std::endl;
        }
        if (e.kind == sim::UnitEvent::Kind::End) {
            // A further End restarts the grace period, forgets an earlier departure of the host
            // and replaces the dump.
            m_DoneAt = e.timeMs;
            m_HostLeftAfterDone = false;
            m_Out << "qd-sim: done, " << m_Model.Stats().pagesWritten << " page writes" << std::endl;
            WriteDump();
        }
    }
}

bool SimRunner::WriteDump()
{
    if (m_Options.dumpPath.empty())
        return true;
    const std::vector<uint8_t>& flash = m_Model.Flash();
    size_t size = 0;
    if (m_Options.dumpSize)
        size = std::min(*m_Options.dumpSize, flash.size());
    else if (const auto highest = m_Model.HighestPageWritten())
        size = (static_cast<size_t>(*highest) + 1) * proto::PAGE_SIZE;
    // Written beside it under a fresh name and renamed, so a reader never
    // sees half a dump and nothing planted at the name is written through.
    const SafeWriteResult w = WriteFileSafely(m_Options.dumpPath, flash.data(), size);
    if (!w.Ok()) {
        m_Log << "qd-sim: cannot write " << m_Options.dumpPath << " (" << w.Reason() << ")" << std::endl;
        return false;
    }
    return true;
}

bool SimRunner::WriteRecord()
{
    if (m_Options.recordPath.empty())
        return true;
    const SafeWriteResult w = WriteFileSafely(m_Options.recordPath, m_Received.data(), m_Received.size());
    if (!w.Ok()) {
        m_Log << "qd-sim: cannot write " << m_Options.recordPath << " (" << w.Reason() << ")" << std::endl;
        return false;
    }
    return true;
}

// Repeat calls do nothing. Pending events go first so that a late End is still announced. After a
// vanish the line was already hung up, so Hangup must bear a second call.
void SimRunner::Stop()
{
    if (m_Stopped)
        return;
    m_Stopped = true;
    ReportEvents();
    WriteDump();
    WriteRecord();
    m_Line.Hangup();
}

} // namespace qd::simtool
