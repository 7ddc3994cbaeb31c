// The serial port as the boot-loader exchange sees it, with two ways out that
// the exchange itself does not know of: Ctrl-C and a port that has gone away.
// Either one cuts the link: nothing more is written, and the next read fails
// at once, so the exchange ends at its next wait instead of running into its
// time limit. Ctrl-C is looked at before each write and each question for a
// waiting byte, so a write is never cut halfway, unless the line has stopped
// taking bytes: a write stuck on it ends at Ctrl-C.
#pragma once

#include "core/clock.h"
#include "firmware/loader_session.h"
#include "serial/crs232.h"

#include <functional>

namespace qd {

class GuardedLink : public LoaderLink {
public:
    // `interrupted` says whether Ctrl-C came; `vanished` whether the device
    // has gone (asked at most every VANISH_CHECK_MS). Either may be empty.
    GuardedLink(CRS232& port, Clock& clock, std::function<bool()> interrupted, std::function<bool()> vanished);

    // False once the link is cut or when the port did not take every byte in
    // time; a write that Ctrl-C ended while it waited on a stuck line counts
    // as the interrupt, any other failure as a lost port.
    bool WriteByte(uint8_t value) override;
    bool WriteBytes(const uint8_t* data, int count) override;
    bool WriteString(const char* text) override;
    uint32_t BytesWaiting() override;
    unsigned ReadBytes(void* buffer, unsigned count) override;
    void PurgeInput() override;
    // A cut link drains nothing and is no sound line. A line that fails
    // them is not marked lost: the exchange says why.
    bool Drain() override;
    bool LineSound() override;
    // Sleeps on the port in slices of at most WAIT_SLICE_MS, so that Ctrl-C
    // and a vanished device are seen between them; a cut link returns at once.
    void WaitReadable(Clock& clock, uint32_t deadline) override;

    // While pages go out, Ctrl-C is not looked at on every write and read:
    // the run calls StopIfInterrupted before each page instead, so the page
    // on its way goes out whole and still gets its answer; but a unit that
    // has not answered ANSWER_GRACE_MS after the last write no longer holds
    // Ctrl-C up (its limit is 3000 ms).
    void CheckInterruptsOnEveryCall(bool check) { m_CheckInterrupts = check; }
    // Stops the link now if Ctrl-C came; true when it did.
    bool StopIfInterrupted();

    bool Interrupted() const { return m_Interrupted; }
    // A write failed or the device went away: unplugged, its other end
    // closed, or a network port's connection dropped.
    bool Lost() const { return m_Lost; }
    bool IsCut() const { return m_Interrupted || m_Lost; }

    static constexpr uint32_t VANISH_CHECK_MS = 200;
    static constexpr uint32_t WAIT_SLICE_MS = 50;
    static constexpr uint32_t ANSWER_GRACE_MS = 500;

private:
    void CheckWhileWaiting();
    bool Wrote(bool ok);

    CRS232& m_Port;
    Clock& m_Clock;
    std::function<bool()> m_InterruptRequested;
    std::function<bool()> m_DeviceVanished;
    uint32_t m_LastVanishCheck;
    uint32_t m_LastWrite;
    bool m_CheckInterrupts = true;
    bool m_Interrupted = false;
    bool m_Lost = false;
};

} // namespace qd
