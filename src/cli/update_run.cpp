/*
 * Decides how an update run is carried out and shows a single unit's run on the console. RunUpdate
 * hands several ports, --repeat and --json to the station and otherwise runs one unit itself.
 * RunLoneUnit then works on the calling thread and reports through a PostedReport, while
 * ConsoleSink prints on the output writer's thread, so events pass from one to the other through
 * the writer. Firmware, temporary folder and port are checked in that order, and the first failure
 * becomes the result without the unit's run being started.
 */
#include "cli/update_run.h"

#include "station/console_text.h"
#include "station/exit_codes.h"
#include "station/firmware_source.h"
#include "station/guarded_link.h"
#include "station/port_choice.h"
#include "cli/progress_view.h"
#include "cli/run_log_output.h"
#include "station/run_trace.h"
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

// Milliseconds since 1970 from the system clock, which can jump when the time is set; it serves
// for time stamps, not for measuring durations.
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
        // m_Write already holds its own copy of the function, so the parameter can be moved into
        // the view here. Both then write through the same output.
        m_View.WriteThrough(std::move(write));
        // The time is taken each time the view asks for a stamp, not once here. The lambda refers
        // to the caller's environment, which therefore has to outlive this sink, as m_Env also
        // requires.
        if (env.m_StampLines)
            m_View.StampLines([&env] { return IsoTime(env.m_Now ? env.m_Now() : WallClockMs()) + " "; });
    }
    void On(const EventStamp& at, const StationEvent& event) override
    {
        ShowEvents::To(*this, at, event, not_shown::Console{});
    }
    void Text(const std::string&) override {}
    void Summary(long long, const StationCounts&, bool) override {}

private:
    friend struct cli::ShowEvents;
    void ShowNote(const EventStamp&, const std::string& text)
    {
        // -q keeps the warnings of files that could not be written.
        if (!Quiet() || IsFileWarning(text))
            m_View.Message(text);
    }
    void ShowPortOpened(const EventStamp&, const DcbRecord& settings)
    {
        if (Verbose())
            m_View.Message(PortSettingsLine(settings));
    }
    void ShowImageReady(const EventStamp&, size_t bytes, const std::string& sha256)
    {
        if (Verbose())
            m_View.Message(ImageLine(bytes, sha256));
    }
    void ShowWaiting(const EventStamp&)
    {
        if (!Quiet())
            m_View.Message(text::RESET_PROMPT);
    }
    void ShowStillWaiting(const EventStamp&, uint32_t elapsedMs)
    {
        if (!Quiet())
            m_View.Waiting(elapsedMs);
    }
    void ShowIdentified(const EventStamp&, const std::string& version)
    {
        if (!Quiet())
            m_View.OnVersion(version);
    }
    // Events count pages from 1 and the view counts from 0, so page 1 of 12 arrives there as index
    // 0. The tick is the one stamped on the event, so time spent in the writer's queue does not
    // distort the view's timing.
    void ShowPage(const EventStamp& at, int page, int pages, int send)
    {
        if (!Quiet())
            m_View.OnPageAt(page - 1, pages, send, at.m_Tick);
    }
    void ShowResend(const EventStamp&, int page, int pages, int send, uint8_t byte)
    {
        if (Verbose())
            m_View.Message(ResendLine(page, pages, send, byte));
    }
    void ShowPageAccepted(const EventStamp& at, int page, int pages)
    {
        if (!Quiet())
            m_View.OnPageAcceptedAt(page - 1, pages, at.m_Tick);
    }
    void ShowPaused(const EventStamp&, uint32_t askedMs, uint32_t takenMs)
    {
        if (Verbose())
            m_View.Message(PauseLine(askedMs, takenMs));
    }
    // The result is shown at every verbosity. A failure goes through the view to stderr, and a
    // success goes to stdout.
    void ShowResult(const EventStamp&, const UnitResult& result)
    {
        if (!result.m_Ok) {
            // Without expected bytes ReplyBytesLine returns an empty string, and the check keeps
            // that from being shown as a blank message.
            if (Verbose() && !result.m_Expected.empty())
                m_View.Message(ReplyBytesLine(result));
            m_View.Message(result.m_Message);
            return;
        }
        // The view is finished before the result is written, so that progress on stderr is closed
        // off before the line on stdout appears.
        m_View.Finish();
        m_Write(m_Env.m_Out, result.m_Message + "\n");
    }
    // Shown even with -q, since the lines on the screen are then known to be incomplete.
    void ShowDropped(const EventStamp&, long long count)
    {
        m_View.Message("qd-update: output fell behind; " + std::to_string(count) + " progress lines were not shown");
    }
    bool Quiet() const { return m_Verbosity == Verbosity::Quiet; }
    bool Verbose() const { return m_Verbosity == Verbosity::Verbose; }

    const RunEnvironment& m_Env;
    Verbosity m_Verbosity;
    ProgressView m_View;
    OutputFn m_Write;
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

// Notes the version only when the firmware came with a description file, and then the hex file's
// name. The file's time is appended only if it can be read; otherwise the name stands alone.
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



// One port without --json or --repeat: its outputs on the console, its log
// line and its trace.
int RunLoneUnit(const CliOptions& options, const RunEnvironment& env, UnitReport& console)
{
    const FirmwareSource firmware = ResolveFirmware(options.m_Firmware, env.m_ProgramFolder, env.m_CurrentFolder);
    PortTarget target;
    // The port is looked up only once the firmware and the temporary folder are there. When the
    // lookup is skipped m_Error stays empty, so an empty m_Error alone does not mean that a port
    // was found; the conditions below test all three.
    if (firmware.m_Ok && !env.m_TempFolder.empty())
        target = ResolvePort(options.m_Port, *env.m_Catalog);

    std::unique_ptr<LoggedReport> logged;
    if (!options.m_Log.empty()) {
        AdapterIdentity adapter;
        // Without a resolved port there is no device to look up, and the log gets an empty adapter
        // identity.
        if (firmware.m_Ok && target.m_Error.empty() && !env.m_TempFolder.empty())
            adapter = LookUpAdapter(*env.m_Catalog, target.m_Device, target.m_Number);
        RunLogContext context = MakeRunLogContext(options.m_Log, firmware, env.m_Interrupted);
        context.m_Label = options.m_Label;
        // The run's whole trace (empty: none); a run that never starts writes none.
        if (firmware.m_Ok && !env.m_TempFolder.empty() && target.m_Error.empty())
            context.m_Trace = options.m_Trace;
        logged = std::make_unique<LoggedReport>(console, std::move(context), options.m_Port,
                                                adapter, env.m_Err, &UnixMsNow);
    }
    // With a log, everything reported goes through the wrapper, which was given the console report
    // to work with; without one it goes straight to the console. The reference is valid only while
    // `logged` lives.
    UnitReport& report = logged ? static_cast<UnitReport&>(*logged) : console;

    UnitResult r;
    if (!firmware.m_Ok) {
        r = NotStarted(RunEnd::FirmwareUnavailable, firmware.m_ExitCode, firmware.m_Message);
    } else if (env.m_TempFolder.empty()) {
        // A missing temporary folder is reported as an image that cannot be created, with that
        // status's exit code, because the page image would have to be written there.
        r = NotStarted(RunEnd::FirmwareUnavailable, ExitCodeOf(PageImageStatus::CannotCreateImage),
                       ImageFailureMessage(PageImageStatus::CannotCreateImage, 0, "", 0, firmware, ""));
    } else if (!target.m_Error.empty()) {
        r = NotStarted(RunEnd::PortUnavailable, EXIT_PORT_UNAVAILABLE, target.m_Error);
    } else {
        if (options.m_Verbosity != Verbosity::Quiet)
            ShowFirmware(firmware, report);
        std::unique_ptr<RunTrace> trace;
        // The trace is set in a copy, so the caller's environment stays unchanged. The copy points
        // into `trace`, which must therefore stay alive until RunUnit has returned.
        RunEnvironment traced = env;
        if (!options.m_Trace.empty()) {
            trace = std::make_unique<RunTrace>(options.m_Trace);
            traced.m_Trace = &trace->Trace();
        }
        const int code = RunUnit(UnitSettingsOf(options, true), traced, firmware, nullptr, target, nullptr, report).m_ExitCode;
        // The trace is finished only after the unit's run has ended, so that the whole run is in
        // it. A problem with it becomes a note and leaves the exit code as it was.
        if (trace) {
            if (const std::string warning = trace->Finish(); !warning.empty())
                report.Note("qd-update: " + warning);
        }
        return code;
    }
    // Reached only by runs that never started; the branch that calls RunUnit has already returned
    // its own code.
    report.Result(r);
    return r.m_ExitCode;
}

} // namespace

int RunUpdate(const CliOptions& options, const RunEnvironment& env)
{
    // Images left by runs that were killed go first.
    if (!env.m_TempFolder.empty())
        RemoveStalePageImages(env.m_TempFolder);
    // An empty list still means one port, named by m_Port or chosen by ResolvePort.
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
    // The sink is registered before the writer starts and lives until after Finish, since the
    // writer's thread calls into it.
    ConsoleSink console(env, options.m_Verbosity, output.Output());
    output.AddSink(&console);
    output.Start();
    PostedReport report(output, 0, 1, options.m_Verbosity == Verbosity::Verbose);
    const int code = RunLoneUnit(options, env, report);
    // The exit code is already settled here; finishing the output before returning lets the events
    // still queued be dealt with while the sink and the environment exist.
    output.Finish(StationCounts{}, false);
    return code;
}



} // namespace qd::cli
