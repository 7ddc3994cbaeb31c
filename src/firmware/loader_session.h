// The conversation with the boot loader after it has announced itself:
// identification, ready answer, the pages with their numbers and checksums,
// resends on request, and the end command. Shared by the dialog and the
// command-line updater; it knows nothing of windows or terminals.
#pragma once

#include "core/clock.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qd {

// The byte operations the exchange needs of a serial port. Reads never wait;
// a write reports whether the line took every byte within its time limit.
class LoaderLink {
public:
    virtual ~LoaderLink() = default;
    virtual bool WriteByte(uint8_t value) = 0;
    virtual bool WriteBytes(const uint8_t* data, int count) = 0;
    virtual bool WriteString(const char* text) = 0;
    virtual uint32_t BytesWaiting() = 0;
    // Returns the number of bytes stored (0 or 1 for a count of 1).
    virtual unsigned ReadBytes(void* buffer, unsigned count) = 0;
    virtual void PurgeInput() = 0;
    // Waits, within the line's write time limit, until every byte written
    // has left the driver; false when it has not or the line failed.
    virtual bool Drain() = 0;
    // False once the line has hung up or failed (or the link is cut); a
    // state that lasts, so a look after a pause sees one during it.
    virtual bool LineSound() = 0;
    // Returns once a byte is waiting or the tick count reaches `deadline`, or
    // earlier; the session loops. Without a way to wait on the line, one idle
    // step of the clock.
    virtual void WaitReadable(Clock& clock, uint32_t deadline) { clock.Idle(); }
};

enum class TransferOutcome {
    Success,
    NoResponse,             // nothing complete in time (identification or page answer)
    InvalidVersionResponse, // wrong identification, wrong length, or a failed read
    NoReadyResponse,        // no ready answer within its limit
    InvalidReadyResponse,   // wrong ready answer, wrong page answer, or too many resends
    ImageTooLarge,          // more pages than the boot loader can be sent; nothing was sent
    EmptyImage,             // not a whole page; nothing was sent
    WriteFailed,            // a write before the end command failed or did not finish in time
    EndNotSent,             // every page was accepted, but the end command was not written whole
    EndNotConfirmed,        // the end command was written, but the line failed or did not drain after it
    UnitRestarted,          // the unit's ready byte came instead of an answer: it restarted mid-transfer
};

// Where the exchange stood when it ended.
enum class TransferPhase { Identification, ReadyAnswer, Pages, End };

struct TransferResult {
    TransferOutcome outcome = TransferOutcome::Success;
    TransferPhase phase = TransferPhase::Identification;
    int page = -1;          // page being sent when it ended (0-based), -1 before the pages
    int pagesAccepted = 0;
    int resends = 0;        // resend requests over the whole transfer
    uint8_t badByte = 0;    // the unexpected byte, where one was read
    std::string version;    // the identification received (on success of that phase)
    // A wrong identification (or one cut short by the time limit): what the
    // unit did answer before its 0x0D, at most REPLY_KEPT bytes of it
    // (replyCut: there was more). Empty `reply` with hasReply: a bare 0x0D.
    bool hasReply = false;
    std::string reply;
    bool replyCut = false;
    bool Ok() const { return outcome == TransferOutcome::Success; }
};

class LoaderObserver {
public:
    virtual ~LoaderObserver() = default;
    virtual void OnVersion(const std::string& version) {}
    // Page k (0-based) of pages is about to be sent (again, after a resend request).
    virtual void OnPage(int k, int pages) {}
    // The boot loader asked for page k again with `byte`; it goes out once more.
    virtual void OnResend(int k, int pages, uint8_t byte) {}
    // The boot loader accepted page k.
    virtual void OnPageAccepted(int k, int pages) {}
};

class LoaderSession {
public:
    LoaderSession(LoaderLink& link, Clock& clock, LoaderObserver* observer = nullptr);

    // Settles the line, drops what was received (the ready byte and anything
    // after it), asks for the identification and waits for the ready answer.
    TransferResult Identify();

    // Sends every page of the image and then the end command. The image is
    // whole pages; at most MAX_SENDABLE_PAGES of them.
    TransferResult SendPages(const std::vector<uint8_t>& image);

private:
    enum class WaitResult { Byte, TimedOut, ReadFailed };
    // One wait for an answer, with its time limit. A limit that has passed
    // is judged on what had arrived by then: the bytes the line held at that
    // moment are still read (at most `lateBytes` of them), so a stopped and
    // resumed updater (SIGSTOP, a paused machine) takes the answer that
    // waits for it instead of calling the unit silent.
    struct AnswerWait {
        AnswerWait(uint32_t startTick, uint32_t limit) : start(startTick), limitMs(limit) {}
        uint32_t start;
        uint32_t limitMs;
        bool expired = false;
        uint32_t late = 0; // bytes still to be read after the limit
    };
    WaitResult WaitForByte(AnswerWait& wait, uint32_t lateBytes, uint8_t* byte);
    // Page number, data and checksum of page k with their pauses between
    // (not the one after the checksum); false at the first write that failed.
    bool SendFrame(int k, const uint8_t* page);

    LoaderLink& m_Link;
    Clock& m_Clock;
    LoaderObserver* m_Observer;
};

// The most of a wrong identification a result keeps to show.
inline constexpr size_t REPLY_KEPT = 64;

// One tick of the ready poll: reads and drops waiting bytes until the ready
// byte (which ends the reading and leaves later bytes queued), then writes
// the poll byte. A poll byte the line did not take ends the wait, whatever
// was read: the port no longer works.
enum class PollTick { Waiting, Ready, WriteFailed };
PollTick ReadyPollTick(LoaderLink& link);
inline constexpr uint32_t READY_POLL_READ_LIMIT = 32768;

} // namespace qd
