// libFuzzer target: a unit that answers with whatever bytes, at whatever
// times, the input says, against the updater's side of the exchange on
// virtual time. The first input byte picks the mode:
//   0  the loader session: identification, ready answer, pages, end command;
//   1  the ready poll's ticks against a babbling line;
//   2  the dialog's whole run on the headless backend (unit_fuzz_dialog.cpp).
// Besides the sanitizers it checks that every run ends within the sum of its
// time limits, reports success only when every page was answered 0x21 and the
// end command went out, sends only the next page or the same one again, and
// keeps every buffer bounded.
#include "firmware/loader_session.h"
#include "firmware/page_image.h"
#include "firmware/protocol.h"
#include "firmware/update_outcome.h"
#include "fuzz_check.h"
#include "unit_fuzz_unit.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>

namespace {

using namespace qd;
using qdfuzz::UnitScript;

using qdfuzz::Check;
using qdfuzz::ScriptedUnit;

void RunSession(UnitScript& script)
{
    const size_t pages = 1 + script.Byte() % 6;
    std::vector<uint8_t> image(pages * PAGE_SIZE);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * 31 + pages);

    // Also across the counter's wrap; every idle moves time by a step the
    // input picks, so each wait and pause may overshoot by less than it.
    const uint32_t step = 1 + script.Byte() % 32;
    VirtualClock clock(script.Byte() * 0x01010101u, step);
    ScriptedUnit unit(script, clock);
    LoaderSession session(unit, clock);

    const uint32_t start = clock.TickCount();
    const TransferResult id = session.Identify();
    const uint32_t idTime = clock.TickCount() - start;
    Check(idTime <= proto::PURGE_SETTLE_MS + proto::PAUSE_AFTER_QUERY_MS + proto::ID_REPLY_TIMEOUT_MS +
                        proto::READY_TIMEOUT_MS + 4 * step,
          "identification outlived its time limits");
    Check(id.version.size() <= static_cast<size_t>(proto::ID_REPLY_LENGTH) + 1, "version buffer grew");
    Check(unit.m_Purges == 1, "the line was not purged once before the query");
    if (id.Ok()) {
        Check(id.version == proto::ID_REPLY, "accepted a wrong identification");
        Check(id.phase == TransferPhase::ReadyAnswer, "success outside the ready answer");
    } else {
        Check(FailureSentenceOf(id.outcome) != nullptr, "a failed identification has no sentence");
        Check(unit.m_Frames.empty(), "pages after a failed identification");
        return;
    }

    const uint32_t pagesStart = clock.TickCount();
    const TransferResult r = session.SendPages(image);
    const uint32_t pagesTime = clock.TickCount() - pagesStart;
    const uint32_t perSend = proto::PAUSE_AFTER_PAGE_NUMBER_MS + proto::PAUSE_AFTER_PAGE_DATA_MS +
                             proto::PAUSE_AFTER_CHECKSUM_MS + proto::PAGE_ACK_TIMEOUT_MS + 4 * step;
    Check(pagesTime <= pages * proto::MAX_SEND_ATTEMPTS * perSend + proto::PAUSE_AFTER_END_MS + step,
          "the pages outlived their time limits");

    // Only the next page or the same one again, each as the image holds it.
    for (size_t i = 0; i < unit.m_Frames.size(); ++i) {
        const int k = unit.m_Frames[i];
        Check(k >= 0 && static_cast<size_t>(k) < pages, "a page outside the image");
        if (i == 0) {
            Check(k == 0, "the first page sent is not page 0");
        } else {
            const int answer = unit.m_FrameAnswers[i - 1];
            if (answer == proto::ACK)
                Check(k == unit.m_Frames[i - 1] + 1, "after 0x21 the next page was not sent");
            else
                Check(answer == proto::RESEND && k == unit.m_Frames[i - 1], "a page sent without 0x21 or 0x40");
        }
        const std::vector<uint8_t>& frame = unit.m_FrameData[i];
        const uint8_t* page = image.data() + static_cast<size_t>(k) * PAGE_SIZE;
        Check(std::memcmp(frame.data() + 2, page, PAGE_SIZE) == 0, "page data differs from the image");
        Check(frame.back() == PageChecksum(page), "wrong page checksum");
    }

    // Resends of one page are bounded.
    int run = 0;
    for (size_t i = 0; i < unit.m_Frames.size(); ++i) {
        run = i > 0 && unit.m_Frames[i] == unit.m_Frames[i - 1] ? run + 1 : 1;
        Check(run <= proto::MAX_SEND_ATTEMPTS, "a page sent more often than allowed");
    }

    if (r.Ok()) {
        Check(unit.m_EndSent, "success without the end command");
        Check(r.pagesAccepted == static_cast<int>(pages), "success without every page accepted");
        // The last frame of every page was answered 0x21.
        for (size_t k = 0; k < pages; ++k) {
            int last = -1;
            for (size_t i = 0; i < unit.m_Frames.size(); ++i)
                if (unit.m_Frames[i] == static_cast<int>(k))
                    last = static_cast<int>(i);
            Check(last >= 0 && unit.m_FrameAnswers[static_cast<size_t>(last)] == proto::ACK,
                  "success with a page not answered 0x21");
        }
        Check(unit.m_Written.size() >= 2 && unit.m_Written[unit.m_Written.size() - 1] == proto::END_BYTE &&
                  unit.m_Written[unit.m_Written.size() - 2] == proto::END_BYTE,
              "the end command is not the last thing written");
    } else {
        Check(!unit.m_EndSent, "end command after a failure");
        Check(FailureSentenceOf(r.outcome) != nullptr, "a failed transfer has no sentence");
        Check(r.pagesAccepted < static_cast<int>(pages), "failure with every page accepted");
    }
    Check(unit.m_ReadsAfterEnd == 0, "reading after the end command");
}

// Ticks of the ready poll while the unit babbles, sends the ready byte among
// other bytes, or fails a read.
void RunReadyPoll(UnitScript& script)
{
    // The line: chunks of the input, each repeated, kept as chunk and count
    // rather than spelt out (a tick may queue megabytes, and reads at most
    // READY_POLL_READ_LIMIT of them).
    struct Run {
        std::vector<uint8_t> bytes;
        size_t length; // bytes.size() times the repeats
        size_t taken;
    };
    class RunLink : public LoaderLink {
    public:
        void Queue(std::vector<uint8_t> chunk, size_t repeats)
        {
            const size_t length = chunk.size() * repeats;
            if (length == 0)
                return;
            m_Line.push_back({std::move(chunk), length, 0});
            m_Queued += length;
        }
        void Clear()
        {
            m_Line.clear();
            m_Queued = 0;
        }
        size_t Queued() const { return m_Queued; }
        bool WriteByte(uint8_t value) override
        {
            m_Written.push_back(value);
            return true;
        }
        bool WriteBytes(const uint8_t*, int) override
        {
            Check(false, "the poll wrote a block");
            return true;
        }
        bool WriteString(const char*) override
        {
            Check(false, "the poll wrote a text");
            return true;
        }
        uint32_t BytesWaiting() override
        {
            return static_cast<uint32_t>(std::min<size_t>(m_Queued, UINT32_MAX));
        }
        unsigned ReadBytes(void* buffer, unsigned count) override
        {
            Check(count == 1, "the poll reads one byte at a time");
            if (m_Fail || m_Queued == 0)
                return 0;
            Run& run = m_Line.front();
            const uint8_t b = run.bytes[run.taken % run.bytes.size()];
            if (++run.taken == run.length)
                m_Line.pop_front();
            --m_Queued;
            *static_cast<uint8_t*>(buffer) = b;
            ++m_Reads;
            m_LastRead = b;
            m_ReadReady = m_ReadReady || b == proto::LOADER_READY_BYTE;
            return 1;
        }
        void PurgeInput() override { Check(false, "the poll purged the line"); }
        bool Drain() override
        {
            Check(false, "the poll drained the line");
            return true;
        }
        bool LineSound() override
        {
            Check(false, "the poll looked at the line");
            return true;
        }
        std::vector<uint8_t> m_Written;
        size_t m_Reads = 0;
        uint8_t m_LastRead = 0;
        bool m_ReadReady = false;
        bool m_Fail = false;

    private:
        std::deque<Run> m_Line;
        size_t m_Queued = 0;
    } link;

    for (int tick = 0; tick < 64 && !script.Done(); ++tick) {
        // What arrives before this tick: a chunk of the input, repeated.
        std::vector<uint8_t> chunk;
        script.Chunk(&chunk);
        link.Queue(std::move(chunk), script.Repeats());
        link.m_Fail = script.FailRead();
        link.m_Written.clear();
        link.m_Reads = 0;
        link.m_ReadReady = false;
        const size_t queued = link.Queued();

        const bool found = ReadyPollTick(link) == PollTick::Ready;

        Check(link.m_Written == std::vector<uint8_t>{proto::LOADER_POLL_BYTE}, "a tick writes one poll byte");
        Check(link.m_Reads <= READY_POLL_READ_LIMIT, "a tick read more than its limit");
        Check(found == link.m_ReadReady, "ready reported against what was read");
        if (found)
            Check(link.m_LastRead == proto::LOADER_READY_BYTE, "read on past the ready byte");
        else if (!link.m_Fail && link.m_Reads < READY_POLL_READ_LIMIT)
            Check(link.Queued() == 0, "bytes left unread without cause");
        Check(link.m_Reads + link.Queued() == queued, "bytes lost or invented");
        if (found)
            link.Clear(); // the run moves on to the identification
    }
}

} // namespace

namespace qdfuzz {
void RunDialog(UnitScript& script);
}

// A freed block stays poisoned until 16 MB more were freed after it (by
// default 256 MB): far more than one input allocates, so a use after free
// within a run is still caught, and the process no longer touches a quarter
// of a gigabyte of fresh pages over and over (a fifth of the time).
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192)
        return 0;
    UnitScript script(data, size);
    switch (script.Byte() % 3) {
    case 0: RunSession(script); break;
    case 1: RunReadyPoll(script); break;
    default: qdfuzz::RunDialog(script); break;
    }
    return 0;
}
