#include "engine/update_engine.h"

#include "firmware/protocol.h"
#include "platform/file_io.h"
#include "platform/page_image_file.h"
#include "platform/settings_store.h"
#include "serial/port_catalog.h"

#include <algorithm>
#include <mutex>

namespace qd {

namespace {

// The units of a station look at the one HEX file at about the same time; on
// Windows the look opens it without sharing, so one at a time.
std::mutex g_HexCheckMutex;

} // namespace

UpdateEngine::UpdateEngine(const EngineSetup& setup, CRS232& port, LoaderLink& link, LinkGuard* guard)
    : m_Setup(setup), m_Clock(*setup.m_Clock), m_Port(port), m_Link(link), m_Guard(guard)
{
}

UpdateEngine::~UpdateEngine()
{
    if (m_Opened)
        m_Port.Close();
    DiscardImage();
}

bool UpdateEngine::Pause(uint32_t ms)
{
    if (!m_Setup.m_Interrupted) {
        SpinDelay(m_Clock, ms);
        return true;
    }
    const uint32_t start = m_Clock.TickCount();
    for (;;) {
        if (Interrupted())
            return false;
        const uint32_t elapsed = m_Clock.TickCount() - start;
        if (elapsed >= ms)
            return true;
        m_Clock.Sleep(std::min(ms - elapsed, PAUSE_SLICE_MS));
    }
}

const RunResult& UpdateEngine::Run(int portNumber, RunSink& sink, std::optional<uint32_t> waitLimitMs)
{
    // An open that Ctrl-C (or a station port's Stop) ended while it waited
    // (a network port's connect) is an interrupted run, not a port that
    // failed.
    if (!OpenPort(portNumber))
        return End(sink, m_Result.m_OpenError.stopped ? RunEnd::Interrupted : RunEnd::PortUnavailable, RunStep::Open);
    sink.PortOpened(m_Port.LineSettings());
    const uint32_t settleStart = m_Clock.TickCount();
    if (!Settle())
        return End(sink, RunEnd::Interrupted, RunStep::Settle);
    sink.Paused(proto::PORT_SETTLE_MS, m_Clock.TickCount() - settleStart);
    if (!m_Prepared) {
        if (PrepareImage(m_Setup.m_HexPath, m_Setup.m_ImagePath) != PageImageStatus::Ok) {
            const RunResult report = m_ImageReport;
            m_Result.m_Image = report.m_Image;
            m_Result.m_SystemError = report.m_SystemError;
            m_Result.m_Detail = report.m_Detail;
            return End(sink, RunEnd::ImageFailed, RunStep::Image);
        }
    }
    if (HasImage())
        sink.ImageReady(*ImageBytes());
    if (!WaitForLoader(sink, waitLimitMs))
        return m_Result;
    return Transfer(sink);
}

bool UpdateEngine::OpenPort(int portNumber)
{
    m_Result = RunResult{};
    const bool opened =
        m_Setup.m_Device.empty()
            ? m_Port.Open(portNumber, proto::LINE_BAUD, proto::LINE_PARITY, proto::LINE_DATA_BITS, proto::LINE_STOP_BITS)
            : m_Port.OpenNamed(m_Setup.m_Device, portNumber, proto::LINE_BAUD, proto::LINE_PARITY,
                               proto::LINE_DATA_BITS, proto::LINE_STOP_BITS);
    if (!opened) {
        m_Result.m_OpenError = m_Port.LastOpenError();
        return false;
    }
    m_Opened = true;
    m_StartTick = m_Clock.TickCount();
    return true;
}

bool UpdateEngine::Settle() { return Pause(proto::PORT_SETTLE_MS); }

PageImageStatus UpdateEngine::PrepareImage(const std::string& hexPath, const std::string& imagePath)
{
    // Nothing of an earlier run may be sent in this one.
    m_OwnImage.clear();
    m_Prepared = nullptr;
    m_ImagePath = imagePath;
    m_ImageReport = RunResult{};
    if (imagePath.empty()) {
        // No private folder could be had: the image never goes to the current
        // folder, where a file of the user's may carry its name.
        m_ImageReport.m_Image = PageImageStatus::CannotCreateImage;
        return m_ImageReport.m_Image;
    }
    PageImageResult r = PreparePageImage(hexPath, imagePath);
    m_PageCount = r.m_PageCount;
    m_ImageReport.m_Image = r.m_Status;
    m_ImageReport.m_SystemError = r.m_SystemError;
    m_ImageReport.m_Detail = r.m_Detail;
    m_ImageReport.m_Pages = static_cast<int>(r.m_PageCount);
    // What is sent is what was converted, never what the file holds later.
    if (r.m_Status == PageImageStatus::Ok)
        m_OwnImage = std::move(r.m_Image);
    return r.m_Status;
}

void UpdateEngine::UsePreparedImage(const std::vector<uint8_t>* image)
{
    m_Prepared = image;
    m_PageCount = image ? image->size() / PAGE_SIZE : 0;
}

UpdateEngine::Poll UpdateEngine::PollTick()
{
    const qd::PollTick tick = ReadyPollTick(m_Link);
    // A poll byte cut by Ctrl-C is no lost port: the wait sees Ctrl-C next.
    if (m_Guard && m_Guard->Interrupted())
        return Poll::NotYet;
    // A poll byte the line did not take within its time limit ends the wait
    // as a lost port does: every further tick would hang as long again.
    if (tick == qd::PollTick::WriteFailed || (m_Guard && m_Guard->Lost()))
        return Poll::Lost;
    return tick == qd::PollTick::Ready ? Poll::Ready : Poll::NotYet;
}

bool UpdateEngine::WaitForLoader(RunSink& sink, std::optional<uint32_t> limitMs)
{
    sink.WaitingForLoader();
    const uint32_t start = m_Clock.TickCount();
    uint32_t nextTick = start + proto::POLL_INTERVAL_MS;
    for (;;) {
        const uint32_t now = m_Clock.TickCount();
        if (Interrupted() || (m_Setup.m_StopWaiting && m_Setup.m_StopWaiting())) {
            End(sink, RunEnd::Interrupted, RunStep::Wait);
            return false;
        }
        if (limitMs && now - start >= *limitMs) {
            End(sink, RunEnd::WaitExpired, RunStep::Wait);
            return false;
        }
        // Ticks keep their 500 ms rhythm however long one took.
        if (static_cast<int32_t>(now - nextTick) >= 0) {
            const Poll p = PollTick();
            if (p == Poll::Lost) {
                End(sink, RunEnd::PortLost, RunStep::Wait);
                return false;
            }
            if (p == Poll::Ready) {
                sink.LoaderAnswered();
                return true;
            }
            nextTick += proto::POLL_INTERVAL_MS;
            if (static_cast<int32_t>(now - nextTick) >= 0)
                nextTick = now + proto::POLL_INTERVAL_MS;
            continue;
        }
        sink.StillWaiting(now - start);
        // Asleep until the next tick; a signal (Ctrl-C on POSIX) ends the
        // sleep early, and the slice bounds how late Ctrl-C is seen elsewhere.
        uint32_t sleepMs = std::min<uint32_t>(nextTick - now, WAIT_SLICE_MS);
        if (limitMs)
            sleepMs = std::min<uint32_t>(sleepMs, *limitMs - (now - start));
        m_Clock.SleepUntil(now + sleepMs);
    }
}

bool UpdateEngine::HexStillThere(int* systemError)
{
    if (m_Setup.m_HexStillThere)
        return m_Setup.m_HexStillThere(systemError);
    std::lock_guard<std::mutex> lock(g_HexCheckMutex);
    FileReader hex;
    if (hex.Open(m_Setup.m_HexPath))
        return true;
    *systemError = hex.LastError();
    return false;
}

const RunResult& UpdateEngine::Transfer(RunSink& sink)
{
    // The transfer's own time runs from the ready byte, the wait apart.
    m_TransferStartTick = m_Clock.TickCount();
    m_InTransfer = true;
    // The HEX file must still be there when the transfer starts; a unit is
    // not updated from a file that has gone.
    int error = 0;
    if (!HexStillThere(&error)) {
        m_Result.m_SystemError = error;
        return End(sink, RunEnd::HexMissing, RunStep::HexCheck);
    }

    sink.Identifying();
    m_Sink = &sink;
    m_Send = 1;
    LoaderSession session(m_Link, m_Clock, this);
    const TransferResult identified = session.Identify();
    if (!identified.Ok())
        return EndTransfer(sink, identified, RunStep::Identify);

    // The image file lives as long as the run; one that is gone or no longer
    // holds this run's image is refused. What goes to the unit is the
    // converted image itself, never what the file holds now.
    if (!m_Prepared) {
        error = 0;
        if (const PageImageStatus s = CheckPageImageFile(m_ImagePath, m_OwnImage, &error); s != PageImageStatus::Ok) {
            m_Result.m_Image = s;
            m_Result.m_SystemError = error;
            return End(sink, RunEnd::ImageGone, RunStep::ImageCheck);
        }
    }

    // Ctrl-C from here on stops the run before the next page.
    if (m_Guard)
        m_Guard->CheckInterruptsOnEveryCall(false);
    const TransferResult sent = session.SendPages(*ImageBytes());
    if (!sent.Ok())
        return EndTransfer(sink, sent, sent.phase == TransferPhase::End ? RunStep::End : RunStep::Pages);
    m_Result.m_Resends = sent.resends;

    // The port is stored while it is still open, then the run ends.
    RememberPort(sink);
    return End(sink, RunEnd::Updated, RunStep::Done);
}

void UpdateEngine::RememberPort(RunSink& sink)
{
    const int number = m_Port.GetPortNumber();
    if (!m_Setup.m_Settings || number < 1 || number > MAX_PORT_NUMBER)
        return;
    if (!m_Setup.m_Settings->WriteInt("Settings", "ComPort", number))
        sink.Note(PORT_NOT_REMEMBERED);
}

const RunResult& UpdateEngine::EndTransfer(RunSink& sink, const TransferResult& r, RunStep step)
{
    // What the session recorded: the resends and the byte that ended it.
    m_Result.m_Transfer = r.outcome;
    m_Result.m_Resends = r.resends;
    if (r.outcome == TransferOutcome::InvalidReadyResponse || r.outcome == TransferOutcome::UnitRestarted ||
        (r.outcome == TransferOutcome::InvalidVersionResponse && r.badByte != 0))
        m_Result.m_BadByte = r.badByte;
    if (r.hasReply) {
        m_Result.m_Reply = r.reply;
        m_Result.m_ReplyCut = r.replyCut;
        m_Result.m_Expected = proto::ID_REPLY;
    }
    if (m_Guard && m_Guard->Lost())
        return End(sink, RunEnd::PortLost, step);
    if (m_Guard && m_Guard->Interrupted())
        return End(sink, RunEnd::Interrupted, step);
    return End(sink, RunEnd::TransferFailed, step);
}

const RunResult& UpdateEngine::End(RunSink& sink, RunEnd end, RunStep step)
{
    // Closing drops DTR and RTS; the port is closed before anyone is told.
    m_Sink = nullptr;
    if (m_InTransfer) {
        m_Result.m_TransferMs = m_Clock.TickCount() - m_TransferStartTick;
        m_InTransfer = false;
    }
    if (m_Opened) {
        const uint32_t now = m_Clock.TickCount();
        m_Result.m_ElapsedMs = now - m_StartTick;
        m_Port.Close();
        m_Opened = false;
    }
    m_Result.m_End = end;
    m_Result.m_Step = step;
    m_Result.m_Ok = end == RunEnd::Updated;
    m_Result.m_Pages = static_cast<int>(m_PageCount);
    if (end == RunEnd::ImageFailed)
        m_Result.m_Pages = m_ImageReport.m_Pages;
    m_Result.m_ExitCode = m_Setup.m_ExitCode ? m_Setup.m_ExitCode(m_Result) : 0;
    if (m_Setup.m_Wording)
        m_Setup.m_Wording(m_Result);
    sink.Result(m_Result);
    // The page image goes with every end.
    DiscardImage();
    return m_Result;
}

void UpdateEngine::ClosePort()
{
    m_Port.Close();
    m_Opened = false;
}

void UpdateEngine::Cancel()
{
    ClosePort();
    DiscardImage();
}

void UpdateEngine::DiscardImage()
{
    m_OwnImage.clear();
    if (!m_ImagePath.empty())
        DeletePageImageFile(m_ImagePath);
}

void UpdateEngine::OnVersion(const std::string& version)
{
    m_Result.m_Version = version;
    if (m_Sink)
        m_Sink->Identified(version);
}

void UpdateEngine::OnPage(int k, int pages)
{
    m_Result.m_Page = k + 1;
    if (m_Guard && m_Guard->StopIfInterrupted())
        return;
    if (m_Sink)
        m_Sink->Page(k + 1, pages, m_Send);
}

void UpdateEngine::OnResend(int k, int pages, uint8_t byte)
{
    // The session counts the resends; the send number follows its word.
    ++m_Send;
    if (m_Sink)
        m_Sink->Resend(k + 1, pages, m_Send, byte);
}

void UpdateEngine::OnPageAccepted(int k, int pages)
{
    m_Result.m_PagesAccepted = k + 1;
    m_Send = 1;
    if (m_Sink)
        m_Sink->PageAccepted(k + 1, pages);
}

} // namespace qd
