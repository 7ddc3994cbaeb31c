#include "station/pause_watch.h"

namespace qd {

void PauseWatchClock::Sleep(uint32_t ms)
{
    RunSink* sink = m_Sink.load();
    if (!sink) {
        m_Inner.Sleep(ms);
        return;
    }
    const uint32_t start = m_Inner.TickCount();
    m_Inner.Sleep(ms);
    sink->Paused(ms, m_Inner.TickCount() - start);
}

} // namespace qd
