#include "cli/update_run.h"

#include "cli/console_text.h"
#include "cli/exit_codes.h"
#include "cli/firmware_source.h"
#include "cli/guarded_link.h"
#include "cli/port_choice.h"
#include "cli/progress_view.h"
#include "cli/station.h"
#include "cli/terminal.h"
#include "cli/cli_texts.h"
#include "core/clock.h"
#include "core/firmware_description.h"
#include "core/texts.h"
#include "firmware/loader_session.h"
#include "firmware/page_image.h"
#include "firmware/protocol.h"
#include "firmware/update_outcome.h"
#include "engine/update_engine.h"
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
    void Note(const std::string& text) override { m_View.Message(text); }
    void WaitingForLoader() override { m_View.Message(text::RESET_PROMPT); }
    void StillWaiting(uint32_t elapsedMs) override { m_View.Waiting(elapsedMs); }
    void LoaderAnswered() override { m_View.Finish(); }
    void Identified(const std::string& version) override { m_View.OnVersion(version); }
    void Page(int page, int pages, int send) override { m_View.OnPage(page - 1, pages, send); }
    void PageAccepted(int page, int pages) override { m_View.OnPageAccepted(page - 1, pages); }
    void Result(const UnitResult& result) override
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

// The guarded link as the engine sees its ways out.
class GuardOf : public LinkGuard {
public:
    explicit GuardOf(GuardedLink& link) : m_Link(link) {}
    bool Interrupted() const override { return m_Link.Interrupted(); }
    bool Lost() const override { return m_Link.Lost(); }
    bool StopIfInterrupted() override { return m_Link.StopIfInterrupted(); }
    void CheckInterruptsOnEveryCall(bool check) override { m_Link.CheckInterruptsOnEveryCall(check); }

private:
    GuardedLink& m_Link;
};

// Catalog calls from the runs of a station, which ask from threads of their own.
std::mutex g_CatalogMutex;

// The image's file name in the temporary folder: one per process, so
// scripts that update several units at once never meet in one.
std::string ImagePathIn(const std::string& tempFolder)
{
    return tempFolder + PageImageFileName(CurrentProcessId());
}

// A refused page image: beyond the box text, which file and why.
std::string ImageFailureMessage(PageImageStatus status, int systemError, const std::string& detail, size_t pages,
                                const FirmwareSource& firmware, const std::string& imagePath)
{
    const std::string box = TrimBoxPadding(OutcomeOf(status, pages).m_BoxText);
    const std::string why = systemError ? " (" + DescribeSystemError(systemError) + ")" : std::string();
    switch (status) {
    case PageImageStatus::Ok: return std::string();
    case PageImageStatus::CannotCreateImage:
        return imagePath.empty() ? box + "\n" + NO_PRIVATE_FOLDER : box + "\n" + ShownText(imagePath) + why;
    case PageImageStatus::WriteFailed: return box + "\n" + ImageWriteFailed(ShownText(imagePath), why);
    case PageImageStatus::CannotOpenHex: return box + "\n" + ShownText(firmware.m_HexPath) + why;
    case PageImageStatus::InvalidHex: return box + "\n" + ShownText(firmware.m_HexPath) + ", " + detail;
    case PageImageStatus::TooLarge: return ImageTooLargeForLoader(pages, PAGE_SIZE, MAX_SENDABLE_PAGES);
    case PageImageStatus::ImageGone:
        return box + "\n" + ShownText(imagePath) + " (" + (systemError ? DescribeSystemError(systemError) : std::string(IMAGE_CHANGED)) + ")";
    }
    return box;
}

// The line about other programs that have the port open (not exclusively: a
// terminal, socat), which take the unit's replies; empty for none.
std::string SharedPortNote(const PortTarget& target)
{
    const std::string device = target.m_Device.empty() ? target.m_Name : target.m_Device;
    const std::string line = SharedPortLine(device, OtherHolders(device));
    return line.empty() ? line : line + ".";
}

// qd-update's sentence for each end of a run.
struct CliWording {
    const CliOptions& m_Options;
    const RunEnvironment& m_Env;
    const FirmwareSource& m_Firmware;
    const PortTarget& m_Target;
    std::string m_ImagePath;

    void operator()(UnitResult& r) const
    {
        switch (r.m_End) {
        case RunEnd::Updated: r.m_Message = OutcomeOf(TransferOutcome::Success).m_StatusLine; return;
        case RunEnd::FirmwareUnavailable: return;
        case RunEnd::PortUnavailable: {
            std::vector<PortListing> ports;
            if (r.m_OpenError.kind == OpenError::Kind::NotFound) {
                std::lock_guard<std::mutex> lock(g_CatalogMutex);
                ports = ListPorts(*m_Env.m_Catalog);
            }
            r.m_Message = UnableToOpenSentence(m_Target) + "\n" + OpenFailureHint(r.m_OpenError, m_Target, ports);
            return;
        }
        case RunEnd::ImageFailed:
        case RunEnd::ImageGone:
            r.m_Message = ImageFailureMessage(r.m_Image, r.m_SystemError, r.m_Detail, static_cast<size_t>(r.m_Pages),
                                              m_Firmware, m_ImagePath);
            return;
        case RunEnd::WaitExpired:
            r.m_Message = WaitExpired(SecondsText(m_Options.m_WaitMs.value_or(0)), ShownText(m_Target.m_Name));
            if (const std::string shared = SharedPortNote(m_Target); !shared.empty())
                r.m_Message += "\n" + shared;
            return;
        case RunEnd::Interrupted:
            r.m_Message = INTERRUPTED;
            if (r.m_Step == RunStep::Settle)
                r.m_Message += INTERRUPTED_BEFORE_ANSWER;
            else if (r.m_Step == RunStep::Wait)
                r.m_Message += INTERRUPTED_WHILE_WAITING;
            else if (r.m_Step == RunStep::Pages || r.m_Step == RunStep::End)
                r.m_Message += InterruptedDuringPages(r.m_PagesAccepted, static_cast<size_t>(r.m_Pages));
            else
                r.m_Message += InterruptedBeforePages();
            return;
        case RunEnd::PortLost:
            r.m_Message = PortStoppedWorking(ShownText(m_Target.m_Name));
            // Every page went in, but the unit was not told to start its
            // firmware: it stays in its boot loader.
            if (r.m_Transfer == TransferOutcome::EndNotSent)
                r.m_Message += "\n" + TrimBoxPadding(OutcomeOf(r.m_Transfer).m_BoxText);
            else if (r.m_Step != RunStep::Wait)
                r.m_Message += TrimBoxPadding(text::CommonFailureText());
            return;
        case RunEnd::HexMissing: r.m_Message = HexFileMissingMessage(m_Firmware, r.m_SystemError); return;
        case RunEnd::TransferFailed:
            // An image the session refused before its first page: the unit's
            // firmware was not touched, whatever the dialog's box says.
            if (r.m_Transfer == TransferOutcome::ImageTooLarge || r.m_Transfer == TransferOutcome::EmptyImage)
                r.m_Message = ImageRefusedBeforeSending(OutcomeOf(r.m_Transfer).m_Sentence);
            else
                r.m_Message = TrimBoxPadding(OutcomeOf(r.m_Transfer).m_BoxText);
            return;
        }
    }
};

// A run that ended before any port was opened.
UnitResult NotStarted(RunEnd end, int code, const std::string& message)
{
    UnitResult r;
    r.m_End = end;
    r.m_ExitCode = code;
    r.m_Message = message;
    return r;
}

void ShowFirmware(const FirmwareSource& firmware, UnitReport& report)
{
    if (!firmware.m_DescriptionPath.empty())
        report.Note(text::FIRMWARE_VERSION_PREFIX + ShownText(firmware.m_Version));
    std::string line = text::FIRMWARE_FILE_PREFIX + ShownText(firmware.m_HexName);
    std::tm stamp{};
    if (FileModifiedLocalTime(firmware.m_HexPath, &stamp))
        line += FormatFileTimeStamp(stamp);
    report.Note(line);
}

// Passes every event on; once the port is open and the wait begins, first
// names the other programs that have the port open, if any.
class SharedPortWatch : public UnitReport {
public:
    SharedPortWatch(UnitReport& inner, const PortTarget& target) : m_Inner(inner), m_Target(target) {}
    void Note(const std::string& text) override { m_Inner.Note(text); }
    void WaitingForLoader() override
    {
        if (const std::string shared = SharedPortNote(m_Target); !shared.empty())
            m_Inner.Note(shared);
        m_Inner.WaitingForLoader();
    }
    void StillWaiting(uint32_t elapsedMs) override { m_Inner.StillWaiting(elapsedMs); }
    void LoaderAnswered() override { m_Inner.LoaderAnswered(); }
    void Identifying() override { m_Inner.Identifying(); }
    void Identified(const std::string& version) override { m_Inner.Identified(version); }
    void Page(int page, int pages, int send) override { m_Inner.Page(page, pages, send); }
    void Resend(int page, int pages, int send, uint8_t byte) override { m_Inner.Resend(page, pages, send, byte); }
    void PageAccepted(int page, int pages) override { m_Inner.PageAccepted(page, pages); }
    void Result(const UnitResult& result) override { m_Inner.Result(result); }

private:
    UnitReport& m_Inner;
    const PortTarget& m_Target;
};

// One unit through the engine: the port, its guarded link, the engine.
// `image` set: the station's prepared image; null: this run builds its own.
UnitResult RunUnit(const CliOptions& options, const RunEnvironment& env, const FirmwareSource& firmware,
                   const std::vector<uint8_t>* image, const PortTarget& target, SerialDeviceFactory* serial,
                   bool remember, UnitReport& report)
{
    CRS232 port(serial ? serial : env.m_Serial);
    std::function<bool()> vanished;
    if (env.m_DeviceVanished)
        vanished = [&env, &target] { return env.m_DeviceVanished(target.m_Device); };
    GuardedLink link(port, *env.m_Clock, env.m_Interrupted, vanished);
    GuardOf guard(link);

    EngineSetup setup;
    setup.m_Clock = env.m_Clock;
    // The device by its name, as the user gave it or the list named it.
    setup.m_Device = target.m_Device;
    setup.m_Interrupted = env.m_Interrupted;
    setup.m_StopWaiting = env.m_StopWaiting;
    setup.m_Settings = remember && options.m_Remember ? env.m_Settings : nullptr;
    setup.m_HexPath = firmware.m_HexPath;
    setup.m_ImagePath = image ? std::string() : ImagePathIn(env.m_TempFolder);
    setup.m_Wording = CliWording{options, env, firmware, target, setup.m_ImagePath};
    UpdateEngine engine(setup, port, link, &guard);
    if (image)
        engine.UsePreparedImage(image);
    SharedPortWatch watched(report, target);
    return engine.Run(target.m_Number, watched, options.m_WaitMs);
}

} // namespace

int RunUpdate(const CliOptions& options, const RunEnvironment& env)
{
    // Images left by runs that were killed go first.
    if (!env.m_TempFolder.empty())
        RemoveStalePageImages(env.m_TempFolder);
    const size_t ports = options.m_Ports.empty() ? 1 : options.m_Ports.size();
    if (ports > 1 || options.m_Repeat || options.m_Json)
        return RunStation(options, env);
    ConsoleReport report(env);

    const FirmwareSource firmware = ResolveFirmware(options.m_Firmware, env.m_ProgramFolder);
    UnitResult r;
    if (!firmware.m_Ok) {
        r = NotStarted(RunEnd::FirmwareUnavailable, firmware.m_ExitCode, firmware.m_Message);
    } else if (env.m_TempFolder.empty()) {
        r = NotStarted(RunEnd::FirmwareUnavailable, OutcomeOf(PageImageStatus::CannotCreateImage).m_ExitCode,
                       ImageFailureMessage(PageImageStatus::CannotCreateImage, 0, "", 0, firmware, ""));
    } else {
        const PortTarget target = ResolvePort(options.m_Port, *env.m_Catalog);
        if (!target.m_Error.empty()) {
            r = NotStarted(RunEnd::PortUnavailable, EXIT_PORT_UNAVAILABLE, target.m_Error);
        } else {
            ShowFirmware(firmware, report);
            return RunUnit(options, env, firmware, nullptr, target, nullptr, true, report).m_ExitCode;
        }
    }
    report.Result(r);
    return r.m_ExitCode;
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
        p.m_ExitCode = OutcomeOf(PageImageStatus::CannotCreateImage).m_ExitCode;
        p.m_Message = ImageFailureMessage(PageImageStatus::CannotCreateImage, 0, "", 0, p.m_Source, "");
        return p;
    }
    // Converted once for every unit: the file is not needed after that.
    const std::string imagePath = ImagePathIn(env.m_TempFolder);
    PageImageResult r = PreparePageImage(p.m_Source.m_HexPath, imagePath);
    DeletePageImageFile(imagePath);
    p.m_PageCount = r.m_PageCount;
    if (r.m_Status != PageImageStatus::Ok) {
        p.m_ExitCode = OutcomeOf(r.m_Status, r.m_PageCount).m_ExitCode;
        p.m_Message = ImageFailureMessage(r.m_Status, r.m_SystemError, r.m_Detail, r.m_PageCount, p.m_Source, imagePath);
        return p;
    }
    p.m_Image = std::move(r.m_Image);
    return p;
}

UnitResult RunPreparedUnit(const CliOptions& options, const RunEnvironment& env, const PreparedFirmware& firmware,
                           const PortTarget& target, SerialDeviceFactory* serial, bool remember, UnitReport& report)
{
    return RunUnit(options, env, firmware.m_Source, &firmware.m_Image, target, serial, remember, report);
}

} // namespace qd::cli
