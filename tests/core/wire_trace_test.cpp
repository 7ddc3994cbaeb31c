/*
 * Checks the text form of a wire trace from both ends: events formatted into lines, lines parsed
 * back into events, and the recorder that ports write to. The helpers build events and byte
 * patterns. The formatting and parsing tests use them directly, while the last two tests record
 * into a qd::WireTrace, finish it, take its text and parse that. Finish has to come before the
 * last TakeText, since a trace parses as complete only with the end line in it.
 */
#include "core/wire_trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

using qd::TraceEvent;
using qd::TraceKind;

namespace {

TraceEvent Event(uint64_t us, std::string channel, TraceKind kind, std::vector<uint8_t> bytes = {},
                 std::vector<std::pair<std::string, std::string>> fields = {})
{
    TraceEvent e;
    e.m_TimeUs = us;
    e.m_Channel = std::move(channel);
    e.m_Kind = kind;
    e.m_Bytes = std::move(bytes);
    e.m_Fields = std::move(fields);
    return e;
}

// Each piece starts with its blank, so the result can follow "tx" directly: Bytes(2) gives " 00
// 00".
std::string Bytes(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += " 00";
    return s;
}

// 37 is odd, so the values modulo 256 do not repeat within 256 bytes and a lost or shifted byte
// shows. Index 64 gives 64 * 37 = 2368, which is 0x40 as a byte.
std::vector<uint8_t> Counting(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i * 37);
    return v;
}

} // namespace

TEST(WireTrace, LinesAreWordsAPersonCanRead)
{
    EXPECT_EQ(qd::FormatTraceEvent(Event(200345, "/dev/ttyUSB0", TraceKind::Tx, {0x1b, 0x00, 0xff})),
              "200345 /dev/ttyUSB0 tx 1b 00 ff\n");
    EXPECT_EQ(qd::FormatTraceEvent(Event(7, "COM5", TraceKind::Pause, {}, {{"asked_ms", "50"}, {"taken_us", "50123"}})),
              "7 COM5 pause asked_ms=50 taken_us=50123\n");
    // Blanks, '%', '=' and bytes beyond ASCII are escaped; an empty value is "%".
    EXPECT_EQ(qd::FormatTraceEvent(Event(1, "my port%1", TraceKind::Note, {}, {{"a=b", ""}, {"text", "x y\n"}})),
              "1 my%20port%251 note a%3db=% text=x%20y%0a\n");
    // A long write spans lines of 32 bytes with the same time.
    const std::string lines = qd::FormatTraceEvent(Event(9, "p", TraceKind::Rx, Counting(70)));
    // 70 bytes split into lines of 32, 32 and 6.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3);
    // rfind lands on the third line. Its "+" marks a continuation, and it holds bytes 64 to 69, so
    // it starts with 0x40.
    EXPECT_EQ(lines.substr(lines.rfind("9 p rx")), "9 p rx+ 40 65 8a af d4 f9\n");
    EXPECT_EQ(lines.substr(0, 15), "9 p rx 00 25 4a");
    // With neither bytes nor fields the line ends right after the kind, with no blank before the
    // line end.
    EXPECT_EQ(qd::FormatTraceEvent(Event(3, "p", TraceKind::Tx)), "3 p tx\n");
}

// The events sit on the edges of the format: full lines with nothing after them, neighbours that
// could be mistaken for one write, a write without bytes, and names and values that need escaping,
// including an empty name.
TEST(WireTrace, WhatIsWrittenReadsBackTheSame)
{
    const std::vector<TraceEvent> events = {
        Event(0, "/dev/ttyUSB0", TraceKind::Open, {}, {{"port", "3"}}),
        Event(0, "/dev/ttyUSB0", TraceKind::Settings, {}, {{"baud", "57600"}, {"parity", "none"}}),
        Event(200101, "/dev/ttyUSB0", TraceKind::Tx, Counting(64)), // exactly two full lines
        Event(200101, "/dev/ttyUSB0", TraceKind::Rx, Counting(32)),
        Event(200102, "/dev/ttyUSB0", TraceKind::Rx, Counting(32)), // a read of its own, not a continuation
        Event(200500, "COM 5=%", TraceKind::TxFailed, Counting(100)),
        Event(200600, "COM 5=%", TraceKind::Tx, {}),
        Event(250600, "COM 5=%", TraceKind::Pause, {}, {{"asked_ms", "50"}, {"taken_us", "50081"}}),
        Event(250601, "COM 5=%", TraceKind::Note, {}, {{"", ""}, {"\xC3\xA9", "\x01"}}),
        Event(300000, "/dev/ttyUSB0", TraceKind::Close),
    };
    std::string text = std::string(qd::WIRE_TRACE_HEADER) + "\n# started 2026-12-14T10:28:07.221Z\n";
    for (const TraceEvent& e : events)
        text += qd::FormatTraceEvent(e);
    const qd::WireTraceContent read = qd::ParseWireTrace(text);
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(read.m_Errors.empty()) << read.m_Errors.front().second;
    EXPECT_EQ(read.m_Started, "2026-12-14T10:28:07.221Z");
    // No end line was appended to this text, so it must parse as incomplete though it has no
    // errors.
    EXPECT_FALSE(read.m_Complete);
    EXPECT_EQ(read.m_Events, events);
}

TEST(WireTrace, TheReaderSaysWhichLineIsWrong)
{
    const std::string head = std::string(qd::WIRE_TRACE_HEADER) + "\n";
    const std::pair<std::string, size_t> CASES[] = {
        {"qd-wire-trace 2\n1 p close\n", 1},
        {head + "1 p close\nx p close\n", 3},
        {head + "1 p shout\n", 2},
        {head + "1 p tx 1b 0\n", 2},
        {head + "1 p tx 1g\n", 2},
        {head + "1 p%2 close\n", 2},
        {head + "1 p pause asked_ms\n", 2},
        {head + "1 p\n", 2},
        {head + "1 p close\n2 p tx 1b", 3}, // cut short
        {head + "1 p tx" + Bytes(33) + "\n", 2},                       // too many on a line
        {head + "1 p tx" + Bytes(31) + "\n1 p tx+ 00\n", 3},          // continues a line that is not full
        {head + "1 p tx" + Bytes(32) + "\n1 q tx+ 00\n", 3},          // another port
        {head + "1 p tx" + Bytes(32) + "\n2 p tx+ 00\n", 3},          // another time
        {head + "1 p close\n1 p rx+ 00\n", 3},
    };
    for (const auto& [text, line] : CASES) {
        SCOPED_TRACE(text);
        const qd::WireTraceContent read = qd::ParseWireTrace(text);
        // Exactly one error is wanted: in the first case the valid event after the bad header must
        // not add a second.
        ASSERT_EQ(read.m_Errors.size(), 1u);
        EXPECT_EQ(read.m_Errors[0].first, line);
    }
}

// The 50 lines are 14 or 15 bytes long ("10 COM5 tx 00" and its line end make 14), 741 bytes in
// all, so a cap of 400 is sure to leave some out.
TEST(WireTrace, KeepsNoMoreThanItsCapAndSaysSo)
{
    // The trace reads this variable through the lambda, so it is declared first and outlives the
    // trace.
    uint64_t now = 1000;
    qd::WireTrace trace(400, [&now] { return now; }, "2026-12-14T10:28:07.221Z");
    for (int i = 0; i < 50; ++i) {
        now += 10;
        const uint8_t b = static_cast<uint8_t>(i);
        trace.RecordBytes(trace.NowUs(), "COM5", TraceKind::Tx, &b, 1);
    }
    EXPECT_TRUE(trace.WasCut());
    trace.Finish();
    trace.RecordFields(0, "COM5", TraceKind::Close); // after the end: ignored
    std::string text;
    trace.TakeText(&text);
    // Searching from size() - 2 skips the final line end, so endLine is where the last line
    // starts. The cap thus covers everything up to and including the cut line, but not the end
    // line.
    const size_t endLine = text.rfind('\n', text.size() - 2) + 1;
    EXPECT_LE(endLine, 400u);

    const qd::WireTraceContent read = qd::ParseWireTrace(text);
    EXPECT_TRUE(read.m_Errors.empty());
    EXPECT_TRUE(read.m_Complete);
    // Must stop the test here: the size() - 2 below would wrap around with fewer than two events.
    ASSERT_GE(read.m_Events.size(), 3u);
    const TraceEvent& cut = read.m_Events[read.m_Events.size() - 2];
    const TraceEvent& end = read.m_Events.back();
    EXPECT_EQ(cut.m_Kind, TraceKind::Cut);
    EXPECT_EQ(cut.m_Fields, (std::vector<std::pair<std::string, std::string>>{{"limit", "400"}}));
    // The cut and end lines are not counted as kept, and neither may appear in the end line's own
    // count.
    const size_t kept = read.m_Events.size() - 2;
    EXPECT_EQ(end.m_Fields, (std::vector<std::pair<std::string, std::string>>{
                                {"events", std::to_string(kept)}, {"left_out", std::to_string(50 - kept)}}));
    // Times run from the trace's start; kept bytes are the first ones, in order.
    EXPECT_EQ(read.m_Events[0].m_TimeUs, 10u);
    for (size_t i = 0; i < kept; ++i)
        EXPECT_EQ(read.m_Events[i].m_Bytes, std::vector<uint8_t>{static_cast<uint8_t>(i)});
}

// Ports on threads of their own record while a writer takes the text: no
// line is torn, lost or mixed with another.
TEST(WireTrace, ThreadsRecordWhileTheTextIsTaken)
{
    qd::WireTrace trace;
    constexpr int EVENTS = 5000;
    std::string text;
    std::atomic<bool> done{false};
    std::thread taker([&] {
        while (!done) {
            // The same string goes to every call, so after the last one it must hold the whole
            // trace. Only this thread touches it until taker.join().
            trace.TakeText(&text);
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> ports;
    for (int p = 0; p < 3; ++p)
        ports.emplace_back([&trace, p] {
            const std::string channel = "port" + std::to_string(p);
            for (int i = 0; i < EVENTS; ++i) {
                // Sizes run from 1 to 40, so some writes need a second line, which another port's
                // line must not separate from the first. The size follows from port and index:
                // port 2, event 39 has 1 + 41 % 40 = 2 bytes.
                const std::vector<uint8_t> bytes = Counting(static_cast<size_t>(1 + (i + p) % 40));
                trace.RecordBytes(trace.NowUs(), channel, TraceKind::Tx, bytes.data(), bytes.size());
            }
        });
    for (std::thread& t : ports)
        t.join();
    // Set only after the ports are joined, so taking overlaps with recording. The TakeText after
    // Finish then collects what the taker's last round missed.
    done = true;
    taker.join();
    trace.Finish();
    trace.TakeText(&text);

    const qd::WireTraceContent read = qd::ParseWireTrace(text);
    EXPECT_TRUE(read.m_Errors.empty());
    EXPECT_TRUE(read.m_Complete);
    std::map<std::string, int> next;
    for (const TraceEvent& e : read.m_Events) {
        // The end event belongs to no port, so it must not reach the channel arithmetic below.
        if (e.m_Kind == TraceKind::End)
            continue;
        const int p = e.m_Channel.back() - '0';
        // Counts events per channel, which recovers each port's own loop index however the ports
        // interleave. A lost or swapped event makes the expected bytes differ from there on.
        const int i = next[e.m_Channel]++;
        ASSERT_EQ(e.m_Bytes, Counting(static_cast<size_t>(1 + (i + p) % 40))) << e.m_Channel << " event " << i;
    }
    for (const auto& [channel, count] : next)
        EXPECT_EQ(count, EVENTS) << channel;
}
