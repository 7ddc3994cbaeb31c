#include "cli/update_run.h"

#include "cli/console_text.h"
#include "cli/exit_codes.h"
#include "cli/firmware_source.h"
#include "cli/guarded_link.h"
#include "cli/port_choice.h"
#include "cli/progress_view.h"
#include "cli/run_log_output.h"
#include "cli/run_trace.h"
#include "cli/station.h"
#include "cli/output_writer.h"
#include "cli/posted_report.h"
#include "cli/station_sinks.h"
#include "cli/verbose_output.h"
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
#include "serial/tracing_serial_device.h"
#include "core/sha256.h"

#include <algorithm>
#include <chrono>
#include <memory>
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

long long WallClockMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// One unit on the console, as qd-update has always shown it: the progress
// view on stderr, the success line on stdout. -q leaves out everything but
// errors and the result; -v adds the port's settings, the image, each pause
// and each resend. A sink of the output writer: it runs on the writer's
// thread, never on the run's.
class ConsoleSink : public StationSink {
public:
    ConsoleSink(const RunEnvironment& env, Verbosity verbosity, OutputFn write)
        : m_Env(env), m_Verbosity(verbosity), m_View(env.m_Err, env.m_Bar, env.m_Columns, *env.m_Clock), m_Write(write)
    {
        m_View.WriteThrough(std::move(write));
        if (env.m_StampLines)
            m_View.StampLines([&env] { return IsoTime(env.m_Now ? env.m_Now() : WallClockMs()) + " "; });
    }
    void Note(const EventStamp&, const std::string& text) override
    {
        if (!Quiet())
            m_View.Message(text);
    }
    void PortOpened(const EventStamp&, const DcbRecord& settings) override
    {
        if (Verbose())
            m_View.Message(PortSettingsLine(settings));
    }
    void ImageReady(const EventStamp&, size_t bytes, const std::string& sha256) override
    {
        if (Verbose())
            m_View.Message(ImageLine(bytes, sha256));
    }
    void Waiting(const EventStamp&) override
    {
        if (!Quiet())
            m_View.Message(text::RESET_PROMPT);
    }
    void StillWaiting(const EventStamp&, uint32_t elapsedMs) override
    {
        if (!Quiet())
            m_View.Waiting(elapsedMs);
    }
    void Identified(const EventStamp&, const std::string& version) override
    {
        if (!Quiet())
            m_View.OnVersion(version);
    }
    void Page(const EventStamp& at, int page, int pages, int send) override
    {
        if (!Quiet())
            m_View.OnPageAt(page - 1, pages, send, at.m_Tick);
    }
    void Resend(const EventStamp&, int page, int pages, int send, uint8_t byte) override
    {
        if (Verbose())
            m_View.Message(ResendLine(page, pages, send, byte));
    }
    void PageAccepted(const EventStamp& at, int page, int pages) override
    {
        if (!Quiet())
            m_View.OnPageAcceptedAt(page - 1, pages, at.m_Tick);
    }
    void Paused(const EventStamp&, uint32_t askedMs, uint32_t takenMs) override
    {
        if (Verbose())
            m_View.Message(PauseLine(askedMs, takenMs));
    }
    void Result(const EventStamp&, const UnitResult& result) override
    {
        if (!result.m_Ok) {
            m_View.Message(result.m_Message);
            return;
        }
        m_View.Finish();
        m_Write(m_Env.m_Out, result.m_Message + "\n");
    }
    void Dropped(const EventStamp&, long long count) override
    {
        m_View.Message("qd-update: output fell behind; " + std::to_string(count) + " progress lines were not shown");
    }

private:
    bool Quiet() const { return m_Verbosity == Verbosity::Quiet; }
    bool Verbose() const { return m_Verbosity == Verbosity::Verbose; }

    const RunEnvironment& m_Env;
    Verbosity m_Verbosity;
    ProgressView m_View;
    OutputFn m_Write;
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
                std::lock_guard<std::mutex> lock(CatalogMutex());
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
    void PortOpened(const DcbRecord& dcb) override { m_Inner.PortOpened(dcb); }
    void ImageReady(const std::vector<uint8_t>& image) override { m_Inner.ImageReady(image); }
    void Paused(uint32_t askedMs, uint32_t takenMs) override { m_Inner.Paused(askedMs, takenMs); }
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
    // With --trace, the port's bytes and the run's pauses are recorded on
    // their way through, under the port's name.
    Clock* clock = env.m_Clock;
    SerialDeviceFactory* factory = serial ? serial : env.m_Serial;
    std::unique_ptr<TracingSerialDeviceFactory> tracingFactory;
    std::unique_ptr<TracingClock> tracingClock;
    if (env.m_Trace) {
        const std::string channel = target.m_Name.empty() ? target.m_Device : target.m_Name;
        tracingFactory = std::make_unique<TracingSerialDeviceFactory>(
            factory ? *factory : PlatformSerialFactory(), env.m_Trace->Trace(), [channel](int) { return channel; });
        factory = tracingFactory.get();
        tracingClock = std::make_unique<TracingClock>(*clock, env.m_Trace->Trace(), channel);
        clock = tracingClock.get();
    }
    // With -v, the transfer's pauses are told as they end.
    std::unique_ptr<PauseWatchClock> pauseClock;
    if (options.m_Verbosity == Verbosity::Verbose) {
        pauseClock = std::make_unique<PauseWatchClock>(*clock);
        clock = pauseClock.get();
    }

    CRS232 port(factory);
    std::function<bool()> vanished;
    if (env.m_DeviceVanished)
        vanished = [&env, &target] { return env.m_DeviceVanished(target.m_Device); };
    GuardedLink link(port, *clock, env.m_Interrupted, vanished);
    GuardOf guard(link);

    EngineSetup setup;
    setup.m_Clock = clock;
    // The device by its name, as the user gave it or the list named it.
    setup.m_Device = target.m_Device;
    setup.m_Interrupted = env.m_Interrupted;
    setup.m_StopWaiting = env.m_StopWaiting;
    setup.m_Settings = remember && options.m_Remember ? env.m_Settings : nullptr;
    setup.m_HexPath = firmware.m_HexPath;
    setup.m_ImagePath = image ? std::string() : ImagePathIn(env.m_TempFolder);
    setup.m_ExitCode = [](const RunResult& r) { return ExitCodeOf(r); };
    setup.m_Wording = CliWording{options, env, firmware, target, setup.m_ImagePath};
    UpdateEngine engine(setup, port, link, &guard);
    if (image)
        engine.UsePreparedImage(image);
    SharedPortWatch watched(report, target);
    UnitReport& told = env.m_SharedPortNote ? static_cast<UnitReport&>(watched) : report;
    if (pauseClock) {
        PauseWatchReport paused(told, *pauseClock);
        return engine.Run(target.m_Number, paused, options.m_WaitMs);
    }
    return engine.Run(target.m_Number, told, options.m_WaitMs);
}

// One port without --json or --repeat: its outputs on the console, its log
// line and its trace.
int RunLoneUnit(const CliOptions& options, const RunEnvironment& env, UnitReport& console)
{
    const FirmwareSource firmware = ResolveFirmware(options.m_Firmware, env.m_ProgramFolder, env.m_CurrentFolder);
    PortTarget target;
    if (firmware.m_Ok && !env.m_TempFolder.empty())
        target = ResolvePort(options.m_Port, *env.m_Catalog);

    std::unique_ptr<LoggedReport> logged;
    if (!options.m_Log.empty()) {
        AdapterIdentity adapter;
        if (firmware.m_Ok && target.m_Error.empty() && !env.m_TempFolder.empty()) {
            std::lock_guard<std::mutex> lock(CatalogMutex());
            adapter = LookUpAdapter(*env.m_Catalog, target.m_Device, target.m_Number);
        }
        logged = std::make_unique<LoggedReport>(console, MakeRunLogContext(options.m_Log, firmware), options.m_Port,
                                                adapter, env.m_Err, &UnixMsNow);
    }
    UnitReport& report = logged ? static_cast<UnitReport&>(*logged) : console;

    UnitResult r;
    if (!firmware.m_Ok) {
        r = NotStarted(RunEnd::FirmwareUnavailable, firmware.m_ExitCode, firmware.m_Message);
    } else if (env.m_TempFolder.empty()) {
        r = NotStarted(RunEnd::FirmwareUnavailable, ExitCodeOf(PageImageStatus::CannotCreateImage),
                       ImageFailureMessage(PageImageStatus::CannotCreateImage, 0, "", 0, firmware, ""));
    } else if (!target.m_Error.empty()) {
        r = NotStarted(RunEnd::PortUnavailable, EXIT_PORT_UNAVAILABLE, target.m_Error);
    } else {
        if (options.m_Verbosity != Verbosity::Quiet)
            ShowFirmware(firmware, report);
        std::unique_ptr<RunTrace> trace;
        RunEnvironment traced = env;
        if (!options.m_Trace.empty()) {
            trace = std::make_unique<RunTrace>(options.m_Trace);
            traced.m_Trace = trace.get();
        }
        const int code = RunUnit(options, traced, firmware, nullptr, target, nullptr, true, report).m_ExitCode;
        if (trace) {
            if (const std::string warning = trace->Finish(); !warning.empty())
                report.Note("qd-update: " + warning);
        }
        return code;
    }
    report.Result(r);
    return r.m_ExitCode;
}

} // namespace

std::mutex& CatalogMutex()
{
    static std::mutex mutex;
    return mutex;
}

int RunUpdate(const CliOptions& options, const RunEnvironment& env)
{
    // Images left by runs that were killed go first.
    if (!env.m_TempFolder.empty())
        RemoveStalePageImages(env.m_TempFolder);
    const size_t ports = options.m_Ports.empty() ? 1 : options.m_Ports.size();
    if (ports > 1 || options.m_Repeat || options.m_Json)
        return RunStation(options, env);
    // The output has a thread of its own, as a station's has.
    OutputWriter::Options writerOptions;
    writerOptions.m_Out = env.m_Out;
    writerOptions.m_Err = env.m_Err;
    writerOptions.m_Clock = env.m_Clock;
    writerOptions.m_Now = env.m_Now;
    writerOptions.m_Interrupted = env.m_Interrupted;
    writerOptions.m_WatchReader = false;
    OutputWriter output(writerOptions);
    ConsoleSink console(env, options.m_Verbosity, output.Output());
    output.AddSink(&console);
    output.Start();
    PostedReport report(output, 0, 1, options.m_Verbosity == Verbosity::Verbose);
    const int code = RunLoneUnit(options, env, report);
    output.Finish(StationCounts{}, false);
    return code;
}

PreparedFirmware PrepareFirmware(const CliOptions& options, const RunEnvironment& env)
{
    PreparedFirmware p;
    p.m_Source = ResolveFirmware(options.m_Firmware, env.m_ProgramFolder, env.m_CurrentFolder);
    if (!p.m_Source.m_Ok) {
        p.m_ExitCode = p.m_Source.m_ExitCode;
        p.m_Message = p.m_Source.m_Message;
        return p;
    }
    if (env.m_TempFolder.empty()) {
        p.m_ExitCode = ExitCodeOf(PageImageStatus::CannotCreateImage);
        p.m_Message = ImageFailureMessage(PageImageStatus::CannotCreateImage, 0, "", 0, p.m_Source, "");
        return p;
    }
    // Converted once for every unit: the file is not needed after that.
    const std::string imagePath = ImagePathIn(env.m_TempFolder);
    PageImageResult r = PreparePageImage(p.m_Source.m_HexPath, imagePath);
    DeletePageImageFile(imagePath);
    p.m_PageCount = r.m_PageCount;
    if (r.m_Status != PageImageStatus::Ok) {
        p.m_ExitCode = ExitCodeOf(r.m_Status);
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
