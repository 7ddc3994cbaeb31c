#include "station/guarded_link.h"

namespace qd {

GuardedLink::GuardedLink(CRS232& port, Clock& clock, std::function<bool()> interrupted,
                         std::function<bool()> vanished)
    : m_Port(port), m_Clock(clock), m_InterruptRequested(std::move(interrupted)),
      m_DeviceVanished(std::move(vanished)), m_LastVanishCheck(clock.TickCount()), m_LastWrite(clock.TickCount())
{
    // A write that waits on a line that takes nothing ends at Ctrl-C.
    m_Port.SetWriteStop(m_InterruptRequested);
}

bool GuardedLink::Wrote(bool ok)
{
    m_LastWrite = m_Clock.TickCount();
    if (ok)
        return true;
    if (m_InterruptRequested && m_InterruptRequested())
        m_Interrupted = true;
    else
        m_Lost = true;
    return false;
}

bool GuardedLink::WriteByte(uint8_t value)
{
    if (m_CheckInterrupts)
        StopIfInterrupted();
    return !IsCut() && Wrote(m_Port.WriteByte(value) != 0);
}

bool GuardedLink::WriteBytes(const uint8_t* data, int count)
{
    if (m_CheckInterrupts)
        StopIfInterrupted();
    return !IsCut() && Wrote(m_Port.WriteBytes(data, count) != 0);
}

bool GuardedLink::WriteString(const char* text)
{
    if (m_CheckInterrupts)
        StopIfInterrupted();
    return !IsCut() && Wrote(m_Port.WriteString(text) != 0);
}

// Looked at where the exchange asks whether an answer has come, which is
// always between whole writes; vanishing only there, since a write reports
// a lost device itself.
void GuardedLink::CheckWhileWaiting()
{
    if (IsCut())
        return;
    const uint32_t now = m_Clock.TickCount();
    if ((m_CheckInterrupts || now - m_LastWrite >= ANSWER_GRACE_MS) && StopIfInterrupted())
        return;
    // A network port whose connection dropped says so at once.
    if (m_Port.IsGone()) {
        m_Lost = true;
        return;
    }
    if (m_DeviceVanished && now - m_LastVanishCheck >= VANISH_CHECK_MS) {
        m_LastVanishCheck = now;
        if (m_DeviceVanished())
            m_Lost = true;
    }
}

bool GuardedLink::StopIfInterrupted()
{
    if (!m_Interrupted && m_InterruptRequested && m_InterruptRequested())
        m_Interrupted = true;
    return m_Interrupted;
}

uint32_t GuardedLink::BytesWaiting()
{
    CheckWhileWaiting();
    if (IsCut())
        return 1; // the read that follows fails, which ends the wait
    return m_Port.BytesWaiting();
}

// A byte that BytesWaiting announced is read even if Ctrl-C came in between:
// an accepted page counts as accepted.
unsigned GuardedLink::ReadBytes(void* buffer, unsigned count)
{
    if (IsCut())
        return 0;
    return m_Port.ReadBytes(buffer, count);
}

void GuardedLink::PurgeInput()
{
    if (!IsCut())
        m_Port.PurgeInput();
}

bool GuardedLink::Drain() { return !IsCut() && m_Port.Drain() != 0; }

bool GuardedLink::LineSound() { return !IsCut() && m_Port.LineSound() != 0; }

void GuardedLink::WaitReadable(Clock& clock, uint32_t deadline)
{
    if (IsCut())
        return; // BytesWaiting reports a byte whose read fails
    const uint32_t sliceEnd = clock.TickCount() + WAIT_SLICE_MS;
    m_Port.WaitForBytes(clock, DeadlineReached(sliceEnd, deadline) ? deadline : sliceEnd);
}

} // namespace qd
