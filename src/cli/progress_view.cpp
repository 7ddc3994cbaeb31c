/*
 * Shows progress either as one line redrawn in place after a carriage return or as separate lines.
 * Page events set m_Done and two ticks; Rate turns these into the speed that FormatBarLine prints.
 * Draw leaves its line open and remembers its width, and Message calls Finish first so that text
 * never lands on the bar. All output passes through Put. The state has no lock, so calls on one
 * view must not overlap.
 */
#include "cli/progress_view.h"

#include "core/texts.h"

#include <algorithm>
#include <cmath>

namespace qd::cli {

namespace {

constexpr int DEFAULT_COLUMNS = 80;
constexpr int MIN_BAR = 10;
constexpr int MAX_BAR = 40;
constexpr int PLAIN_LINE_EVERY = 10;
// 25 characters; the 1 taken off is the terminating zero that sizeof counts.
constexpr size_t TAIL_ROOM = sizeof("  99.9 pages/s  9:59 left") - 1;

} // namespace

// Rounds before splitting, so 59.6 gives "1:00" and not "0:60"; 3725 gives "1:02:05".
std::string FormatDuration(double seconds)
{
    // Written as a negation so that NaN, which fails every comparison, also becomes 0 before
    // llround sees it.
    if (!(seconds >= 0))
        seconds = 0;
    const long long total = std::llround(seconds);
    const long long h = total / 3600;
    const long long m = (total / 60) % 60;
    const long long s = total % 60;
    char buffer[32];
    if (h > 0)
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", h, m, s);
    else
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld", m, s);
    return buffer;
}

std::string FormatBarLine(int sending, int done, int pages, double pagesPerSecond, int columns)
{
    if (columns <= 0)
        columns = DEFAULT_COLUMNS;
    const std::string head = text::ProgressLine(sending, pages);
    std::string tail;
    if (pagesPerSecond > 0) {
        char rate[32];
        std::snprintf(rate, sizeof rate, "  %.1f pages/s", pagesPerSecond);
        tail = rate;
        // The page on its way still counts as left: 40 of 120 accepted at 8 pages/s leaves 80
        // pages, "0:10".
        tail += "  " + FormatDuration((pages - done) / pagesPerSecond) + " left";
    }
    // One column stays free: a line that fills the terminal exactly wraps on
    // some terminals and breaks the redraw. The room of the rate and time is
    // kept from the start, so the bar does not jump when they appear.
    const int room = columns - 1 - static_cast<int>(head.size() + std::max(tail.size(), TAIL_ROOM)) - 4;
    // The 4 taken off above is two blanks and two brackets. With 80 columns and a head of 38, room
    // is 80 - 1 - (38 + 25) - 4 = 12; at 60 of 120 pages 6 of the 12 cells are filled.
    const int width = std::clamp(room, MIN_BAR, MAX_BAR);
    const int filled = pages > 0 ? static_cast<int>(static_cast<long long>(width) * done / pages) : 0;
    std::string line = head + "  [" + std::string(static_cast<size_t>(filled), '#') +
                       std::string(static_cast<size_t>(width - filled), '.') + "]" + tail;
    // MIN_BAR can be more than a narrow terminal has room for; the cut keeps the line from
    // wrapping.
    if (static_cast<int>(line.size()) > columns - 1)
        line.resize(static_cast<size_t>(std::max(columns - 1, 0)));
    return line;
}

bool ShowsPlainLine(int page, int pages, bool again)
{
    // Pages are counted from 0 here: of 25 pages, 0, 9, 19 and 24 pass, shown as 1, 10, 20 and 25.
    return again || page == 0 || page + 1 == pages || (page + 1) % PLAIN_LINE_EVERY == 0;
}

ProgressView::ProgressView(std::FILE* out, bool bar, int columns, Clock& clock)
    : m_Out(out), m_Bar(bar), m_Columns(columns > 0 ? columns : DEFAULT_COLUMNS), m_Clock(clock)
{
}

void ProgressView::Put(const std::string& text)
{
    if (m_Write) {
        m_Write(m_Out, text);
        return;
    }
    std::fputs(text.c_str(), m_Out);
    std::fflush(m_Out);
}

void ProgressView::Draw(const std::string& line)
{
    std::string s = "\r" + line;
    // A shorter line does not erase the end of a longer one, so blanks cover the rest.
    if (line.size() < m_DrawnWidth)
        s.append(m_DrawnWidth - line.size(), ' ');
    m_DrawnWidth = line.size();
    Put(s);
    m_LineOpen = true;
}

void ProgressView::Finish()
{
    if (m_LineOpen)
        Put("\n");
    m_LineOpen = false;
    m_DrawnWidth = 0;
}

void ProgressView::Message(const std::string& text)
{
    Finish();
    std::string lines;
    if (m_Stamp && !m_Bar) {
        // The <= gives an empty text, or the end after a last line feed, its own line, so stamped
        // and unstamped output have the same number of lines.
        for (size_t at = 0; at <= text.size();) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos)
                end = text.size();
            if (end > at)
                lines += m_Stamp() + text.substr(at, end - at);
            lines += '\n';
            at = end + 1;
        }
    } else {
        lines = text + "\n";
    }
    Put(lines);
}

void ProgressView::Waiting(uint32_t elapsedMs)
{
    if (!m_Bar)
        return;
    const uint32_t second = elapsedMs / 1000;
    // Draws once per second at most. The starting value UINT32_MAX cannot come out of a division
    // by 1000, so second 0 is drawn too.
    if (second == m_LastWaitSecond)
        return;
    m_LastWaitSecond = second;
    Draw("Waiting for the boot loader: " + FormatDuration(second) + "  (Ctrl-C cancels)");
}

void ProgressView::OnVersion(const std::string& version) { Message(text::BootLoaderVersionLine(version)); }

double ProgressView::Rate() const
{
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to 0x100 is 512
    // ms.
    const uint32_t elapsed = m_LastAcceptTick - m_StartTick;
    if (m_Done == 0 || elapsed == 0)
        return 0;
    return m_Done * 1000.0 / elapsed;
}

void ProgressView::OnPage(int k, int pages, int send) { OnPageAt(k, pages, send, m_Clock.TickCount()); }

void ProgressView::OnPageAccepted(int k, int pages) { OnPageAcceptedAt(k, pages, m_Clock.TickCount()); }

void ProgressView::OnPageAt(int k, int pages, int send, uint32_t tick)
{
    const bool again = send > 1;
    if (!m_Started)
        m_StartTick = tick;
    m_Started = true;
    if (m_Bar) {
        Draw(FormatBarLine(k + 1, m_Done, pages, Rate(), m_Columns));
        return;
    }
    if (ShowsPlainLine(k, pages, again))
        Message(text::ProgressLine(k + 1, pages) + (again ? "  (sent again)" : ""));
}

void ProgressView::OnPageAcceptedAt(int k, int pages, uint32_t tick)
{
    m_Done = k + 1;
    m_LastAcceptTick = tick;
    // Other accepted pages show up with the next OnPageAt; after the last page none follows, so
    // the full bar is drawn here.
    if (m_Bar && m_Done == pages)
        Draw(FormatBarLine(pages, pages, pages, Rate(), m_Columns));
}

} // namespace qd::cli
