#include "cli/output_writer.h"

#include <algorithm>
#include <chrono>

namespace qd::cli {

namespace {

long long SystemUnixMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// How late a progress event is written at most (it wakes nobody).
constexpr std::chrono::milliseconds PROGRESS_PICKUP{50};

constexpr const char* READER_GONE =
    "qd-update: the reader of the output is gone (stdout closed); the station stops once the units being "
    "updated have finished.\n";

} // namespace

OutputWriter::OutputWriter(const Options& options)
    : m_Options(options), m_QueuedProgress(options.m_Ports, 0), m_DroppedPending(options.m_Ports, 0)
{
}

OutputWriter::~OutputWriter()
{
    if (m_Thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Closing = true;
        }
        m_GiveUp = true;
        m_Changed.notify_all();
        m_Thread.join();
    }
}

long long OutputWriter::Now() const { return m_Options.m_Now ? m_Options.m_Now() : SystemUnixMs(); }

OutputFn OutputWriter::Output()
{
    return [this](std::FILE* file, const std::string& text) { return Write(file, text); };
}

bool OutputWriter::Write(std::FILE* file, const std::string& text)
{
    const bool reader = file == m_Options.m_Out;
    if (reader && m_OutGone)
        return false;
    if (WriteOutput(file, text, [this] { return m_GiveUp.load(); }))
        return true;
    if (reader && !m_GiveUp && m_Options.m_WatchReader)
        ReaderGone();
    return false;
}

void OutputWriter::ReaderGone()
{
    if (!m_OutGone.exchange(true))
        WriteOutput(m_Options.m_Err, READER_GONE, [this] { return m_GiveUp.load(); });
}

void OutputWriter::Start()
{
    m_Thread = std::thread([this] { Loop(); });
}

void OutputWriter::Enqueue(Item item, std::unique_lock<std::mutex>&)
{
    // A port added while the station runs (--port auto) has its counts from
    // its first event on; they grow here, under the lock.
    if (item.m_Slot != SIZE_MAX && item.m_Slot >= m_QueuedProgress.size()) {
        m_QueuedProgress.resize(item.m_Slot + 1, 0);
        m_DroppedPending.resize(item.m_Slot + 1, 0);
    }
    if (item.m_Slot < m_QueuedProgress.size()) {
        size_t& queued = m_QueuedProgress[item.m_Slot];
        long long& dropped = m_DroppedPending[item.m_Slot];
        if (item.m_Progress && queued >= m_Options.m_ProgressBound) {
            ++dropped;
            ++m_DroppedTotal;
            return;
        }
        if (dropped > 0) {
            Item note;
            note.m_Slot = item.m_Slot;
            note.m_At = item.m_At;
            const long long count = dropped;
            note.m_Event = [count](StationSink& s, const EventStamp& at) { s.Dropped(at, count); };
            m_Queue.push_back(std::move(note));
            dropped = 0;
        }
        if (item.m_Progress)
            ++queued;
    }
    // Progress wakes nobody: the writer takes it with the next event or at
    // its next look, a few times a second, which is all a redraw needs.
    const bool wake = !item.m_Progress;
    m_Queue.push_back(std::move(item));
    if (wake)
        m_Changed.notify_one();
}

void OutputWriter::Post(size_t slot, int unit, bool progress,
                        std::function<void(StationSink&, const EventStamp&)> event)
{
    Item item;
    item.m_Slot = slot;
    item.m_Progress = progress;
    item.m_At.m_Slot = slot;
    item.m_At.m_Unit = unit;
    item.m_At.m_WallMs = Now();
    item.m_At.m_Tick = m_Options.m_Clock ? m_Options.m_Clock->TickCount() : 0;
    item.m_Event = std::move(event);
    std::unique_lock<std::mutex> lock(m_Mutex);
    Enqueue(std::move(item), lock);
}

void OutputWriter::Text(const std::string& line)
{
    Item item;
    item.m_Event = [line](StationSink& s, const EventStamp&) { s.Text(line); };
    std::unique_lock<std::mutex> lock(m_Mutex);
    Enqueue(std::move(item), lock);
}

void OutputWriter::Loop()
{
    auto lastLook = std::chrono::steady_clock::now();
    const auto lookEvery = std::chrono::milliseconds(m_Options.m_ReaderCheckMs);
    std::deque<Item> batch;
    for (;;) {
        // Now and then it looks whether its reader has gone, so that a station
        // waiting for units hears of it without a write.
        if (m_Options.m_WatchReader && !m_OutGone && std::chrono::steady_clock::now() - lastLook >= lookEvery) {
            lastLook = std::chrono::steady_clock::now();
            if (OutputReaderGone(m_Options.m_Out))
                ReaderGone();
        }
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            if (m_Queue.empty() && !m_Closing) {
                m_Changed.wait_for(lock, std::min<std::chrono::milliseconds>(lookEvery, PROGRESS_PICKUP));
                if (m_Queue.empty())
                    continue;
            }
            if (m_Queue.empty() || m_GiveUp) {
                m_Done = true;
                m_Changed.notify_all();
                return;
            }
            // Everything queued at once, so the lock is taken once per batch.
            batch.swap(m_Queue);
        }
        for (Item& item : batch) {
            if (m_GiveUp)
                break;
            for (StationSink* sink : m_Sinks)
                item.m_Event(*sink, item.m_At);
        }
        // The batch's progress counts against its port's bound until it is
        // written: a writer stuck in a batch holds no more than the bound.
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            for (const Item& item : batch)
                if (item.m_Progress && item.m_Slot < m_QueuedProgress.size())
                    --m_QueuedProgress[item.m_Slot];
        }
        batch.clear();
    }
}

void OutputWriter::Finish(const StationCounts& counts, bool interrupted)
{
    Item item;
    const long long now = Now();
    item.m_Event = [counts, interrupted, now](StationSink& s, const EventStamp&) { s.Summary(now, counts, interrupted); };
    std::unique_lock<std::mutex> lock(m_Mutex);
    Enqueue(std::move(item), lock);
    m_Closing = true;
    m_Changed.notify_all();
    if (!m_Thread.joinable())
        return;
    // Everything is written unless the reader takes nothing and Ctrl-C came:
    // then the writer is given up after a short grace.
    bool interruptSeen = false;
    std::chrono::steady_clock::time_point since;
    while (!m_Done) {
        m_Changed.wait_for(lock, std::chrono::milliseconds(50));
        if (m_Done)
            break;
        if (!interruptSeen && m_Options.m_Interrupted && m_Options.m_Interrupted()) {
            interruptSeen = true;
            since = std::chrono::steady_clock::now();
        }
        if (interruptSeen &&
            std::chrono::steady_clock::now() - since >= std::chrono::milliseconds(m_Options.m_GiveUpMs))
            m_GiveUp = true;
        // A platform whose writes cannot be given up (a blocking write on
        // Windows) leaves the writer behind rather than hang the exit.
        if (m_GiveUp && std::chrono::steady_clock::now() - since >= std::chrono::milliseconds(3 * m_Options.m_GiveUpMs)) {
            lock.unlock();
            m_Thread.detach();
            return;
        }
    }
    lock.unlock();
    m_Thread.join();
}

} // namespace qd::cli
