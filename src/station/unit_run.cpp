#include "station/unit_run.h"

#include "core/clock.h"
#include "core/texts.h"
#include "engine/update_engine.h"
#include "firmware/protocol.h"
#include "firmware/update_outcome.h"
#include "platform/file_io.h"
#include "platform/folders.h"
#include "platform/page_image_file.h"
#include "serial/crs232.h"
#include "serial/open_failure_hint.h"
#include "serial/port_catalog.h"
#include "serial/serial_ports.h"
#include "serial/tracing_serial_device.h"
#include "station/console_text.h"
#include "station/exit_codes.h"
#include "station/guarded_link.h"
#include "station/pause_watch.h"
#include "station/run_texts.h"
#include "station/run_trace.h"
#include "station/system_error.h"

#include <memory>

namespace qd {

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

// The line about other programs that have the port open (not exclusively: a
// terminal, socat), which take the unit's replies; empty for none.
std::string SharedPortNote(const PortTarget& target)
{
    const std::string device = target.m_Device.empty() ? target.m_Name : target.m_Device;
    const std::string line = SharedPortLine(device, OtherHolders(device));
    return line.empty() ? line : line + ".";
}

// The sentence for each end of a run.
struct RunWording {
    const UnitRunSettings& m_Settings;
    const UnitEnvironment& m_Env;
    const FirmwareSource& m_Firmware;
    const PortTarget& m_Target;
    std::string m_ImagePath;

    void operator()(RunResult& r) const
    {
        switch (r.m_End) {
        case RunEnd::Updated: r.m_Message = OutcomeOf(TransferOutcome::Success).m_StatusLine; return;
        case RunEnd::FirmwareUnavailable: return;
        case RunEnd::PortUnavailable: {
            // The ports there are, by their names, as --list-ports gives
            // them. A station's catalog is a LockedCatalog: the walk is one
            // caller's.
            std::vector<NamedPort> ports;
            if (r.m_OpenError.kind == OpenError::Kind::NotFound) {
                if (m_Env.m_Ports) {
                    ports = ListNamedPorts(*m_Env.m_Ports, *m_Env.m_Catalog);
                } else {
                    SystemSerialPorts present(ListSystemPorts, *m_Env.m_Catalog, PlatformSerialFactory(),
                                              CatalogValueNamesAreDevices());
                    ports = ListNamedPorts(present, *m_Env.m_Catalog);
                }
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
            r.m_Message = WaitExpired(SecondsText(m_Settings.m_WaitMs.value_or(0)), ShownText(m_Target.m_Name));
            if (const std::string shared = SharedPortNote(m_Target); !shared.empty())
                r.m_Message += "\n" + shared;
            return;
        case RunEnd::Interrupted:
            r.m_Message = INTERRUPTED;
            if (r.m_Step == RunStep::Open || r.m_Step == RunStep::Settle)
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
            if (r.m_Transfer == TransferOutcome::EndNotSent || r.m_Transfer == TransferOutcome::EndNotConfirmed)
                r.m_Message += "\n" + TrimBoxPadding(OutcomeOf(r.m_Transfer).m_Report);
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
                r.m_Message = WithReplyDetail(TrimBoxPadding(OutcomeOf(r.m_Transfer).m_Report), r);
            return;
        }
    }
};

// Passes every event on; once the port is open and the wait begins, first
// names the other programs that have the port open, if any.
class SharedPortWatch : public RunSink {
public:
    SharedPortWatch(RunSink& inner, const PortTarget& target) : m_Inner(inner), m_Target(target) {}
    void On(const RunEvent& event) override
    {
        if (std::holds_alternative<run_event::WaitingForLoader>(event))
            if (const std::string shared = SharedPortNote(m_Target); !shared.empty())
                m_Inner.Note(shared);
        m_Inner.On(event);
    }

private:
    RunSink& m_Inner;
    const PortTarget& m_Target;
};

} // namespace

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

std::string TraceChannel(const UnitEnvironment& env, const PortTarget& target)
{
    return env.m_TraceUnderDevice || target.m_Name.empty() ? target.m_Device : target.m_Name;
}

RunResult RunUnit(const UnitRunSettings& settings, const UnitEnvironment& env, const FirmwareSource& firmware,
                  const std::vector<uint8_t>* image, const PortTarget& target, SerialDeviceFactory* serial,
                  RunSink& report)
{
    // With a wire trace, the port's bytes, open, settings, close and the
    // run's pauses are recorded on their way through, under the port's name
    // (or its device); the exchange is unchanged.
    Clock* clock = env.m_Clock;
    SerialDeviceFactory* factory = serial ? serial : env.m_Serial;
    std::unique_ptr<TracingSerialDeviceFactory> tracingFactory;
    std::unique_ptr<TracingClock> tracingClock;
    if (env.m_Trace) {
        const std::string channel = TraceChannel(env, target);
        tracingFactory = std::make_unique<TracingSerialDeviceFactory>(
            factory ? *factory : PlatformSerialFactory(), *env.m_Trace, [channel](int) { return channel; });
        factory = tracingFactory.get();
        tracingClock = std::make_unique<TracingClock>(*clock, *env.m_Trace, channel);
        clock = tracingClock.get();
    }
    // With -v, the transfer's pauses are told as they end.
    std::unique_ptr<PauseWatchClock> pauseClock;
    if (settings.m_WatchPauses) {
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
    setup.m_Settings = settings.m_Remember ? env.m_Settings : nullptr;
    setup.m_HexPath = firmware.m_HexPath;
    setup.m_ImagePath = image ? std::string() : ImagePathIn(env.m_TempFolder);
    setup.m_ExitCode = [](const RunResult& r) { return ExitCodeOf(r); };
    setup.m_Wording = RunWording{settings, env, firmware, target, setup.m_ImagePath};
    UpdateEngine engine(setup, port, link, &guard);
    if (image)
        engine.UsePreparedImage(image);
    SharedPortWatch watched(report, target);
    RunSink& told = env.m_SharedPortNote ? static_cast<RunSink&>(watched) : report;
    if (pauseClock) {
        PauseWatchReport paused(told, *pauseClock);
        return engine.Run(target.m_Number, paused, settings.m_WaitMs);
    }
    return engine.Run(target.m_Number, told, settings.m_WaitMs);
}

PreparedFirmware PrepareFirmware(const std::string& firmware, const UnitEnvironment& env)
{
    PreparedFirmware p;
    p.m_Source = ResolveFirmware(firmware, env.m_ProgramFolder, env.m_CurrentFolder);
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

RunResult RunPreparedUnit(const UnitRunSettings& settings, const UnitEnvironment& env,
                          const PreparedFirmware& firmware, const PortTarget& target, SerialDeviceFactory* serial,
                          RunSink& report)
{
    return RunUnit(settings, env, firmware.m_Source, &firmware.m_Image, target, serial, report);
}

} // namespace qd
