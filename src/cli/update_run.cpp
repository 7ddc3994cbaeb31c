#include "cli/update_run.h"

#include "cli/console_text.h"
#include "cli/exit_codes.h"
#include "cli/firmware_source.h"
#include "cli/guarded_link.h"
#include "cli/port_choice.h"
#include "cli/progress_view.h"
#include "cli/terminal.h"
#include "core/clock.h"
#include "core/firmware_description.h"
#include "core/texts.h"
#include "firmware/loader_session.h"
#include "firmware/page_image.h"
#include "firmware/protocol.h"
#include "platform/file_io.h"
#include "platform/folders.h"
#include "platform/page_image_file.h"
#include "platform/settings_store.h"
#include "serial/crs232.h"
#include "serial/port_catalog.h"

#include <algorithm>
#include <ctime>
#include <vector>

namespace qd::cli {

namespace {

// The dialog lets the port settle this long after opening it.
constexpr uint32_t PORT_SETTLE_MS = 200;
// Pauses are cut into slices this long so that Ctrl-C is seen at once.
constexpr uint32_t PAUSE_SLICE_MS = 10;
// The wait for the boot loader sleeps this long at most between looks at Ctrl-C.
constexpr uint32_t WAIT_SLICE_MS = 100;

int ExitCodeOf(TransferOutcome outcome)
{
    switch (outcome) {
    case TransferOutcome::Success: return EXIT_OK;
    case TransferOutcome::NoResponse: return EXIT_NO_RESPONSE;
    case TransferOutcome::InvalidVersionResponse: return EXIT_INVALID_VERSION;
    case TransferOutcome::NoReadyResponse: return EXIT_NO_READY;
    case TransferOutcome::InvalidReadyResponse: return EXIT_INVALID_READY;
    case TransferOutcome::ImageTooLarge: return EXIT_IMAGE_TOO_LARGE;
    case TransferOutcome::EmptyImage: return EXIT_IMAGE_FILE;
    }
    return EXIT_INVALID_READY;
}

// "2 s", "0.25 s"
std::string SecondsText(uint32_t ms)
{
    std::string t = std::to_string(ms / 1000);
    if (ms % 1000) {
        char frac[8];
        std::snprintf(frac, sizeof frac, ".%03u", static_cast<unsigned>(ms % 1000));
        std::string f = frac;
        while (f.back() == '0')
            f.pop_back();
        t += f;
    }
    return t + " s";
}

// Passes the progress on and stops the link before a page when Ctrl-C came.
class StopBeforePages : public LoaderObserver {
public:
    StopBeforePages(LoaderObserver& view, GuardedLink& link) : m_View(view), m_Link(link) {}
    void OnVersion(const std::string& version) override { m_View.OnVersion(version); }
    void OnPage(int k, int pages) override
    {
        if (!m_Link.StopIfInterrupted())
            m_View.OnPage(k, pages);
    }
    void OnPageAccepted(int k, int pages) override { m_View.OnPageAccepted(k, pages); }

private:
    LoaderObserver& m_View;
    GuardedLink& m_Link;
};

class UpdateRun {
public:
    UpdateRun(const CliOptions& options, const RunEnvironment& env)
        : m_Options(options), m_Env(env), m_Clock(*env.m_Clock), m_Port(env.m_Serial),
          m_View(env.m_Err, env.m_Bar, env.m_Columns, *env.m_Clock)
    {
    }

    ~UpdateRun() { EndRun(); }

    int Execute();

private:
    // Closing drops DTR and RTS; the page image goes with every end.
    void EndRun()
    {
        m_Port.Close();
        if (!m_ImagePath.empty())
            DeletePageImageFile(m_ImagePath);
    }

    int Fail(int code, const std::string& message)
    {
        EndRun();
        m_View.Message(message);
        return code;
    }

    bool InterruptRequested() const { return m_Env.m_Interrupted && m_Env.m_Interrupted(); }

    // A pause of at least ms on the tick count; false when Ctrl-C came.
    bool Pause(uint32_t ms)
    {
        const uint32_t start = m_Clock.TickCount();
        for (;;) {
            if (InterruptRequested())
                return false;
            const uint32_t elapsed = m_Clock.TickCount() - start;
            if (elapsed >= ms)
                return true;
            m_Clock.Sleep(std::min(ms - elapsed, PAUSE_SLICE_MS));
        }
    }

    void ShowFirmware();
    int BuildImage();
    int WaitForLoader(GuardedLink& link);
    int Transfer(GuardedLink& link);
    int ReportTransferFailure(const TransferResult& result, const GuardedLink& link);
    int ReportInterrupted(const std::string& when);
    int ReportPortLost(bool duringTransfer);
    void RememberPort();

    const CliOptions& m_Options;
    const RunEnvironment& m_Env;
    Clock& m_Clock;
    CRS232 m_Port;
    ProgressView m_View;
    FirmwareSource m_Firmware;
    PortTarget m_Target;
    std::string m_ImagePath;
    size_t m_PageCount = 0;
};

void UpdateRun::ShowFirmware()
{
    if (!m_Firmware.m_DescriptionPath.empty())
        m_View.Message(text::FIRMWARE_VERSION_PREFIX + m_Firmware.m_Version);
    std::string line = text::FIRMWARE_FILE_PREFIX + m_Firmware.m_HexName;
    std::tm stamp{};
    if (FileModifiedLocalTime(m_Firmware.m_HexPath, &stamp))
        line += FormatFileTimeStamp(stamp);
    m_View.Message(line);
}

int UpdateRun::Execute()
{
    m_Firmware = ResolveFirmware(m_Options.m_Firmware, m_Env.m_ProgramFolder);
    if (!m_Firmware.m_Ok)
        return Fail(m_Firmware.m_ExitCode, m_Firmware.m_Message);
    if (m_Env.m_TempFolder.empty())
        return Fail(EXIT_IMAGE_FILE, TrimBoxPadding(text::CANNOT_CREATE_IMAGE) +
                                         "\nNo private folder for it could be made (set TMPDIR to a folder of yours).");

    m_Target = ResolvePort(m_Options.m_Port, *m_Env.m_Catalog);
    if (!m_Target.m_Error.empty())
        return Fail(EXIT_PORT_UNAVAILABLE, m_Target.m_Error);

    ShowFirmware();

    // The connect step, in the dialog's order: open, let the port settle,
    // build the page image, then poll.
    if (!m_Port.Open(m_Target.m_Number, proto::LINE_BAUD, proto::LINE_PARITY, proto::LINE_DATA_BITS,
                     proto::LINE_STOP_BITS)) {
        const OpenError error = m_Port.LastOpenError();
        const std::vector<PortListing> ports =
            error.kind == OpenError::Kind::NotFound ? ListPorts(*m_Env.m_Catalog) : std::vector<PortListing>();
        return Fail(EXIT_PORT_UNAVAILABLE,
                    UnableToOpenSentence(m_Target) + "\n" + OpenFailureHint(error, m_Target, ports));
    }
    if (!Pause(PORT_SETTLE_MS))
        return ReportInterrupted("before the boot loader answered; nothing was sent to the unit.");

    if (const int code = BuildImage(); code != EXIT_OK)
        return code;

    std::function<bool()> vanished;
    if (m_Env.m_DeviceVanished)
        vanished = [this] { return m_Env.m_DeviceVanished(m_Target.m_Device); };
    GuardedLink link(m_Port, m_Clock, m_Env.m_Interrupted, vanished);
    if (const int code = WaitForLoader(link); code != EXIT_OK)
        return code;
    return Transfer(link);
}

int UpdateRun::BuildImage()
{
    // Scripts update several units at once: each run keeps its own image.
    m_ImagePath = m_Env.m_TempFolder + "Hex-" + std::to_string(ProcessId()) + ".tmp";
    const PageImageResult r = BuildPageImageFile(m_Firmware.m_HexPath, m_ImagePath);
    auto why = [&r]() { return r.m_SystemError ? " (" + DescribeSystemError(r.m_SystemError) + ")" : std::string(); };
    switch (r.m_Status) {
    case PageImageStatus::Ok:
        break;
    case PageImageStatus::CannotCreateImage:
        return Fail(EXIT_IMAGE_FILE, TrimBoxPadding(text::CANNOT_CREATE_IMAGE) + "\n" + m_ImagePath + why());
    case PageImageStatus::WriteFailed:
        return Fail(EXIT_IMAGE_FILE, TrimBoxPadding(text::CANNOT_CREATE_IMAGE) + "\nWriting " + m_ImagePath +
                                         " failed" + why() + "; it was removed.");
    case PageImageStatus::CannotOpenHex:
        return Fail(EXIT_HEX_MISSING, TrimBoxPadding(text::CANNOT_OPEN_HEX) + "\n" + m_Firmware.m_HexPath + why());
    case PageImageStatus::InvalidHex:
        return Fail(EXIT_HEX_INVALID, TrimBoxPadding(text::INVALID_HEX) + "\n" + m_Firmware.m_HexPath + ", " +
                                          r.m_Detail);
    }
    m_PageCount = r.m_PageCount;
    if (m_PageCount > MAX_SENDABLE_PAGES)
        return Fail(EXIT_IMAGE_TOO_LARGE,
                    "The firmware is too large for the boot loader: its page image has " +
                        std::to_string(m_PageCount) + " pages of " + std::to_string(PAGE_SIZE) + " bytes, and at most " +
                        std::to_string(MAX_SENDABLE_PAGES) +
                        " can be sent (the HEX file holds data at 0xFF00 or above). Nothing was sent.");
    return EXIT_OK;
}

int UpdateRun::WaitForLoader(GuardedLink& link)
{
    m_View.Message(text::RESET_PROMPT);
    const uint32_t start = m_Clock.TickCount();
    uint32_t nextTick = start + proto::POLL_INTERVAL_MS;
    for (;;) {
        const uint32_t now = m_Clock.TickCount();
        if (InterruptRequested())
            return ReportInterrupted("while waiting for the boot loader; no firmware was sent to the unit.");
        if (m_Options.m_WaitMs && now - start >= *m_Options.m_WaitMs) {
            return Fail(EXIT_WAIT_EXPIRED,
                        "The boot loader of the " + std::string(text::DEVICE_NAME) +
                            " did not answer within " + SecondsText(*m_Options.m_WaitMs) +
                            " (--wait). Was the Reset button pressed, and is the unit on " + m_Target.m_Name +
                            "? Nothing was sent.");
        }
        // Ticks keep their 500 ms rhythm however long one took.
        if (static_cast<int32_t>(now - nextTick) >= 0) {
            const bool ready = ReadyPollTick(link);
            if (link.Lost())
                return ReportPortLost(false);
            if (ready) {
                m_View.Finish();
                return EXIT_OK;
            }
            nextTick += proto::POLL_INTERVAL_MS;
            if (static_cast<int32_t>(now - nextTick) >= 0)
                nextTick = now + proto::POLL_INTERVAL_MS;
            continue;
        }
        m_View.Waiting(now - start);
        // Asleep until the next tick; a signal (Ctrl-C on POSIX) ends the
        // sleep early, and the slice bounds how late Ctrl-C is seen elsewhere.
        uint32_t sleepMs = std::min<uint32_t>(nextTick - now, WAIT_SLICE_MS);
        if (m_Options.m_WaitMs)
            sleepMs = std::min<uint32_t>(sleepMs, *m_Options.m_WaitMs - (now - start));
        m_Clock.SleepUntil(now + sleepMs);
    }
}

int UpdateRun::Transfer(GuardedLink& link)
{
    // As the dialog does: the HEX file must still be there when the transfer
    // starts; a unit is not updated from a file that has gone.
    {
        FileReader hex;
        if (!hex.Open(m_Firmware.m_HexPath))
            return Fail(EXIT_HEX_MISSING, HexFileMissingMessage(m_Firmware, hex.LastError()));
    }

    StopBeforePages observer(m_View, link);
    LoaderSession session(link, m_Clock, &observer);
    const TransferResult identified = session.Identify();
    if (!identified.Ok())
        return ReportTransferFailure(identified, link);

    std::vector<uint8_t> image;
    int error = 0;
    if (!ReadWholeFile(m_ImagePath, &image, &error))
        return Fail(EXIT_IMAGE_FILE, TrimBoxPadding(text::CANNOT_OPEN_IMAGE) + "\n" + m_ImagePath + " (" +
                                         DescribeSystemError(error) + ")");

    // Ctrl-C from here on stops the run before the next page.
    link.CheckInterruptsOnEveryCall(false);
    const TransferResult sent = session.SendPages(image);
    if (!sent.Ok())
        return ReportTransferFailure(sent, link);

    // The dialog stores the port while it is still open, then ends the run.
    RememberPort();
    EndRun();
    m_View.Finish();
    std::fputs((text::SuccessStatusLine() + "\n").c_str(), m_Env.m_Out);
    std::fflush(m_Env.m_Out);
    return EXIT_OK;
}

void UpdateRun::RememberPort()
{
    const int number = m_Port.GetPortNumber();
    if (!m_Options.m_Remember || !m_Env.m_Settings || number < 1 || number > MAX_PORT_NUMBER)
        return;
    if (!m_Env.m_Settings->WriteInt("Settings", "ComPort", number))
        m_View.Message("Note: the port could not be remembered for the next start (the settings file cannot be "
                       "written).");
}

int UpdateRun::ReportTransferFailure(const TransferResult& result, const GuardedLink& link)
{
    if (link.Lost())
        return ReportPortLost(true);
    if (link.Interrupted()) {
        if (result.phase == TransferPhase::Pages)
            return ReportInterrupted("after " + std::to_string(result.pagesAccepted) + " of " +
                                     std::to_string(m_PageCount) + " pages were accepted.\nThe " + text::DEVICE_NAME +
                                     " stays in its boot loader with incomplete firmware: run qd-update again and "
                                     "press its Reset button.");
        return ReportInterrupted("before any page was sent.\nThe " + std::string(text::DEVICE_NAME) +
                                 " stays in its boot loader until its Reset button is pressed.");
    }
    const char* sentence = FailureSentenceOf(result.outcome);
    if (!sentence)
        return Fail(ExitCodeOf(result.outcome), TrimBoxPadding(text::CANNOT_OPEN_IMAGE));
    return Fail(ExitCodeOf(result.outcome), TrimBoxPadding(text::FailureBoxText(sentence)));
}

int UpdateRun::ReportInterrupted(const std::string& when)
{
    return Fail(EXIT_INTERRUPTED, "Firmware update interrupted " + when);
}

int UpdateRun::ReportPortLost(bool duringTransfer)
{
    std::string m = "The serial port " + m_Target.m_Name +
                    " stopped working: the cable or USB adapter was unplugged, or the device was closed.";
    if (duringTransfer)
        m += TrimBoxPadding(text::CommonFailureText());
    return Fail(EXIT_PORT_LOST, m);
}

} // namespace

int RunUpdate(const CliOptions& options, const RunEnvironment& env)
{
    UpdateRun run(options, env);
    return run.Execute();
}

} // namespace qd::cli
