// How an update run shows itself on stderr: a progress bar that redraws one
// line on a terminal, or plain lines that read well in a log.
#pragma once

#include "core/clock.h"
#include "firmware/loader_session.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace qd::cli {

// "Sending hex file page  37  of  120  [#####.....]  6.7 pages/s  0:12 left",
// fitted to `columns`.
// `sending` is the page going out (1-based); `done` pages are accepted; a
// rate of 0 means not known yet.
std::string FormatBarLine(int sending, int done, int pages, double pagesPerSecond, int columns);

// "0:07", "12:05", "1:02:03".
std::string FormatDuration(double seconds);

// Plain lines show the first page, every tenth, the last, and every page sent
// again, so a log of a 255-page update stays short.
bool ShowsPlainLine(int page, int pages, bool again);

class ProgressView {
public:
    ProgressView(std::FILE* out, bool bar, int columns, Clock& clock);

    // A message of one or more lines; a bar being drawn is finished first.
    void Message(const std::string& text);
    // Called while the run waits for the boot loader; the bar shows the time.
    void Waiting(uint32_t elapsedMs);
    // Ends a line the bar left open.
    void Finish();
    // Plain lines (into a file or a pipe) each start with what `stamp`
    // gives, the time as a log wants it; empty lines stay empty.
    void StampLines(std::function<std::string()> stamp) { m_Stamp = std::move(stamp); }
    // Where the text goes: through `write` (the output writer's, which gives
    // up on a reader that takes nothing) instead of straight to the file.
    void WriteThrough(std::function<bool(std::FILE*, const std::string&)> write) { m_Write = std::move(write); }

    void OnVersion(const std::string& version);
    // Page k (0-based) of pages goes out for the `send`th time (1: first).
    void OnPage(int k, int pages, int send);
    void OnPageAccepted(int k, int pages);
    // The same at a given tick: the moment the run saw it, when it is shown
    // later on another thread.
    void OnPageAt(int k, int pages, int send, uint32_t tick);
    void OnPageAcceptedAt(int k, int pages, uint32_t tick);

private:
    void Draw(const std::string& line);
    void Put(const std::string& text);
    double Rate() const;

    std::FILE* m_Out;
    bool m_Bar;
    int m_Columns;
    Clock& m_Clock;
    std::function<std::string()> m_Stamp;
    std::function<bool(std::FILE*, const std::string&)> m_Write;
    bool m_LineOpen = false;
    size_t m_DrawnWidth = 0;
    uint32_t m_LastWaitSecond = UINT32_MAX;
    bool m_Started = false;
    int m_Done = 0;
    uint32_t m_StartTick = 0;
    uint32_t m_LastAcceptTick = 0;
};

} // namespace qd::cli
