// The interface unit as the line sees it: its application, the Reset button
// and the page-mode boot loader with its flash memory. Pure and time-driven:
// the caller hands in bytes with the tick at which they were written and takes
// out the bytes whose time on the line has come. The same model runs behind
// the in-process serial device of the tests (virtual time) and behind qd-sim
// (real time on a pseudo-terminal).
#pragma once

#include "firmware/protocol.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace qd::sim {

// What the unit does and what goes wrong with it. The defaults make a healthy
// unit; every fault field is independent of the others.
struct UnitOptions {
    size_t flashBytes = 256 * 1024; // ATmega2560
    // The application answers each poll byte with its banner, and sends it
    // once when it starts after an update.
    bool banner = false;
    std::string bannerText = "Qd application running\r\n";
    // A poll byte that reaches the running application presses Reset; the
    // boot loader then answers the next poll.
    bool resetOnPoll = false;

    // Faults.
    bool silentReady = false;                       // never answers the poll
    bool silentQuery = false;                       // answers the poll, never the query
    std::string identification = proto::ID_REPLY;  // sent before the 0x0D
    std::vector<uint8_t> readyAnswer{proto::ACK};   // after the 0x0D; empty: none
    std::vector<uint8_t> junkBeforeReady;           // sent just before the ready byte
    bool babble = false;                            // junk fills the idle line from Reset on
    uint32_t resendsPerPage = 0;                    // 0x40 this often before each page's 0x21
    uint32_t slowAckMs = 0;                         // each page's 0x21 comes this much later (a slow flash)
    std::optional<uint16_t> resendForeverPage;      // this page always gets 0x40
    std::optional<uint16_t> unansweredPage;         // this page gets no answer; the unit hangs
    std::optional<uint16_t> vanishAfterPage;        // the line goes away once this page's 0x21 is out
    bool vanishAtEnd = false;                       // the line goes away as the end command arrives
    std::optional<uint16_t> restartAfterPage;       // the unit restarts once this page's 0x21 is out
    // The line stays but takes no more bytes (a hung USB adapter, a peer that
    // stopped reading): from the start, or once this page's 0x21 is out.
    bool stopReading = false;
    std::optional<uint16_t> stopReadingAfterPage;
};

enum class UnitState {
    AppRunning,  // before the first Reset
    WaitingPoll, // boot loader listens for 0xC0
    AwaitQuery,  // 0xD0 sent; waits for the query's '$'
    ReadingQuery,
    PageHigh,    // expects the high byte of a page number
    PageLow,
    PageData,
    Checksum,
    Done,        // end command taken; the new application runs
    Hung,        // a fault stopped it; only Reset helps
    Vanished,    // the line is gone for good
};

const char* UnitStateName(UnitState state);

struct UnitStats {
    uint32_t bytesReceived = 0;
    uint32_t bytesSent = 0;   // queued for the line, babble included
    uint32_t pollsSeen = 0;   // 0xC0 bytes that reached the boot loader while it listened
    uint32_t resets = 0;
    uint32_t queriesAnswered = 0;
    uint32_t pagesWritten = 0; // writes, a page sent again counts again
    uint32_t resendsRequested = 0;
    uint32_t endCommands = 0;
};

struct UnitEvent {
    enum class Kind {
        Reset,
        ReadySent,
        QueryAnswered,
        QueryIgnored,     // silentQuery
        PageAccepted,
        PageBadChecksum,
        PageResendForced, // resendsPerPage or resendForeverPage
        PageOutOfRange,
        PageUnanswered,
        End,
        Vanished,
    };
    uint32_t timeMs = 0;
    Kind kind = Kind::Reset;
    uint16_t page = 0;
};

const char* UnitEventName(UnitEvent::Kind kind);

class UnitModel {
public:
    // 10 bits per byte at 57600 baud: 173.6 us on the line in each direction.
    static constexpr uint64_t BYTE_NS = 1'000'000'000ull * 10 / proto::LINE_BAUD;
    // How long the boot loader takes to react to a byte it must answer.
    static constexpr uint64_t REACTION_NS = 50'000;
    // Page erase plus page write of the ATmega2560 (3.7 to 4.5 ms each)
    // before the 0x21 of an accepted page.
    static constexpr uint64_t PAGE_PROGRAM_NS = 9'000'000;
    // From the end command to the application's first output.
    static constexpr uint64_t APP_START_NS = 50'000'000;
    // Junk that nobody reads is lost beyond this backlog, as in a full
    // receive buffer.
    static constexpr size_t BABBLE_BACKLOG = 4096;

    explicit UnitModel(UnitOptions options = {}, uint32_t startMs = 0);

    // The Reset button: output still on its way is lost, the boot loader
    // starts and listens for polls. Flash and statistics are kept.
    void Reset(uint32_t nowMs);

    // Bytes the host wrote at nowMs. They reach the unit one after another
    // at line speed and are acted on when their time comes.
    void Receive(const uint8_t* data, size_t n, uint32_t nowMs);

    // Bytes that have reached the host by nowMs and were not taken yet.
    size_t Available(uint32_t nowMs);
    size_t Take(uint8_t* buffer, size_t max, uint32_t nowMs);

    // Lets time pass: acts on the bytes that have arrived by nowMs. Every
    // call that takes a time does this first.
    void Advance(uint32_t nowMs);

    // The next tick at which something happens: a byte reaches the host or
    // the unit, or the line vanishes. None when all is quiet. A loop on real
    // time sleeps until then.
    std::optional<uint32_t> NextDueMs() const;

    // True once the line has gone (vanishAfterPage).
    bool Vanished(uint32_t nowMs);
    // True once the line takes no more bytes (stopReading, stopReadingAfterPage).
    bool StoppedReading(uint32_t nowMs);

    // As of the last call that took a time.
    UnitState State() const { return m_State; }
    const UnitStats& Stats() const { return m_Stats; }
    const std::vector<uint8_t>& Flash() const { return m_Flash; }
    const UnitOptions& Options() const { return m_Options; }
    // Highest page number written so far, if any.
    std::optional<uint16_t> HighestPageWritten() const { return m_HighestPage; }

    // What happened since the last call, oldest first (at most MAX_EVENTS kept).
    std::vector<UnitEvent> TakeEvents();
    static constexpr size_t MAX_EVENTS = 4096;

private:
    struct OutByte {
        uint64_t dueNs;
        uint8_t value;
    };
    struct InByte {
        uint64_t arrivalNs;
        uint8_t value;
    };

    uint64_t ToNs(uint32_t nowMs);
    uint32_t ToMs(uint64_t ns) const;
    void Process(uint8_t b, uint64_t atNs);
    void ProcessChecksum(uint8_t sum, uint64_t atNs);
    void Send(const uint8_t* data, size_t n, uint64_t atNs);
    void Send(uint8_t b, uint64_t atNs) { Send(&b, 1, atNs); }
    void FillBabble(uint64_t untilNs);
    void DoReset(uint64_t atNs);
    void Note(UnitEvent::Kind kind, uint64_t atNs, uint16_t page = 0);
    void ApplicationByte(uint8_t b, uint64_t atNs);

    UnitOptions m_Options;
    std::vector<uint8_t> m_Flash;
    UnitState m_State = UnitState::AppRunning;
    UnitStats m_Stats;
    std::vector<UnitEvent> m_Events;
    std::optional<uint16_t> m_HighestPage;

    // Time: the caller's 32-bit ticks are unwrapped onto a nanosecond line.
    uint32_t m_LastTick;
    uint64_t m_NowNs = 0;
    std::optional<uint64_t> m_StopReadingNs;

    std::deque<InByte> m_Incoming;
    uint64_t m_InLineFreeNs = 0;
    std::deque<OutByte> m_Outgoing;
    uint64_t m_OutLineFreeNs = 0;

    bool m_Babbling = false;
    uint32_t m_BabbleSeed = 0x2545F491u;
    std::optional<uint64_t> m_VanishNs;

    size_t m_QueryLength = 0;
    uint16_t m_Page = 0;
    std::vector<uint8_t> m_PageBuffer;
    std::optional<uint16_t> m_ResendPage; // page the forced resends count for
    uint32_t m_ForcedResends = 0;
};

} // namespace qd::sim
