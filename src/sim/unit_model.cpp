/*
 * Simulates a unit with its application, boot loader and flash, byte by byte on a serial line with
 * real byte times. Host bytes are queued with an arrival time; Advance feeds them in order to the
 * state machine in Process, whose answers are queued with the time they reach the host. Nothing
 * runs by itself: queries such as Available, Take and Vanished first advance the model to the
 * caller's tick. Time is kept in nanoseconds, and both queues stay sorted by time, which the loops
 * that stop at the first later byte rely on.
 */
#include "sim/unit_model.h"

#include <algorithm>
#include <cstring>

namespace qd::sim {

namespace {

constexpr uint64_t NS_PER_MS = 1'000'000;
// The page number that means the end of the transfer, so it can't address a page.
constexpr uint16_t END_PAGE = static_cast<uint16_t>((proto::END_BYTE << 8) | proto::END_BYTE);
const size_t QUERY_LENGTH = std::strlen(proto::ID_QUERY);

} // namespace

const char* UnitStateName(UnitState state)
{
    switch (state) {
    case UnitState::AppRunning: return "application";
    case UnitState::WaitingPoll: return "waiting for poll";
    case UnitState::AwaitQuery: return "awaiting query";
    case UnitState::ReadingQuery: return "reading query";
    case UnitState::PageHigh: return "page number high";
    case UnitState::PageLow: return "page number low";
    case UnitState::PageData: return "page data";
    case UnitState::Checksum: return "checksum";
    case UnitState::Done: return "done";
    case UnitState::Hung: return "hung";
    case UnitState::Vanished: return "vanished";
    }
    return "?";
}

const char* UnitEventName(UnitEvent::Kind kind)
{
    switch (kind) {
    case UnitEvent::Kind::Reset: return "reset";
    case UnitEvent::Kind::ReadySent: return "ready";
    case UnitEvent::Kind::QueryAnswered: return "id";
    case UnitEvent::Kind::QueryIgnored: return "query ignored";
    case UnitEvent::Kind::PageAccepted: return "ok";
    case UnitEvent::Kind::PageBadChecksum: return "resend (bad checksum)";
    case UnitEvent::Kind::PageResendForced: return "resend (forced)";
    case UnitEvent::Kind::PageOutOfRange: return "resend (beyond flash)";
    case UnitEvent::Kind::PageUnanswered: return "no answer";
    case UnitEvent::Kind::End: return "end";
    case UnitEvent::Kind::Vanished: return "vanished";
    }
    return "?";
}

// The flash starts with each byte at 0xFF, and startMs is the tick from which time is counted.
UnitModel::UnitModel(UnitOptions options, uint32_t startMs)
    : m_Options(std::move(options)), m_Flash(m_Options.flashBytes, 0xFF), m_LastTick(startMs)
{
    m_PageBuffer.reserve(proto::PAGE_SIZE);
}

uint64_t UnitModel::ToNs(uint32_t nowMs)
{
    // Ticks wrap after 49 days; a tick behind the last one is taken as "now".
    const uint32_t delta = nowMs - m_LastTick;
    // The unsigned difference carries over the wrap: from 0xFFFFFFFE to 3 is 5 ms forward. From 10
    // back to 8 gives a huge difference, and time stands still.
    if (delta < 0x80000000u) {
        m_NowNs += static_cast<uint64_t>(delta) * NS_PER_MS;
        m_LastTick = nowMs;
    }
    return m_NowNs;
}

uint32_t UnitModel::ToMs(uint64_t ns) const
{
    // Rounded up: a byte due at 3.2 ms is there at tick 4, not at tick 3.
    if (ns >= m_NowNs)
        return m_LastTick + static_cast<uint32_t>((ns - m_NowNs + NS_PER_MS - 1) / NS_PER_MS);
    // Cutting the distance back from now also rounds the instant up: with now at 10 ms, 8.5 ms
    // lies 1.5 ms back, is cut to 1 and gives tick 9.
    return m_LastTick - static_cast<uint32_t>((m_NowNs - ns) / NS_PER_MS);
}

void UnitModel::Note(UnitEvent::Kind kind, uint64_t atNs, uint16_t page)
{
    // Once the list is full, further events are dropped until TakeEvents empties it.
    if (m_Events.size() < MAX_EVENTS)
        m_Events.push_back(UnitEvent{ToMs(atNs), kind, page});
}

std::vector<UnitEvent> UnitModel::TakeEvents()
{
    std::vector<UnitEvent> out;
    out.swap(m_Events);
    return out;
}

void UnitModel::Reset(uint32_t nowMs)
{
    // Bytes that arrived before the reset still act on the old state.
    Advance(nowMs);
    DoReset(m_NowNs);
}

void UnitModel::DoReset(uint64_t atNs)
{
    if (m_State == UnitState::Vanished)
        return;
    // The UART stops with the processor: what had not reached the host is lost.
    while (!m_Outgoing.empty() && m_Outgoing.back().dueNs > atNs)
        m_Outgoing.pop_back();
    // The dropped bytes no longer hold the line, so the next answer needn't wait for them.
    m_OutLineFreeNs = atNs;
    // Only the state of the transfer starts anew. The flash keeps its pages, and host bytes still
    // on their way stay in m_Incoming for the boot loader to read.
    m_State = UnitState::WaitingPoll;
    m_Babbling = m_Options.babble;
    m_QueryLength = 0;
    m_PageBuffer.clear();
    m_ResendPage.reset();
    m_ForcedResends = 0;
    ++m_Stats.resets;
    Note(UnitEvent::Kind::Reset, atNs);
}

void UnitModel::Receive(const uint8_t* data, size_t n, uint32_t nowMs)
{
    const uint64_t now = ToNs(nowMs);
    Advance(nowMs);
    if (m_State == UnitState::Vanished)
        return;
    m_Stats.bytesReceived += static_cast<uint32_t>(n);
    for (size_t i = 0; i < n; ++i) {
        // Bytes follow one another on the line: three written to an idle line arrive one, two and
        // three byte times from now. A write made while earlier bytes are still travelling queues
        // behind them.
        const uint64_t arrival = std::max(now, m_InLineFreeNs) + BYTE_NS;
        m_InLineFreeNs = arrival;
        m_Incoming.push_back(InByte{arrival, data[i]});
    }
}

void UnitModel::Advance(uint32_t nowMs)
{
    const uint64_t now = ToNs(nowMs);
    // A byte is processed at its own arrival time, not at now, so one long jump of the clock gives
    // answers the same due times as many short steps.
    while (!m_Incoming.empty() && m_Incoming.front().arrivalNs <= now) {
        // Checked on each pass, because processing a byte can set the time of vanishing.
        if (m_VanishNs && m_Incoming.front().arrivalNs >= *m_VanishNs)
            break;
        const InByte in = m_Incoming.front();
        m_Incoming.pop_front();
        Process(in.value, in.arrivalNs);
    }
    if (m_VanishNs && now >= *m_VanishNs && m_State != UnitState::Vanished) {
        m_State = UnitState::Vanished;
        m_Babbling = false;
        m_Incoming.clear();
        // A byte due exactly at the vanishing still gets through; vanishAfterPage needs this for
        // its last answer.
        while (!m_Outgoing.empty() && m_Outgoing.back().dueNs > *m_VanishNs)
            m_Outgoing.pop_back();
        Note(UnitEvent::Kind::Vanished, *m_VanishNs);
    }
    FillBabble(now);
}

size_t UnitModel::Available(uint32_t nowMs)
{
    Advance(nowMs);
    size_t n = 0;
    for (const OutByte& b : m_Outgoing) {
        if (b.dueNs > m_NowNs)
            break;
        ++n;
    }
    return n;
}

size_t UnitModel::Take(uint8_t* buffer, size_t max, uint32_t nowMs)
{
    Advance(nowMs);
    size_t n = 0;
    while (n < max && !m_Outgoing.empty() && m_Outgoing.front().dueNs <= m_NowNs) {
        buffer[n++] = m_Outgoing.front().value;
        m_Outgoing.pop_front();
    }
    return n;
}

// Doesn't advance the model, so the tick returned may already have passed; the caller has to allow
// for that.
std::optional<uint32_t> UnitModel::NextDueMs() const
{
    std::optional<uint64_t> next;
    auto consider = [&next](uint64_t ns) {
        if (!next || ns < *next)
            next = ns;
    };
    if (!m_Outgoing.empty())
        consider(m_Outgoing.front().dueNs);
    if (!m_Incoming.empty())
        consider(m_Incoming.front().arrivalNs); // may start an answer
    if (m_VanishNs && m_State != UnitState::Vanished)
        consider(*m_VanishNs);
    // Junk is only generated as time moves on, so the next piece isn't queued yet and its time is
    // worked out here.
    if (m_Babbling)
        consider(m_OutLineFreeNs + BYTE_NS);
    if (!next)
        return std::nullopt;
    return ToMs(*next);
}

bool UnitModel::Vanished(uint32_t nowMs)
{
    Advance(nowMs);
    return m_State == UnitState::Vanished;
}

bool UnitModel::StoppedReading(uint32_t nowMs)
{
    Advance(nowMs);
    return m_Options.stopReading || (m_StopReadingNs && m_NowNs >= *m_StopReadingNs);
}

void UnitModel::Send(const uint8_t* data, size_t n, uint64_t atNs)
{
    // Junk that would have gone out before this answer has to be queued first, or the due times
    // would be out of order.
    FillBabble(atNs);
    for (size_t i = 0; i < n; ++i) {
        // Several sends with the same atNs go out in call order, each byte waiting for the one
        // before it.
        const uint64_t due = std::max(atNs, m_OutLineFreeNs) + BYTE_NS;
        m_OutLineFreeNs = due;
        m_Outgoing.push_back(OutByte{due, data[i]});
        ++m_Stats.bytesSent;
    }
}

void UnitModel::FillBabble(uint64_t untilNs)
{
    if (!m_Babbling)
        return;
    while (m_OutLineFreeNs + BYTE_NS <= untilNs) {
        if (m_Outgoing.size() >= BABBLE_BACKLOG) {
            // Nobody reads: skip the line time without keeping the junk.
            const uint64_t skipped = (untilNs - m_OutLineFreeNs) / BYTE_NS;
            m_OutLineFreeNs += skipped * BYTE_NS;
            m_Stats.bytesSent += static_cast<uint32_t>(skipped);
            break;
        }
        // A xorshift generator: the same seed gives the same junk in each run. A seed of zero
        // would stay zero.
        m_BabbleSeed ^= m_BabbleSeed << 13;
        m_BabbleSeed ^= m_BabbleSeed >> 17;
        m_BabbleSeed ^= m_BabbleSeed << 5;
        uint8_t junk = static_cast<uint8_t>(m_BabbleSeed >> 24);
        // Junk never looks like the ready byte, or a host could take it for one.
        if (junk == proto::LOADER_READY_BYTE)
            junk ^= 0x01;
        m_OutLineFreeNs += BYTE_NS;
        m_Outgoing.push_back(OutByte{m_OutLineFreeNs, junk});
        ++m_Stats.bytesSent;
    }
}

void UnitModel::ApplicationByte(uint8_t b, uint64_t atNs)
{
    if (b != proto::LOADER_POLL_BYTE)
        return;
    if (m_Options.resetOnPoll) {
        // The poll that causes the reset is used up by it; the boot loader needs another one
        // before it sends its ready byte.
        DoReset(atNs);
        return;
    }
    if (m_Options.banner)
        Send(reinterpret_cast<const uint8_t*>(m_Options.bannerText.data()), m_Options.bannerText.size(),
             atNs + REACTION_NS);
}

void UnitModel::Process(uint8_t b, uint64_t atNs)
{
    switch (m_State) {
    case UnitState::AppRunning:
    case UnitState::Done:
        ApplicationByte(b, atNs);
        break;

    case UnitState::WaitingPoll:
        if (b != proto::LOADER_POLL_BYTE)
            break;
        ++m_Stats.pollsSeen;
        // The poll is counted, but the unit stays in this state and never reports ready.
        if (m_Options.silentReady)
            break;
        Send(m_Options.junkBeforeReady.data(), m_Options.junkBeforeReady.size(), atNs + REACTION_NS);
        Send(proto::LOADER_READY_BYTE, atNs + REACTION_NS);
        Note(UnitEvent::Kind::ReadySent, atNs);
        m_State = UnitState::AwaitQuery;
        break;

    case UnitState::AwaitQuery:
        // Polls that were on their way when the ready byte went out, and
        // anything else before the query, are read and ignored.
        if (b == proto::LOADER_POLL_BYTE)
            ++m_Stats.pollsSeen;
        if (b == static_cast<uint8_t>(proto::ID_QUERY[0])) {
            m_QueryLength = 1;
            m_State = UnitState::ReadingQuery;
        }
        break;

    case UnitState::ReadingQuery:
        // Takes the query one byte at a time. A wrong byte drops the match, unless it is the
        // query's first character, which counts as the start of a new one.
        if (b == static_cast<uint8_t>(proto::ID_QUERY[m_QueryLength])) {
            if (++m_QueryLength < QUERY_LENGTH)
                break;
            if (m_Options.silentQuery) {
                Note(UnitEvent::Kind::QueryIgnored, atNs);
                m_State = UnitState::Hung;
                break;
            }
            const std::string& id = m_Options.identification;
            Send(reinterpret_cast<const uint8_t*>(id.data()), id.size(), atNs + REACTION_NS);
            Send(proto::REPLY_END, atNs + REACTION_NS);
            Send(m_Options.readyAnswer.data(), m_Options.readyAnswer.size(), atNs + REACTION_NS);
            ++m_Stats.queriesAnswered;
            Note(UnitEvent::Kind::QueryAnswered, atNs);
            m_State = UnitState::PageHigh;
        } else if (b == static_cast<uint8_t>(proto::ID_QUERY[0])) {
            m_QueryLength = 1; // a fresh start of the query
        } else {
            m_State = UnitState::AwaitQuery;
        }
        break;

    case UnitState::PageHigh:
        // High byte first: 0x01 then 0x02 is page 0x0102, or 258.
        m_Page = static_cast<uint16_t>(b << 8);
        m_State = UnitState::PageLow;
        break;

    case UnitState::PageLow:
        m_Page = static_cast<uint16_t>(m_Page | b);
        // The end command is complete with its page number; no data or checksum follows.
        if (m_Page == END_PAGE) {
            ++m_Stats.endCommands;
            Note(UnitEvent::Kind::End, atNs);
            m_State = UnitState::Done;
            // With this time set, the banner queued below is due too late and is dropped when the
            // unit vanishes.
            if (m_Options.vanishAtEnd && !m_VanishNs)
                m_VanishNs = atNs;
            m_Babbling = false;
            if (m_Options.banner)
                Send(reinterpret_cast<const uint8_t*>(m_Options.bannerText.data()), m_Options.bannerText.size(),
                     atNs + APP_START_NS);
            break;
        }
        m_PageBuffer.clear();
        m_State = UnitState::PageData;
        break;

    case UnitState::PageData:
        // Whatever its value, a byte here is data: a poll byte inside a page starts nothing.
        m_PageBuffer.push_back(b);
        if (m_PageBuffer.size() == proto::PAGE_SIZE)
            m_State = UnitState::Checksum;
        break;

    case UnitState::Checksum:
        ProcessChecksum(b, atNs);
        break;

    case UnitState::Hung:
    case UnitState::Vanished:
        break;
    }
}

void UnitModel::ProcessChecksum(uint8_t sum, uint64_t atNs)
{
    const uint16_t page = m_Page;
    // Accepted or refused, a page is followed by a page number, as a resend repeats the whole
    // page. The branches below that hang or restart the unit override this.
    m_State = UnitState::PageHigh;

    if (m_Options.unansweredPage == page) {
        Note(UnitEvent::Kind::PageUnanswered, atNs, page);
        m_State = UnitState::Hung;
        return;
    }

    // Forced resends are counted per page, so a different page starts again from zero.
    if (m_ResendPage != page) {
        m_ResendPage = page;
        m_ForcedResends = 0;
    }
    auto requestResend = [&](UnitEvent::Kind why) {
        ++m_Stats.resendsRequested;
        Note(why, atNs, page);
        Send(proto::RESEND, atNs + REACTION_NS);
    };
    // With resendsPerPage at 2, the first two copies of a page are refused without a look at their
    // checksum, and the third is judged on it.
    if (m_Options.resendForeverPage == page || m_ForcedResends < m_Options.resendsPerPage) {
        ++m_ForcedResends;
        requestResend(UnitEvent::Kind::PageResendForced);
        return;
    }

    // The checksum is the sum of the data modulo 256: 0xF0 and 0x20 add up to 0x110, which leaves
    // 0x10.
    uint8_t computed = 0;
    for (uint8_t v : m_PageBuffer)
        computed = static_cast<uint8_t>(computed + v);
    if (computed != sum) {
        requestResend(UnitEvent::Kind::PageBadChecksum);
        return;
    }

    const size_t offset = static_cast<size_t>(page) * proto::PAGE_SIZE;
    // The page has to fit whole: a flash of four pages takes 0 to 3, and page 4 is refused.
    if (offset + proto::PAGE_SIZE > m_Flash.size()) {
        requestResend(UnitEvent::Kind::PageOutOfRange);
        return;
    }

    std::copy(m_PageBuffer.begin(), m_PageBuffer.end(), m_Flash.begin() + static_cast<std::ptrdiff_t>(offset));
    ++m_Stats.pagesWritten;
    if (!m_HighestPage || page > *m_HighestPage)
        m_HighestPage = page;
    // Forgetting the page means that the same page, sent again later, goes through its forced
    // resends again.
    m_ResendPage.reset();
    m_ForcedResends = 0;
    Note(UnitEvent::Kind::PageAccepted, atNs, page);
    Send(proto::ACK, atNs + PAGE_PROGRAM_NS + static_cast<uint64_t>(m_Options.slowAckMs) * 1'000'000);

    if (m_Options.stopReadingAfterPage == page && !m_StopReadingNs)
        m_StopReadingNs = m_OutLineFreeNs; // as soon as the 0x21 is out
    // The cases below rely on Send having just moved m_OutLineFreeNs to the time the answer is
    // out. Until the unit vanishes it ignores what arrives. A restart at that time keeps the
    // answer, since DoReset drops only bytes due later.
    if (m_Options.vanishAfterPage == page) {
        m_VanishNs = m_OutLineFreeNs; // as soon as the 0x21 is out
        m_State = UnitState::Hung;
    } else if (m_Options.restartAfterPage == page) {
        // A power dip once the 0x21 is out: the boot loader starts anew and
        // answers the next 0xC0 it reads (in a page's data) with its 0xD0.
        DoReset(m_OutLineFreeNs);
    }
}

} // namespace qd::sim
