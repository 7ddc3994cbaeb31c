// A wire trace kept unit by unit, for a station's long line of units: each
// unit's lines (its wait, its exchange, its close) in a section of their own
// that begins with the note "unit=N" under its port and ends with the note
// "unit=N end=updated|failed|none"; the sections follow each other in the
// order the units began. A budget bounds the whole text: once it is over, the
// oldest units that have ended are dropped whole, failed units last of all,
// so the trace always holds the last units of the line and its latest
// failures, whatever its length (docs/wire-trace.md).
//
// The threads of the transfers never wait here: a unit's section is a
// WireTrace of its own (lock-free), handed to the writer through a lock-free
// stack; Begin and End happen between units. Text() and Finish() are the
// writer's (platform/wire_trace_file.h), one thread at a time.
#pragma once

#include "core/wire_trace.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace qd {

class UnitTraces {
public:
    struct Section;

    // nowUs: microseconds on a monotonic clock (default: the system's steady
    // clock); startedUtc: the header comment's wall time.
    explicit UnitTraces(size_t budgetBytes = WIRE_TRACE_DEFAULT_CAP, std::function<uint64_t()> nowUs = {},
                        std::string startedUtc = {});
    ~UnitTraces();
    UnitTraces(const UnitTraces&) = delete;
    UnitTraces& operator=(const UnitTraces&) = delete;

    // Unit `unit`'s section on `channel` (its port in the trace); record its
    // lines into Trace(section). Any thread; never waits.
    std::shared_ptr<Section> Begin(const std::string& channel, int unit);
    static WireTrace& Trace(Section& section);
    // The unit is over (`end`: "updated", "failed", "none" for a round that
    // found no unit): its last note, and it may be dropped for room.
    void End(Section& section, const char* end);

    // The whole trace now, into *out: the header, a note of the units
    // dropped so far, the sections; dropping the oldest ended sections while
    // the text is over the budget. False when nothing changed since the
    // last call (*out untouched). Once Finish was called, the end line closes it.
    bool Text(std::string* out);
    // No section comes any more: the next Text() ends with the end line.
    void Finish();
    uint64_t DroppedUnits() const { return m_DroppedUnits; }

private:
    struct Node {
        Node* m_Next = nullptr;
        std::shared_ptr<Section> m_Section;
    };
    void TakeNew();

    const size_t m_Budget;
    std::function<uint64_t()> m_NowUs;
    const uint64_t m_StartUs;
    std::string m_Header;
    std::atomic<Node*> m_New{nullptr}; // sections begun since the writer looked, newest first
    std::atomic<bool> m_Finished{false};
    // The writer's.
    std::deque<std::shared_ptr<Section>> m_Sections; // in the order the units began
    size_t m_Size = 0;                               // bytes of their text
    uint64_t m_DroppedUnits = 0;
    uint64_t m_DroppedLines = 0;
    uint64_t m_DroppedAtUs = 0;
    bool m_Ended = false;                            // the end line is out
};

} // namespace qd
