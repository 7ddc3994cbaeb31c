// The wire trace: every byte sent and received on a port with its direction
// and a monotonic time in microseconds, each pause asked and taken, and the
// port's open, settings and close, as text a person reads and a script
// parses (docs/wire-trace.md). WireTrace collects the lines in memory; the
// thread of a transfer only formats a line and appends it under a short lock,
// and never writes a file. A bounded amount is kept per run: past the cap one
// "cut" line says so and later lines are counted, not kept. Writing the text
// out is platform/wire_trace_file.h's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qd {

enum class TraceKind {
    Open,       // fields: port (and what the caller adds: device)
    OpenFailed, // fields: port, kind (not-found, busy, access-denied, other), code
    Settings,   // fields: baud, bits, parity, stop, dtr, rts, flow
    Tx,         // bytes written (one write; a long one goes on in "tx+" lines of the same time)
    TxFailed,   // bytes of a write that failed
    Rx,         // bytes read
    Purge,      // received bytes dropped
    Pause,      // fields: asked_ms, taken_us (a plain pause)
    Wait,       // fields: asked_ms, taken_us (a wait for a deadline)
    Close,
    Note,       // fields: free (a run's own remark)
    Cut,        // fields: limit (bytes): later lines were left out
    End,        // fields: events (kept), left_out: the trace is complete
};

struct TraceEvent {
    uint64_t m_TimeUs = 0;    // since the trace began
    std::string m_Channel;    // the port as the run names it; "-" for the trace itself
    TraceKind m_Kind = TraceKind::Note;
    std::vector<uint8_t> m_Bytes;                             // Tx, TxFailed, Rx
    std::vector<std::pair<std::string, std::string>> m_Fields; // the others, in order
    bool operator==(const TraceEvent&) const = default;
};

inline constexpr const char* WIRE_TRACE_HEADER = "qd-wire-trace 1";
// The most text one run keeps (16 MiB); the end line comes on top.
inline constexpr size_t WIRE_TRACE_DEFAULT_CAP = 16u << 20;
// Bytes on one Tx or Rx line.
inline constexpr size_t WIRE_TRACE_BYTES_PER_LINE = 32;

// The event as its line(s), each ending in a line feed.
std::string FormatTraceEvent(const TraceEvent& event);

struct WireTraceContent {
    std::string m_Started;              // the header comment's UTC start time, when given
    std::vector<TraceEvent> m_Events;   // Tx and Rx lines of one write or read joined
    std::vector<std::pair<size_t, std::string>> m_Errors; // line number (from 1) and what is wrong
    bool m_Complete = false;            // the end line is there
};

// Reads a trace. The "+" lines that continue one write or read are joined
// to it again.
WireTraceContent ParseWireTrace(std::string_view text);

class WireTrace {
public:
    // nowUs: microseconds on a monotonic clock; the default is the system's
    // steady clock. startedUtc: the header comment's wall time.
    explicit WireTrace(size_t capBytes = WIRE_TRACE_DEFAULT_CAP, std::function<uint64_t()> nowUs = {},
                       std::string startedUtc = {});
    ~WireTrace();
    WireTrace(const WireTrace&) = delete;
    WireTrace& operator=(const WireTrace&) = delete;

    // The trace's time now, for an event recorded after the fact.
    uint64_t NowUs() const;
    // Appends the event (its time as given). Any thread; lock-free. Past the
    // cap, lines of other threads already under way may follow the cut line.
    void Record(const TraceEvent& event);
    void RecordBytes(uint64_t timeUs, const std::string& channel, TraceKind kind, const uint8_t* data, size_t n);
    void RecordFields(uint64_t timeUs, const std::string& channel, TraceKind kind,
                      std::vector<std::pair<std::string, std::string>> fields = {});
    // Appends the end line (once; later records are ignored). Called when
    // the threads that record are done.
    void Finish();

    // Moves the text recorded since the last call to the end of *out.
    void TakeText(std::string* out);
    bool WasCut() const;
    // Lines kept and left out so far.
    uint64_t Lines() const { return m_Lines.load(); }
    uint64_t LeftOut() const { return m_LeftOut.load(); }

    // A section of a longer trace (core/unit_traces.h): no header, and its
    // times are nowUs's as they come (the run's clock, not the section's).
    static std::unique_ptr<WireTrace> Section(size_t capBytes, std::function<uint64_t()> nowUs);

private:
    struct SectionTag {};
    WireTrace(SectionTag, size_t capBytes, std::function<uint64_t()> nowUs);

    // One line (or the lines of one write), pushed onto a lock-free stack:
    // a thread of a transfer never waits for another thread (another port,
    // or the writer taking the text) that the system has put to sleep.
    struct Node {
        Node* m_Next = nullptr;
        std::string m_Text;
    };
    void Push(std::string text);
    void Append(std::string text);

    const size_t m_Cap;
    std::function<uint64_t()> m_NowUs;
    uint64_t m_StartUs = 0;
    std::atomic<Node*> m_Head{nullptr}; // the newest first
    std::atomic<size_t> m_Kept{0};      // bytes of text kept so far, taken or not
    std::atomic<uint64_t> m_Lines{0};
    std::atomic<uint64_t> m_LeftOut{0};
    std::atomic<bool> m_Cut{false};
    std::atomic<bool> m_Finished{false};
};

} // namespace qd
