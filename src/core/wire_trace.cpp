/*
 * Turns trace events into lines of text and back, and collects such lines in memory until a writer
 * fetches them. FormatTraceEvent and ParseWireTrace share one table of kind names and one escaping
 * rule, so a change to either must suit both directions. The Record methods of WireTrace format an
 * event and pass it to Append, which applies the cap, and then to Push; the header, cut and end
 * lines go to Push directly. Recording threads and the reader share a linked stack, counters and
 * two flags, all atomic. TakeText may run again and again while others still record.
 */
#include "core/wire_trace.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace qd {

namespace {

struct KindName {
    TraceKind kind;
    const char* name;
};

// Read in both directions, by NameOf and KindOf: a kind without a row here would be written as
// "note" and its own word refused on reading. No name may end in '+', which marks a continued
// line.
constexpr KindName KINDS[] = {
    {TraceKind::Open, "open"},   {TraceKind::OpenFailed, "open-failed"}, {TraceKind::Settings, "settings"},
    {TraceKind::Tx, "tx"},       {TraceKind::TxFailed, "tx-failed"},     {TraceKind::Rx, "rx"},
    {TraceKind::Purge, "purge"}, {TraceKind::Pause, "pause"},            {TraceKind::Wait, "wait"},
    {TraceKind::Close, "close"}, {TraceKind::Note, "note"},              {TraceKind::Cut, "cut"},
    {TraceKind::End, "end"},
};

const char* NameOf(TraceKind kind)
{
    for (const KindName& k : KINDS)
        if (k.kind == kind)
            return k.name;
    return "note";
}

std::optional<TraceKind> KindOf(std::string_view name)
{
    for (const KindName& k : KINDS)
        if (name == k.name)
            return k.kind;
    return std::nullopt;
}

// Decides the shape of a line for writer and reader alike: hex pairs for these kinds, NAME=VALUE
// words for the others.
bool HasBytes(TraceKind kind) { return kind == TraceKind::Tx || kind == TraceKind::TxFailed || kind == TraceKind::Rx; }

const char HEX[] = "0123456789abcdef";

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Blanks, controls, '%', '=' and bytes beyond ASCII as %XX: a word stays one
// word on its line, whatever a port's name holds.
void AppendEscaped(std::string* out, std::string_view text)
{
    // An empty word would leave two blanks in a row or nothing beside the '='. A lone "%" stands
    // for it, and cannot be mistaken for an escape, which has two digits after it.
    if (text.empty()) {
        *out += "%";
        return;
    }
    for (char ch : text) {
        // Where char is signed, a byte such as 0xE9 would be negative and index HEX out of its
        // range below.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F || c == '%' || c == '=') {
            out->push_back('%');
            out->push_back(HEX[c >> 4]);
            out->push_back(HEX[c & 15]);
        } else {
            out->push_back(ch);
        }
    }
}

std::optional<std::string> Unescaped(std::string_view word)
{
    if (word == "%")
        return std::string();
    std::string out;
    for (size_t i = 0; i < word.size(); ++i) {
        if (word[i] != '%') {
            out.push_back(word[i]);
            continue;
        }
        // Both digits must still be in the word: in "%4" i is 0 and the size 2, so 0 + 2 >= 2
        // refuses it.
        if (i + 2 >= word.size())
            return std::nullopt;
        const int hi = HexDigit(word[i + 1]);
        const int lo = HexDigit(word[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.push_back(static_cast<char>(hi << 4 | lo));
        i += 2;
    }
    return out;
}

// Splits at each single blank. Two blanks in a row give an empty word, which the parser then
// refuses as a time, kind, byte or field; one blank at the very end gives no extra word.
std::vector<std::string_view> Words(std::string_view line)
{
    std::vector<std::string_view> words;
    size_t at = 0;
    while (at < line.size()) {
        const size_t blank = line.find(' ', at);
        const size_t end = blank == std::string_view::npos ? line.size() : blank;
        words.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

uint64_t SteadyMicroseconds()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

} // namespace

std::string FormatTraceEvent(const TraceEvent& e)
{
    std::string head = std::to_string(e.m_TimeUs) + " ";
    AppendEscaped(&head, e.m_Channel);
    head += " ";
    head += NameOf(e.m_Kind);
    std::string out;
    if (HasBytes(e.m_Kind)) {
        // An empty write still shows as one line.
        size_t at = 0;
        do {
            out += head;
            // A write of 70 bytes becomes three lines of 32, 32 and 6 bytes: "tx", "tx+", "tx+",
            // all with the same time and channel, by which the parser joins them again.
            if (at > 0)
                out.push_back('+'); // the same write or read goes on
            const size_t end = std::min(e.m_Bytes.size(), at + WIRE_TRACE_BYTES_PER_LINE);
            for (; at < end; ++at) {
                out.push_back(' ');
                out.push_back(HEX[e.m_Bytes[at] >> 4]);
                out.push_back(HEX[e.m_Bytes[at] & 15]);
            }
            out.push_back('\n');
        } while (at < e.m_Bytes.size());
        return out;
    }
    out = head;
    for (const auto& [name, value] : e.m_Fields) {
        out.push_back(' ');
        AppendEscaped(&out, name);
        out.push_back('=');
        AppendEscaped(&out, value);
    }
    out.push_back('\n');
    return out;
}

// Goes line by line and keeps going after a bad one: the error is noted with its line number, the
// line is skipped, and the good lines around it still become events.
WireTraceContent ParseWireTrace(std::string_view text)
{
    WireTraceContent c;
    size_t number = 0;
    size_t at = 0;
    bool lastFull = false; // the previous line was a full line of bytes
    while (at < text.size()) {
        ++number;
        const size_t lf = text.find('\n', at);
        std::string_view line = text.substr(at, lf == std::string_view::npos ? std::string_view::npos : lf - at);
        at = lf == std::string_view::npos ? text.size() : lf + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Clearing lastFull keeps a "+" line after a bad line from being joined to an event from
        // before it, which would hide the gap.
        auto error = [&](const std::string& what) {
            c.m_Errors.emplace_back(number, what);
            lastFull = false;
        };
        if (number == 1) {
            if (line != WIRE_TRACE_HEADER)
                error(std::string("the first line is not \"") + WIRE_TRACE_HEADER + "\"");
            continue;
        }
        if (line.empty())
            continue;
        if (line[0] == '#') {
            constexpr std::string_view STARTED = "# started ";
            if (line.substr(0, STARTED.size()) == STARTED)
                c.m_Started = std::string(line.substr(STARTED.size()));
            continue;
        }
        // Such a line is refused even when it would parse, as a number or a list of bytes may have
        // lost its tail unnoticed.
        if (lf == std::string_view::npos) {
            error("the last line has no line feed (the trace was cut short)");
            continue;
        }
        const std::vector<std::string_view> w = Words(line);
        if (w.size() < 3) {
            error("a line needs a time, a port and what happened");
            continue;
        }
        TraceEvent e;
        char* end = nullptr;
        const std::string time(w[0]);
        // Nineteen digits are at most 9999999999999999999, below the 64-bit limit of about 1.8e19,
        // so strtoull cannot overflow.
        if (time.empty() || time.size() > 19 || time.find_first_not_of("0123456789") != std::string::npos) {
            error("the time is not a whole number of microseconds");
            continue;
        }
        e.m_TimeUs = std::strtoull(time.c_str(), &end, 10);
        const auto channel = Unescaped(w[1]);
        const bool continued = w[2].size() > 1 && w[2].back() == '+';
        const auto kind = KindOf(continued ? w[2].substr(0, w[2].size() - 1) : w[2]);
        if (!channel || !kind) {
            error(channel ? "unknown event \"" + std::string(w[2].substr(0, 20)) + "\"" : "a bad %XX in the port");
            continue;
        }
        e.m_Channel = *channel;
        e.m_Kind = *kind;
        bool bad = false;
        for (size_t i = 3; i < w.size() && !bad; ++i) {
            if (HasBytes(e.m_Kind)) {
                const int hi = w[i].size() == 2 ? HexDigit(w[i][0]) : -1;
                const int lo = w[i].size() == 2 ? HexDigit(w[i][1]) : -1;
                bad = hi < 0 || lo < 0;
                // A bad pair also lands here, but the check after the loop then discards the whole
                // event.
                e.m_Bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
            } else {
                // The first '=' is the separator, because AppendEscaped writes one inside a name
                // or value as %3d.
                const size_t eq = w[i].find('=');
                const auto name = eq == std::string_view::npos ? std::nullopt : Unescaped(w[i].substr(0, eq));
                const auto value = eq == std::string_view::npos ? std::nullopt : Unescaped(w[i].substr(eq + 1));
                bad = !name || !value;
                if (!bad)
                    e.m_Fields.emplace_back(*name, *value);
            }
        }
        if (bad || (HasBytes(e.m_Kind) && e.m_Bytes.size() > WIRE_TRACE_BYTES_PER_LINE)) {
            error(HasBytes(e.m_Kind) ? "bytes are two hex digits each, at most 32 a line" : "fields are NAME=VALUE");
            continue;
        }
        if (continued) {
            // lastFull is set only after an event has been stored, so back() has an element here.
            TraceEvent* previous = lastFull ? &c.m_Events.back() : nullptr;
            if (!HasBytes(e.m_Kind) || !previous || previous->m_Kind != e.m_Kind ||
                previous->m_TimeUs != e.m_TimeUs || previous->m_Channel != e.m_Channel || e.m_Bytes.empty()) {
                error("a continued line does not follow a full line of the same write or read");
                continue;
            }
            previous->m_Bytes.insert(previous->m_Bytes.end(), e.m_Bytes.begin(), e.m_Bytes.end());
        } else {
            if (e.m_Kind == TraceKind::End)
                c.m_Complete = true;
            c.m_Events.push_back(std::move(e));
        }
        // Counts the bytes of this line, not of the joined event. After the second line of a
        // 70-byte write (35 words, 32 bytes) another "+" line may follow; after the third (9
        // words, 6 bytes) none may.
        lastFull = HasBytes(c.m_Events.back().m_Kind) && (w.size() - 3) == WIRE_TRACE_BYTES_PER_LINE;
    }
    return c;
}

WireTrace::WireTrace(size_t capBytes, std::function<uint64_t()> nowUs, std::string startedUtc)
    : m_Cap(capBytes), m_NowUs(nowUs ? std::move(nowUs) : SteadyMicroseconds)
{
    m_StartUs = m_NowUs();
    std::string head = std::string(WIRE_TRACE_HEADER) + "\n";
    if (!startedUtc.empty())
        head += "# started " + startedUtc + "\n";
    // The header counts towards the cap, but not as a line in m_Lines.
    m_Kept = head.size();
    Push(std::move(head));
}

// m_StartUs stays 0, so NowUs gives the caller's clock unchanged, and nothing is pushed before the
// first record.
WireTrace::WireTrace(SectionTag, size_t capBytes, std::function<uint64_t()> nowUs)
    : m_Cap(capBytes), m_NowUs(nowUs ? std::move(nowUs) : SteadyMicroseconds)
{
}

std::unique_ptr<WireTrace> WireTrace::Section(size_t capBytes, std::function<uint64_t()> nowUs)
{
    // The constructor is private, so std::make_unique could not reach it.
    return std::unique_ptr<WireTrace>(new WireTrace(SectionTag{}, capBytes, std::move(nowUs)));
}

// Frees text that nobody took. No other thread may still be recording or taking by now.
WireTrace::~WireTrace()
{
    for (Node* n = m_Head.exchange(nullptr); n;) {
        Node* next = n->m_Next;
        delete n;
        n = next;
    }
}

uint64_t WireTrace::NowUs() const { return m_NowUs() - m_StartUs; }

void WireTrace::Push(std::string text)
{
    Node* node = new Node{nullptr, std::move(text)};
    node->m_Next = m_Head.load(std::memory_order_relaxed);
    // A failed exchange stores the current head in node->m_Next, so the empty body simply tries
    // again. The release pairs with the acquire in TakeText: whoever takes the node sees its text
    // complete.
    while (!m_Head.compare_exchange_weak(node->m_Next, node, std::memory_order_release, std::memory_order_relaxed)) {
    }
}

void WireTrace::Append(std::string text)
{
    if (m_Finished.load(std::memory_order_acquire))
        return;
    // Once cut, even a short line that would still fit is left out, so that the kept text has no
    // hidden holes.
    if (m_Cut.load(std::memory_order_acquire)) {
        ++m_LeftOut;
        return;
    }
    // Room is kept for the cut line, so that it too stays within the cap.
    constexpr size_t CUT_LINE_ROOM = 64;
    const size_t size = text.size();
    // Claims the room before pushing, so that two threads cannot both count on the same last
    // bytes. With a cap of 1000 and 900 kept, a line of 36 just fits (900 + 36 + 64 = 1000); one
    // of 40 gives its claim back.
    const size_t before = m_Kept.fetch_add(size);
    if (before + size + CUT_LINE_ROOM > m_Cap) {
        m_Kept.fetch_sub(size);
        ++m_LeftOut;
        bool first = false;
        // Several threads may pass the cap together; the exchange lets just one of them write the
        // cut line.
        if (m_Cut.compare_exchange_strong(first, true)) {
            TraceEvent cut;
            cut.m_TimeUs = NowUs();
            cut.m_Channel.push_back('-'); // (an assignment of "-" upsets GCC 12's -Wrestrict)
            cut.m_Kind = TraceKind::Cut;
            cut.m_Fields = {{"limit", std::to_string(m_Cap)}};
            Push(FormatTraceEvent(cut));
        }
        return;
    }
    Push(std::move(text));
    // Counts records, not lines of text: a write spread over three lines adds one.
    ++m_Lines;
}

void WireTrace::Record(const TraceEvent& event) { Append(FormatTraceEvent(event)); }

void WireTrace::RecordBytes(uint64_t timeUs, const std::string& channel, TraceKind kind, const uint8_t* data, size_t n)
{
    TraceEvent e;
    e.m_TimeUs = timeUs;
    e.m_Channel = channel;
    e.m_Kind = kind;
    e.m_Bytes.assign(data, data + n);
    Record(e);
}

void WireTrace::RecordFields(uint64_t timeUs, const std::string& channel, TraceKind kind,
                             std::vector<std::pair<std::string, std::string>> fields)
{
    TraceEvent e;
    e.m_TimeUs = timeUs;
    e.m_Channel = channel;
    e.m_Kind = kind;
    e.m_Fields = std::move(fields);
    Record(e);
}

void WireTrace::Finish()
{
    // The exchange returns the earlier value, so a second call adds no second end line.
    if (m_Finished.exchange(true))
        return;
    TraceEvent end;
    end.m_TimeUs = NowUs();
    end.m_Channel.push_back('-');
    end.m_Kind = TraceKind::End;
    end.m_Fields = {{"events", std::to_string(m_Lines.load())}, {"left_out", std::to_string(m_LeftOut.load())}};
    // Goes round Append, which refuses everything once m_Finished is set.
    Push(FormatTraceEvent(end));
}

// Leaves m_Kept as it is: the cap bounds all the text of the trace, not just what waits in memory.
// The order is that of the pushes, so times given by different threads may run slightly backwards.
void WireTrace::TakeText(std::string* out)
{
    // Takes the whole stack in one step; lines pushed from now on start a new one and wait for the
    // next call.
    Node* n = m_Head.exchange(nullptr, std::memory_order_acquire);
    // The stack holds the newest first: turn it round.
    Node* oldestFirst = nullptr;
    while (n) {
        Node* next = n->m_Next;
        n->m_Next = oldestFirst;
        oldestFirst = n;
        n = next;
    }
    while (oldestFirst) {
        Node* next = oldestFirst->m_Next;
        *out += oldestFirst->m_Text;
        delete oldestFirst;
        oldestFirst = next;
    }
}

bool WireTrace::WasCut() const { return m_Cut.load(std::memory_order_acquire); }

} // namespace qd
