// libFuzzer target for the wire trace's reader and its buffer: bytes as a
// trace. Checks that every event read writes back to a trace that reads the
// same with no error, and that the same events recorded into a small buffer
// come out as a complete trace whose kept events are the first ones, in
// order, within the cap.
#include "core/wire_trace.h"
#include "fuzz_check.h"

#include <string_view>

namespace {

void Check(bool ok, const char* what)
{
    if (!ok)
        qdfuzz::Broken("wire_trace_fuzz", what);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const qd::WireTraceContent read = qd::ParseWireTrace(text);
    for (size_t i = 1; i < read.m_Errors.size(); ++i)
        Check(read.m_Errors[i - 1].first < read.m_Errors[i].first, "errors out of order");

    std::string again = std::string(qd::WIRE_TRACE_HEADER) + "\n";
    for (const qd::TraceEvent& e : read.m_Events)
        again += qd::FormatTraceEvent(e);
    const qd::WireTraceContent reread = qd::ParseWireTrace(again);
    Check(reread.m_Errors.empty(), "events written again do not read");
    Check(reread.m_Events == read.m_Events, "events written again read differently");

    // The buffer: the cap taken from the input's size, times from the events.
    const size_t cap = 64 + size % 512;
    uint64_t now = 0;
    qd::WireTrace trace(cap, [&now] { return now; });
    std::vector<qd::TraceEvent> fed;
    for (const qd::TraceEvent& e : read.m_Events) {
        if (e.m_Kind == qd::TraceKind::Cut || e.m_Kind == qd::TraceKind::End)
            continue; // the buffer's own lines
        trace.Record(e);
        fed.push_back(e);
    }
    trace.Finish();
    std::string out;
    trace.TakeText(&out);
    const qd::WireTraceContent kept = qd::ParseWireTrace(out);
    Check(kept.m_Errors.empty(), "the buffer's text does not read");
    Check(kept.m_Complete, "the buffer's text has no end line");
    size_t n = 0;
    while (n < kept.m_Events.size() && n < fed.size() && kept.m_Events[n] == fed[n])
        ++n;
    const size_t extra = kept.m_Events.size() - n; // the cut and end lines
    Check(extra == 1 || (extra == 2 && trace.WasCut()), "the buffer changed, dropped or added events");
    const size_t endLine = out.rfind('\n', out.size() - 2);
    Check(endLine == std::string::npos || endLine + 1 <= cap || !trace.WasCut(), "the buffer grew past its cap");
    return 0;
}
