#include "cli/update_run.h"

#include "cli/console_text.h"
#include "cli/exit_codes.h"
#include "cli/firmware_source.h"
#include "cli/guarded_link.h"
#include "cli/port_choice.h"
#include "cli/progress_view.h"
#include "cli/station.h"
#include "cli/terminal.h"
#include "core/cli_texts.h"
#include "core/clock.h"
#include "core/firmware_description.h"
#include "core/texts.h"
#include "firmware/loader_session.h"
#include "firmware/page_image.h"
#include "firmware/protocol.h"
#include "firmware/update_outcome.h"
#include "platform/file_io.h"
#include "platform/folders.h"
#include "platform/page_image_file.h"
#include "platform/settings_store.h"
#include "serial/crs232.h"
#include "serial/open_failure_hint.h"
#include "serial/port_catalog.h"

#include <algorithm>
#include <ctime>
#include <mutex>
#include <vector>

namespace qd::cli {

namespace {

// Pauses are cut into slices this long so that Ctrl-C is seen at once.
constexpr uint32_t PAUSE_SLICE_MS = 10;
// The wait for the boot loader sleeps this long at most between looks at Ctrl-C.
constexpr uint32_t WAIT_SLICE_MS = 100;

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

// One unit on the console, as qd-update has always shown it: the progress
// view on stderr, the success line on stdout.
class ConsoleReport : public UnitReport {
public:
    explicit ConsoleReport(const RunEnvironment& env) : m_Env(env), m_View(env.m_Err, env.m_Bar, env.m_Columns, *env.m_Clock) {}
    void Message(const std::string& text) override { m_View.Message(text); }
    void WaitingForLoader() override { m_View.Message(text::RESET_PROMPT); }
    void Waiting(uint32_t elapsedMs) override { m_View.Waiting(elapsedMs); }
    void LoaderAnswered() override { m_View.Finish(); }
    void OnVersion(const std::string& version) override { m_View.OnVersion(version); }
    void OnPage(int k, int pages) override { m_View.OnPage(k, pages); }
    void OnPageAccepted(int k, int pages) override { m_View.OnPageAccepted(k, pages); }
    void Finished(const UnitResult& result) override
    {
        if (!result.m_Ok) {
            m_View.Message(result.m_Message);
            return;
        }
        m_View.Finish();
        std::fputs((result.m_Message + "\n").c_str(), m_Env.m_Out);
        std::fflush(m_Env.m_Out);
    }

private:
    const RunEnvironment& m_Env;
    ProgressView m_View;
};

// Passes the progress on, keeps where the pages stand, and stops the link
// before a page when Ctrl-C came.
class StopBeforePages : public LoaderObserver {
public:
    StopBeforePages(UnitReport& report, GuardedLink& link, UnitResult& result)
        : m_Report(report), m_Link(link), m_Result(result)
    {
    }
    void OnVersion(const std::string& version) override
    {
        m_Result.m_Version = version;
        m_Report.OnVersion(version);
    }
    void OnPage(int k, int pages) override
    {
        m_Result.m_Page = k + 1;
        if (!m_Link.StopIfInterrupted())
            m_Report.OnPage(k, pages);
    }
    void OnPageAccepted(int k, int pages) override
    {
        m_Result.m_PagesAccepted = k + 1;
        m_Report.OnPageAccepted(k, pages);
    }

private:
    UnitReport& m_Report;
    GuardedLink& m_Link;
    UnitResult& m_Result;
};

// Catalog calls from the runs of a station, which ask from threads of their own.
std::mutex g_CatalogMutex;
// The check that the HEX file is still there, from the runs of a station.
std::mutex g_HexCheckMutex;

struct ImageCheck {
    int m_Code = EXIT_OK;
    std::string m_Message;
    size_t m_PageCount = 0;
    std::vector<uint8_t> m_Image; // the bytes to send
};

// The image's file name in the temporary folder: one per process, as the
// dialog's, so scripts that update several units at once never meet in one.
std::string ImagePathIn(const std::string& tempFolder)
{
    return tempFolder + PageImageFileName(ProcessId());
}

// Prepares the page image as the dialog does; a refusal says, beyond the
// dialog's box text, which file and why.
ImageCheck BuildAndCheckImage(const FirmwareSource& firmware, const std::string& imagePath)
{
    PageImageResult r = PreparePageImage(firmware.m_HexPath, imagePath);
    const OutcomeRow row = OutcomeOf(r.m_Status, r.m_PageCount);
    const std::string box = TrimBoxPadding(row.m_BoxText);
    auto why = [&r]() { return r.m_SystemError ? " (" + DescribeSystemError(r.m_SystemError) + ")" : std::string(); };
    ImageCheck c;
    c.m_Code = row.m_ExitCode;
    c.m_PageCount = r.m_PageCount;
    switch (r.m_Status) {
    case PageImageStatus::Ok: c.m_Image = std::move(r.m_Image); break;
    case PageImageStatus::CannotCreateImage: c.m_Message = box + "\n" + imagePath + why(); break;
    case PageImageStatus::WriteFailed: c.m_Message = box + "\n" + ImageWriteFailed(imagePath, why()); break;
    case PageImageStatus::CannotOpenHex: c.m_Message = box + "\n" + ShownText(firmware.m_HexPath) + why(); break;
    case PageImageStatus::InvalidHex: c.m_Message = box + "\n" + ShownText(firmware.m_HexPath) + ", " + r.m_Detail; break;
    case PageImageStatus::TooLarge:
        c.m_Message = ImageTooLargeForLoader(r.m_PageCount, PAGE_SIZE, MAX_SENDABLE_PAGES);
        break;
    case PageImageStatus::ImageGone: c.m_Message = box + "\n" + imagePath; break;
    }
    return c;
}

// The temporary folder cannot be had at all.
int NoPrivateFolderCode() { return OutcomeOf(PageImageStatus::CannotCreateImage).m_ExitCode; }
std::string NoPrivateFolderMessage()
{
    return TrimBoxPadding(OutcomeOf(PageImageStatus::CannotCreateImage).m_BoxText) + "\n" + NO_PRIVATE_FOLDER;
}

class UpdateRun {
public:
    UpdateRun(const CliOptions& options, const RunEnvironment& env, UnitReport& report,
              SerialDeviceFactory* serial = nullptr)
        : m_Options(options), m_Env(env), m_Clock(*env.m_Clock), m_Port(serial ? serial : env.m_Serial),
          m_Report(report)
    {
    }

    ~UpdateRun() { EndRun(); }

    // The single run: firmware, port, then the unit.
    int Execute();
    // The unit's part with the firmware already prepared.
    int ExecutePrepared(const PreparedFirmware& firmware, const PortTarget& target, bool remember);
    const UnitResult& Result() const { return m_Result; }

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
        return Finish(false, code, message);
    }

    int Finish(bool ok, int code, const std::string& message)
    {
        m_Result.m_Ok = ok;
        m_Result.m_ExitCode = code;
        m_Result.m_Message = message;
        m_Result.m_Pages = static_cast<int>(m_PageCount);
        if (m_Opened)
            m_Result.m_ElapsedMs = m_Clock.TickCount() - m_StartTick;
        m_Report.Finished(m_Result);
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
    int RunUnit();
    int BuildImage();
    int WaitForLoader(GuardedLink& link);
    int Transfer(GuardedLink& link);
    int ReportTransferFailure(const TransferResult& result, const GuardedLink& link);
    int ReportInterrupted(const std::string& when);
    int ReportPortLost(bool duringTransfer);
    void RememberPort();
    // The line about other programs that have the port open; empty for none.
    std::string SharedPortNote() const;

    const CliOptions& m_Options;
    const RunEnvironment& m_Env;
    Clock& m_Clock;
    CRS232 m_Port;
    UnitReport& m_Report;
    FirmwareSource m_Firmware;
    PortTarget m_Target;
    std::string m_ImagePath;
    std::vector<uint8_t> m_OwnImage; // the single run's image as built
    size_t m_PageCount = 0;
    const std::vector<uint8_t>* m_PreparedImage = nullptr; // set: no image file of this run's own
    bool m_Remember = true;
    bool m_Opened = false;
    uint32_t m_StartTick = 0;
    UnitResult m_Result;
};

void UpdateRun::ShowFirmware()
{
    if (!m_Firmware.m_DescriptionPath.empty())
        m_Report.Message(text::FIRMWARE_VERSION_PREFIX + ShownText(m_Firmware.m_Version));
    std::string line = text::FIRMWARE_FILE_PREFIX + ShownText(m_Firmware.m_HexName);
    std::tm stamp{};
    if (FileModifiedLocalTime(m_Firmware.m_HexPath, &stamp))
        line += FormatFileTimeStamp(stamp);
    m_Report.Message(line);
}

int UpdateRun::Execute()
{
    m_Firmware = ResolveFirmware(m_Options.m_Firmware, m_Env.m_ProgramFolder);
    if (!m_Firmware.m_Ok)
        return Fail(m_Firmware.m_ExitCode, m_Firmware.m_Message);
    if (m_Env.m_TempFolder.empty())
        return Fail(NoPrivateFolderCode(), NoPrivateFolderMessage());

    m_Target = ResolvePort(m_Options.m_Port, *m_Env.m_Catalog);
    if (!m_Target.m_Error.empty())
        return Fail(EXIT_PORT_UNAVAILABLE, m_Target.m_Error);

    ShowFirmware();
    return RunUnit();
}

int UpdateRun::ExecutePrepared(const PreparedFirmware& firmware, const PortTarget& target, bool remember)
{
    m_Firmware = firmware.m_Source;
    m_PreparedImage = &firmware.m_Image;
    m_PageCount = firmware.m_PageCount;
    m_Target = target;
    m_Remember = remember;
    return RunUnit();
}

int UpdateRun::RunUnit()
{
    // The connect step, in the dialog's order: open, let the port settle,
    // build the page image, then poll.
    if (!m_Port.Open(m_Target.m_Number, proto::LINE_BAUD, proto::LINE_PARITY, proto::LINE_DATA_BITS,
                     proto::LINE_STOP_BITS)) {
        const OpenError error = m_Port.LastOpenError();
        std::vector<PortListing> ports;
        if (error.kind == OpenError::Kind::NotFound) {
            std::lock_guard<std::mutex> lock(g_CatalogMutex);
            ports = ListPorts(*m_Env.m_Catalog);
        }
        return Fail(EXIT_PORT_UNAVAILABLE,
                    UnableToOpenSentence(m_Target) + "\n" + OpenFailureHint(error, m_Target, ports));
    }
    m_Opened = true;
    // Another program with the port open (not exclusively: a terminal,
    // socat) takes the unit's replies; say so now and again at a time-out.
    if (const std::string shared = SharedPortNote(); !shared.empty())
        m_Report.Message(shared);
    m_StartTick = m_Clock.TickCount();
    if (!Pause(proto::PORT_SETTLE_MS))
        return ReportInterrupted(INTERRUPTED_BEFORE_ANSWER);

    if (!m_PreparedImage) {
        if (const int code = BuildImage(); code != EXIT_OK)
            return code;
    }

    std::function<bool()> vanished;
    if (m_Env.m_DeviceVanished)
        vanished = [this] { return m_Env.m_DeviceVanished(m_Target.m_Device); };
    GuardedLink link(m_Port, m_Clock, m_Env.m_Interrupted, vanished);
    if (const int code = WaitForLoader(link); code != EXIT_OK)
        return code;
    return Transfer(link);
}

std::string UpdateRun::SharedPortNote() const
{
    const std::string device = m_Target.m_Device.empty() ? m_Target.m_Name : m_Target.m_Device;
    const std::string line = SharedPortLine(device, OtherHolders(device));
    return line.empty() ? line : line + ".";
}

int UpdateRun::BuildImage()
{
    m_ImagePath = ImagePathIn(m_Env.m_TempFolder);
    ImageCheck c = BuildAndCheckImage(m_Firmware, m_ImagePath);
    m_PageCount = c.m_PageCount;
    if (c.m_Code != EXIT_OK)
        return Fail(c.m_Code, c.m_Message);
    m_OwnImage = std::move(c.m_Image);
    return EXIT_OK;
}

int UpdateRun::WaitForLoader(GuardedLink& link)
{
    m_Report.WaitingForLoader();
    const uint32_t start = m_Clock.TickCount();
    uint32_t nextTick = start + proto::POLL_INTERVAL_MS;
    for (;;) {
        const uint32_t now = m_Clock.TickCount();
        if (InterruptRequested())
            return ReportInterrupted(INTERRUPTED_WHILE_WAITING);
        if (m_Options.m_WaitMs && now - start >= *m_Options.m_WaitMs) {
            const std::string shared = SharedPortNote();
            return Fail(EXIT_WAIT_EXPIRED, WaitExpired(SecondsText(*m_Options.m_WaitMs), m_Target.m_Name) +
                                               (shared.empty() ? "" : "\n" + shared));
        }
        // Ticks keep their 500 ms rhythm however long one took.
        if (static_cast<int32_t>(now - nextTick) >= 0) {
            const bool ready = ReadyPollTick(link);
            if (link.Lost())
                return ReportPortLost(false);
            if (ready) {
                m_Report.LoaderAnswered();
                return EXIT_OK;
            }
            nextTick += proto::POLL_INTERVAL_MS;
            if (static_cast<int32_t>(now - nextTick) >= 0)
                nextTick = now + proto::POLL_INTERVAL_MS;
            continue;
        }
        m_Report.Waiting(now - start);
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
        // The units of a station look at the one HEX file at about the same
        // time; on Windows the look opens it without sharing, so one at a time.
        std::lock_guard<std::mutex> lock(g_HexCheckMutex);
        FileReader hex;
        if (!hex.Open(m_Firmware.m_HexPath))
            return Fail(EXIT_HEX_MISSING, HexFileMissingMessage(m_Firmware, hex.LastError()));
    }

    StopBeforePages observer(m_Report, link, m_Result);
    LoaderSession session(link, m_Clock, &observer);
    const TransferResult identified = session.Identify();
    if (!identified.Ok())
        return ReportTransferFailure(identified, link);

    // The image file lives as long as the run, as the dialog's; what goes to
    // the unit is the converted image itself, never what the file holds now.
    if (!m_PreparedImage) {
        int error = 0;
        if (const PageImageStatus s = CheckPageImageFile(m_ImagePath, m_OwnImage, &error); s != PageImageStatus::Ok) {
            const OutcomeRow row = OutcomeOf(s);
            return Fail(row.m_ExitCode, TrimBoxPadding(row.m_BoxText) + "\n" + m_ImagePath + " (" +
                                            (error ? DescribeSystemError(error) : std::string(IMAGE_CHANGED)) + ")");
        }
    }
    const std::vector<uint8_t>& image = m_PreparedImage ? *m_PreparedImage : m_OwnImage;

    // Ctrl-C from here on stops the run before the next page.
    link.CheckInterruptsOnEveryCall(false);
    const TransferResult sent = session.SendPages(image);
    if (!sent.Ok())
        return ReportTransferFailure(sent, link);

    // The dialog stores the port while it is still open, then ends the run.
    RememberPort();
    EndRun();
    const OutcomeRow done = OutcomeOf(TransferOutcome::Success);
    return Finish(true, done.m_ExitCode, done.m_StatusLine);
}

void UpdateRun::RememberPort()
{
    const int number = m_Port.GetPortNumber();
    if (!m_Remember || !m_Options.m_Remember || !m_Env.m_Settings || number < 1 || number > MAX_PORT_NUMBER)
        return;
    if (!m_Env.m_Settings->WriteInt("Settings", "ComPort", number))
        m_Report.Message(PORT_NOT_REMEMBERED);
}

int UpdateRun::ReportTransferFailure(const TransferResult& result, const GuardedLink& link)
{
    if (link.Lost())
        return ReportPortLost(true);
    if (link.Interrupted()) {
        if (result.phase == TransferPhase::Pages)
            return ReportInterrupted(InterruptedDuringPages(result.pagesAccepted, m_PageCount));
        return ReportInterrupted(InterruptedBeforePages());
    }
    const OutcomeRow row = OutcomeOf(result.outcome);
    return Fail(row.m_ExitCode, TrimBoxPadding(row.m_BoxText));
}

int UpdateRun::ReportInterrupted(const std::string& when)
{
    return Fail(EXIT_INTERRUPTED, INTERRUPTED + when);
}

int UpdateRun::ReportPortLost(bool duringTransfer)
{
    std::string m = PortStoppedWorking(m_Target.m_Name);
    if (duringTransfer)
        m += TrimBoxPadding(text::CommonFailureText());
    return Fail(EXIT_PORT_LOST, m);
}

} // namespace

int RunUpdate(const CliOptions& options, const RunEnvironment& env)
{
    // As the dialog does: images left by runs that were killed go first.
    if (!env.m_TempFolder.empty())
        RemoveStalePageImages(env.m_TempFolder);
    const size_t ports = options.m_Ports.empty() ? 1 : options.m_Ports.size();
    if (ports > 1 || options.m_Repeat || options.m_Json)
        return RunStation(options, env);
    ConsoleReport report(env);
    UpdateRun run(options, env, report);
    return run.Execute();
}

PreparedFirmware PrepareFirmware(const CliOptions& options, const RunEnvironment& env)
{
    PreparedFirmware p;
    p.m_Source = ResolveFirmware(options.m_Firmware, env.m_ProgramFolder);
    if (!p.m_Source.m_Ok) {
        p.m_ExitCode = p.m_Source.m_ExitCode;
        p.m_Message = p.m_Source.m_Message;
        return p;
    }
    if (env.m_TempFolder.empty()) {
        p.m_ExitCode = NoPrivateFolderCode();
        p.m_Message = NoPrivateFolderMessage();
        return p;
    }
    // Converted once for every unit: the file is not needed after that.
    const std::string imagePath = ImagePathIn(env.m_TempFolder);
    ImageCheck c = BuildAndCheckImage(p.m_Source, imagePath);
    DeletePageImageFile(imagePath);
    p.m_PageCount = c.m_PageCount;
    if (c.m_Code != EXIT_OK) {
        p.m_ExitCode = c.m_Code;
        p.m_Message = c.m_Message;
        return p;
    }
    p.m_Image = std::move(c.m_Image);
    return p;
}

UnitResult RunPreparedUnit(const CliOptions& options, const RunEnvironment& env, const PreparedFirmware& firmware,
                           const PortTarget& target, SerialDeviceFactory* serial, bool remember, UnitReport& report)
{
    UpdateRun run(options, env, report, serial);
    run.ExecutePrepared(firmware, target, remember);
    return run.Result();
}

} // namespace qd::cli
