// The one writer of a station's output. Port threads never write: they post
// their events here and go on at once; one thread of this class hands them to
// the sinks in the order they came. Each port's progress events (the wait, the
// pages) are bounded in the queue: past the bound they are dropped, and a note
// says how many, while every other event, results above all, is kept. A reader
// that stops reading stops only this thread; Ctrl-C gives it up; a reader that
// has gone (a broken pipe on stdout) is told to the station.
#pragma once

#include "cli/station_sinks.h"
#include "core/clock.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qd::cli {

// Writes all of text to file, or gives up when giveUp() says so while the
// file takes nothing (a pipe nobody reads); false when it was not all written.
// One file per platform (terminal_posix.cpp, terminal_win32.cpp).
bool WriteOutput(std::FILE* file, const std::string& text, const std::function<bool()>& giveUp);

// True when nobody can read file any more (the reading end of a pipe was
// closed), seen without writing to it; false where that cannot be told.
bool OutputReaderGone(std::FILE* file);

class OutputWriter {
public:
    struct Options {
        std::FILE* m_Out = stdout;  // the reader's stream: its loss is told to the station
        std::FILE* m_Err = stderr;  // where the note of a lost reader goes
        Clock* m_Clock = nullptr;
        long long (*m_Now)() = nullptr;        // wall time in ms since 1970; null: the system's
        std::function<bool()> m_Interrupted;   // Ctrl-C
        size_t m_Ports = 1;                    // the ports at the start; a later port's first event adds it
        size_t m_ProgressBound = 1024;         // progress events queued per port at most
        uint32_t m_GiveUpMs = 300;             // after Ctrl-C, how long a stuck write is waited for
        uint32_t m_ReaderCheckMs = 200;        // how often an idle writer looks whether its reader is gone
        bool m_WatchReader = true;             // false: a reader that is gone is not looked for nor told
    };

    explicit OutputWriter(const Options& options);
    ~OutputWriter();
    OutputWriter(const OutputWriter&) = delete;
    OutputWriter& operator=(const OutputWriter&) = delete;

    // The sinks, called on the writer thread only; set before Start.
    void AddSink(StationSink* sink) { m_Sinks.push_back(sink); }
    // How the sinks write: through here, so that a reader that is gone or
    // stuck is seen.
    OutputFn Output();
    void Start();

    // From any thread: an event of a port (`progress`: one that may be dropped).
    void Post(size_t slot, int unit, bool progress, std::function<void(StationSink&, const EventStamp&)> event);
    // A line before the units start.
    void Text(const std::string& line);
    // The summary last; returns once everything is written, or once Ctrl-C
    // gave up a reader that takes nothing.
    void Finish(const StationCounts& counts, bool interrupted);

    // The reader of m_Out is gone (a broken pipe): nothing more goes there.
    bool OutputGone() const { return m_OutGone.load(); }
    // Progress events dropped so far, over every port.
    long long Dropped() const { return m_DroppedTotal.load(); }

private:
    struct Item {
        size_t m_Slot = SIZE_MAX; // SIZE_MAX: not a port's
        bool m_Progress = false;
        EventStamp m_At;
        std::function<void(StationSink&, const EventStamp&)> m_Event;
    };
    void Enqueue(Item item, std::unique_lock<std::mutex>& lock);
    void Loop();
    bool Write(std::FILE* file, const std::string& text);
    void ReaderGone();
    long long Now() const;

    Options m_Options;
    std::vector<StationSink*> m_Sinks;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::deque<Item> m_Queue;
    std::vector<size_t> m_QueuedProgress; // per port: progress queued or in the writer's batch
    std::vector<long long> m_DroppedPending;
    std::atomic<long long> m_DroppedTotal{0};
    bool m_Closing = false;
    bool m_Done = false;
    std::atomic<bool> m_GiveUp{false};
    std::atomic<bool> m_OutGone{false};
    std::thread m_Thread;
};

} // namespace qd::cli
