#include "firmware/loader_session.h"

#include "core/texts.h"
#include "firmware/page_image.h"
#include "firmware/protocol.h"

#include <algorithm>
#include <cstring>

namespace qd {

LoaderSession::LoaderSession(LoaderLink& link, Clock& clock, LoaderObserver* observer)
    : m_Link(link), m_Clock(clock), m_Observer(observer)
{
}

LoaderSession::WaitResult LoaderSession::WaitForByte(AnswerWait& wait, uint32_t lateBytes, uint8_t* byte)
{
    const uint32_t deadline = wait.start + wait.limitMs;
    for (;;) {
        // The limit is judged first, then the line: a byte that came before
        // the look counts, however late the look is.
        if (!wait.expired && static_cast<uint32_t>(m_Clock.TickCount() - wait.start) >= wait.limitMs) {
            wait.expired = true;
            wait.late = std::min(m_Link.BytesWaiting(), lateBytes);
        }
        if (wait.expired) {
            if (wait.late == 0)
                return WaitResult::TimedOut;
            --wait.late;
        } else if (m_Link.BytesWaiting() == 0) {
            // Asleep on the line until a byte comes or the limit is up.
            m_Link.WaitReadable(m_Clock, deadline);
            continue;
        }
        uint8_t b = 0;
        if (m_Link.ReadBytes(&b, 1) != 1) {
            *byte = 0;
            return WaitResult::ReadFailed;
        }
        *byte = b;
        return WaitResult::Byte;
    }
}

TransferResult LoaderSession::Identify()
{
    TransferResult r;
    r.phase = TransferPhase::Identification;

    // Let the boot loader finish whatever it sent after the ready byte.
    SpinDelay(m_Clock, proto::PURGE_SETTLE_MS);
    m_Link.PurgeInput();
    if (!m_Link.WriteString(proto::ID_QUERY)) {
        r.outcome = TransferOutcome::WriteFailed;
        return r;
    }
    SpinDelay(m_Clock, proto::PAUSE_AFTER_QUERY_MS);

    // The reply buffer holds exactly what a valid reply needs; anything longer
    // is counted but never stored.
    char reply[proto::ID_REPLY_LENGTH + 1] = {};
    int length = 0;
    // What the unit said, kept apart (and bounded) to be shown when it is wrong.
    std::string heard;
    auto keepHeard = [&r, &heard] {
        r.hasReply = true;
        r.reply = heard;
    };
    AnswerWait replyWait(m_Clock.TickCount(), proto::ID_REPLY_TIMEOUT_MS);
    for (;;) {
        uint8_t b = 0;
        // After the limit, what had arrived is read as far as a reply can
        // still be judged by it: the rest of a valid reply and its 0x0D, or
        // one more byte of one already too long (its 0x0D or not).
        const uint32_t lateBytes = static_cast<uint32_t>(proto::ID_REPLY_LENGTH + 2 - length);
        const WaitResult w = WaitForByte(replyWait, lateBytes, &b);
        if (w == WaitResult::TimedOut) {
            r.outcome = TransferOutcome::NoResponse;
            if (!heard.empty() || r.replyCut)
                keepHeard();
            return r;
        }
        if (w == WaitResult::ReadFailed) {
            r.outcome = TransferOutcome::InvalidVersionResponse;
            keepHeard();
            return r;
        }
        if (b == proto::REPLY_END) {
            if (length == proto::ID_REPLY_LENGTH && std::memcmp(reply, proto::ID_REPLY, proto::ID_REPLY_LENGTH) == 0)
                break;
            r.outcome = TransferOutcome::InvalidVersionResponse;
            r.badByte = b;
            keepHeard();
            return r;
        }
        if (heard.size() < REPLY_KEPT)
            heard.push_back(static_cast<char>(b));
        else
            r.replyCut = true;
        // Characters past the fifteenth are counted, so the reply is judged
        // by its length at the end, but never stored.
        if (length < proto::ID_REPLY_LENGTH)
            reply[length] = static_cast<char>(b);
        if (length <= proto::ID_REPLY_LENGTH)
            ++length;
    }
    r.version.assign(reply, static_cast<size_t>(length));
    if (m_Observer)
        m_Observer->OnVersion(r.version);

    r.phase = TransferPhase::ReadyAnswer;
    uint8_t b = 0;
    AnswerWait readyWait(m_Clock.TickCount(), proto::READY_TIMEOUT_MS);
    const WaitResult w = WaitForByte(readyWait, 1, &b);
    if (w == WaitResult::TimedOut) {
        r.outcome = TransferOutcome::NoReadyResponse;
        return r;
    }
    if (w == WaitResult::ReadFailed || b != proto::ACK) {
        r.outcome = w == WaitResult::Byte && b == proto::LOADER_READY_BYTE ? TransferOutcome::UnitRestarted
                                                                           : TransferOutcome::InvalidReadyResponse;
        r.badByte = b;
        return r;
    }
    r.outcome = TransferOutcome::Success;
    return r;
}

bool LoaderSession::SendFrame(int k, const uint8_t* page)
{
    if (!m_Link.WriteByte(static_cast<uint8_t>((k >> 8) & 0xFF)) || !m_Link.WriteByte(static_cast<uint8_t>(k & 0xFF)))
        return false;
    SpinDelay(m_Clock, proto::PAUSE_AFTER_PAGE_NUMBER_MS);
    if (!m_Link.WriteBytes(page, static_cast<int>(PAGE_SIZE)))
        return false;
    SpinDelay(m_Clock, proto::PAUSE_AFTER_PAGE_DATA_MS);
    return m_Link.WriteByte(PageChecksum(page));
}

TransferResult LoaderSession::SendPages(const std::vector<uint8_t>& image)
{
    TransferResult r;
    r.phase = TransferPhase::Pages;
    if (image.empty() || image.size() % PAGE_SIZE != 0) {
        r.outcome = TransferOutcome::EmptyImage;
        return r;
    }
    const size_t pageCount = image.size() / PAGE_SIZE;
    if (pageCount > MAX_SENDABLE_PAGES) {
        r.outcome = TransferOutcome::ImageTooLarge;
        return r;
    }
    const int pages = static_cast<int>(pageCount);
    int sends = 0;
    for (int k = 0; k < pages;) {
        r.page = k;
        if (m_Observer)
            m_Observer->OnPage(k, pages);
        const uint8_t* page = image.data() + static_cast<size_t>(k) * PAGE_SIZE;
        // A write the line does not take ends the transfer at once: nothing
        // more would reach the unit, and its answer cannot come.
        if (!SendFrame(k, page)) {
            r.outcome = TransferOutcome::WriteFailed;
            return r;
        }
        SpinDelay(m_Clock, proto::PAUSE_AFTER_CHECKSUM_MS);
        ++sends;

        uint8_t b = 0;
        AnswerWait answerWait(m_Clock.TickCount(), proto::PAGE_ACK_TIMEOUT_MS);
        const WaitResult w = WaitForByte(answerWait, 1, &b);
        if (w == WaitResult::TimedOut) {
            r.outcome = TransferOutcome::NoResponse;
            return r;
        }
        if (w == WaitResult::Byte && b == proto::ACK) {
            if (m_Observer)
                m_Observer->OnPageAccepted(k, pages);
            ++r.pagesAccepted;
            ++k;
            sends = 0;
            continue;
        }
        if (w == WaitResult::Byte && b == proto::RESEND) {
            ++r.resends;
            if (sends < proto::MAX_SEND_ATTEMPTS) {
                if (m_Observer)
                    m_Observer->OnResend(k, pages, b);
                continue;
            }
        }
        // The boot loader's ready byte in the place of an answer: the unit
        // restarted (a Reset, a power dip) and its boot loader began anew.
        r.outcome = w == WaitResult::Byte && b == proto::LOADER_READY_BYTE ? TransferOutcome::UnitRestarted
                                                                           : TransferOutcome::InvalidReadyResponse;
        r.badByte = b;
        return r;
    }

    r.phase = TransferPhase::End;
    r.page = -1;
    // Without the end command the unit stays in its boot loader: every page
    // is there, but it is not told to start the firmware.
    if (!m_Link.WriteByte(proto::END_BYTE) || !m_Link.WriteByte(proto::END_BYTE)) {
        r.outcome = TransferOutcome::EndNotSent;
        return r;
    }
    // A write that the driver took can still be lost (a line that hangs up
    // before its bytes are out): the end command counts as sent once the
    // driver's queue is empty and the line is still sound after the pause
    // (a hang-up or an error during it lasts until then).
    if (!m_Link.Drain()) {
        r.outcome = TransferOutcome::EndNotConfirmed;
        return r;
    }
    SpinDelay(m_Clock, proto::PAUSE_AFTER_END_MS);
    if (!m_Link.LineSound()) {
        r.outcome = TransferOutcome::EndNotConfirmed;
        return r;
    }
    r.outcome = TransferOutcome::Success;
    return r;
}

PollTick ReadyPollTick(LoaderLink& link)
{
    bool found = false;
    // A unit that babbles faster than it can be read must not hold the tick
    // forever: one tick reads at most a receive queue's worth.
    for (uint32_t n = 0; n < READY_POLL_READ_LIMIT && link.BytesWaiting() > 0; ++n) {
        uint8_t b = 0;
        if (link.ReadBytes(&b, 1) != 1)
            break;
        if (b == proto::LOADER_READY_BYTE) {
            found = true;
            break;
        }
    }
    if (!link.WriteByte(proto::LOADER_POLL_BYTE))
        return PollTick::WriteFailed;
    return found ? PollTick::Ready : PollTick::Waiting;
}

} // namespace qd
