#include "core/unit_traces.h"

#include <algorithm>

#include <chrono>

namespace qd {

struct UnitTraces::Section {
    std::unique_ptr<WireTrace> m_Trace;
    std::string m_Channel;
    int m_Unit = 0;
    std::atomic<bool> m_Ended{false};
    bool m_Failed = false; // set before m_Ended
    std::string m_Text; // the writer's: taken so far
};

namespace {

uint64_t Steady()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

} // namespace

UnitTraces::UnitTraces(size_t budgetBytes, std::function<uint64_t()> nowUs, std::string startedUtc)
    : m_Budget(budgetBytes), m_NowUs(nowUs ? std::move(nowUs) : Steady), m_StartUs(m_NowUs())
{
    m_Header = std::string(WIRE_TRACE_HEADER) + "\n";
    if (!startedUtc.empty())
        m_Header += "# started " + startedUtc + "\n";
}

UnitTraces::~UnitTraces()
{
    for (Node* n = m_New.exchange(nullptr); n;) {
        Node* next = n->m_Next;
        delete n;
        n = next;
    }
}

std::shared_ptr<UnitTraces::Section> UnitTraces::Begin(const std::string& channel, int unit)
{
    auto section = std::make_shared<Section>();
    // The run's time on every line. One round may take a quarter of the
    // budget, or 64 KiB of a smaller one (past it, its own cut line): a port
    // that waits for hours for its next unit polls all the while, and its
    // round must not push the other ports' failed units out.
    const size_t cap = std::min(m_Budget, std::max<size_t>(m_Budget / 4, size_t{64} << 10));
    section->m_Trace = WireTrace::Section(cap, [this] { return m_NowUs() - m_StartUs; });
    section->m_Channel = channel;
    section->m_Unit = unit;
    section->m_Trace->RecordFields(section->m_Trace->NowUs(), channel, TraceKind::Note, {{"unit", std::to_string(unit)}});
    Node* node = new Node{nullptr, section};
    node->m_Next = m_New.load(std::memory_order_relaxed);
    while (!m_New.compare_exchange_weak(node->m_Next, node, std::memory_order_release, std::memory_order_relaxed)) {
    }
    return section;
}

WireTrace& UnitTraces::Trace(Section& section) { return *section.m_Trace; }

void UnitTraces::End(Section& section, const char* end)
{
    section.m_Trace->RecordFields(section.m_Trace->NowUs(), section.m_Channel, TraceKind::Note,
                                  {{"unit", std::to_string(section.m_Unit)}, {"end", end}});
    section.m_Failed = std::string(end) == "failed";
    section.m_Ended.store(true, std::memory_order_release);
}

void UnitTraces::TakeNew()
{
    Node* n = m_New.exchange(nullptr, std::memory_order_acquire);
    std::deque<std::shared_ptr<Section>> begun; // newest first on the stack
    while (n) {
        Node* next = n->m_Next;
        begun.push_front(std::move(n->m_Section));
        delete n;
        n = next;
    }
    for (auto& s : begun)
        m_Sections.push_back(std::move(s));
}

bool UnitTraces::Text(std::string* out)
{
    if (m_Ended)
        return false;
    TakeNew();
    bool changed = false;
    for (auto& s : m_Sections) {
        const size_t before = s->m_Text.size();
        s->m_Trace->TakeText(&s->m_Text);
        m_Size += s->m_Text.size() - before;
        changed = changed || s->m_Text.size() != before;
    }
    // The oldest whole units go first, until the rest fits; a failed unit,
    // the one support asks about, only once no other ended unit is left to go.
    auto oldestEnded = [this](bool failedToo) {
        auto it = m_Sections.begin();
        while (it != m_Sections.end() &&
               (!(*it)->m_Ended.load(std::memory_order_acquire) || ((*it)->m_Failed && !failedToo)))
            ++it;
        return it;
    };
    while (m_Size + m_Header.size() > m_Budget) {
        auto it = oldestEnded(false);
        if (it == m_Sections.end())
            it = oldestEnded(true);
        if (it == m_Sections.end())
            break; // only units under way: kept (each within the budget itself)
        // Lines a unit recorded after its end (none are expected) go with it.
        (*it)->m_Trace->TakeText(&(*it)->m_Text);
        m_Size -= std::min(m_Size, (*it)->m_Text.size());
        m_DroppedLines += (*it)->m_Trace->Lines();
        ++m_DroppedUnits;
        m_DroppedAtUs = m_NowUs() - m_StartUs;
        m_Sections.erase(it);
        changed = true;
    }
    const bool finished = m_Finished.load(std::memory_order_acquire);
    if (!changed && !finished && !out->empty())
        return false;
    std::string text;
    text.reserve(m_Header.size() + m_Size + 160);
    text += m_Header;
    if (m_DroppedUnits > 0) {
        TraceEvent note;
        note.m_TimeUs = m_DroppedAtUs;
        note.m_Channel.push_back('-');
        note.m_Kind = TraceKind::Note;
        note.m_Fields = {{"dropped_units", std::to_string(m_DroppedUnits)},
                         {"dropped_events", std::to_string(m_DroppedLines)}, {"budget", std::to_string(m_Budget)}};
        text += FormatTraceEvent(note);
    }
    uint64_t events = 0, leftOut = 0;
    for (const auto& s : m_Sections) {
        text += s->m_Text;
        events += s->m_Trace->Lines();
        leftOut += s->m_Trace->LeftOut();
    }
    if (finished) {
        TraceEvent end;
        end.m_TimeUs = m_NowUs() - m_StartUs;
        end.m_Channel.push_back('-');
        end.m_Kind = TraceKind::End;
        end.m_Fields = {{"events", std::to_string(events)}, {"left_out", std::to_string(leftOut + m_DroppedLines)}};
        text += FormatTraceEvent(end);
        m_Ended = true;
    }
    *out = std::move(text);
    return true;
}

void UnitTraces::Finish() { m_Finished.store(true, std::memory_order_release); }

} // namespace qd
