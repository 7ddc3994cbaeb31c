#include "cli/station.h"

#include "cli/adapter_identity.h"
#include "cli/cli_texts.h"
#include "cli/console_text.h"
#include "cli/exit_codes.h"
#include "cli/progress_view.h"
#include "cli/output_writer.h"
#include "cli/posted_report.h"
#include "cli/run_log_output.h"
#include "cli/run_trace.h"
#include "cli/station_sinks.h"
#include "cli/verbose_output.h"
#include "cli/terminal.h"
#include "core/clock.h"
#include "core/firmware_description.h"
#include "core/sha256.h"
#include "core/texts.h"
#include "platform/file_io.h"
#include "platform/folders.h"
#include "serial/port_catalog.h"
#include "serial/serial_device.h"

#include <atomic>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace qd::cli {

namespace {

std::string FirstLineOf(const std::string& text) { return text.substr(0, text.find('\n')); }

// Looks for `device` twice a second until it is there again (true) or Ctrl-C
// comes or the output's reader goes (false); answers Ctrl-C within 100 ms.
bool WatchUntilBack(const std::string& device, const RunEnvironment& env, OutputWriter& output)
{
    for (;;) {
        for (int step = 0; step < 5; ++step) {
            if ((env.m_Interrupted && env.m_Interrupted()) || output.OutputGone())
                return false;
            env.m_Clock->Sleep(100);
        }
        if (!env.m_DeviceVanished(device))
            return true;
    }
}

// When a port that no unit answered has nothing to report.
struct NoUnitRules {
    // Ctrl-C (or a reader that went) while the port waits: no unit was
    // there. Not so for a lone port, nor with --wait: Ctrl-C ends the run.
    bool m_StopWhileWaiting = false;
    // --repeat: the port went away while it waited, or could not be opened
    // again for the next unit (an adapter unplugged with its cable).
    bool m_PortGoneWhileWaiting = false;
};

// What the ports' units came to, shared by the ports' threads.
struct StationTally {
    std::mutex m_Mutex;
    StationCounts m_Counts;
    bool m_TransferInterrupted = false; // a unit's run was ended by Ctrl-C
};

// One unit's events, posted to the station's output writer with the port's
// slot and the unit's number; the port's thread never waits for the output.
class StationReport : public PostedReport {
public:
    StationReport(OutputWriter& output, size_t slot, int unit, NoUnitRules rules, StationTally& tally,
                  bool verbose = false, const RunLogContext* log = nullptr, const StationUnit* port = nullptr)
        : PostedReport(output, slot, unit, verbose), m_Rules(rules), m_Tally(tally), m_Log(log), m_Port(port)
    {
    }

    void LoaderAnswered() override { m_Answered = true; }
    void Result(const UnitResult& result) override
    {
        // A port whose boot loader never answered had no unit: it reports no
        // result and counts for nothing when Ctrl-C comes (or its reader goes)
        // while it waits, or, between a station's units, when its port goes
        // away (a note says so). Nothing but poll bytes went out.
        const bool stopped = result.m_ExitCode == EXIT_INTERRUPTED && m_Rules.m_StopWhileWaiting;
        const bool lost = result.m_ExitCode == EXIT_PORT_LOST && m_Rules.m_PortGoneWhileWaiting;
        const bool notReopened = result.m_ExitCode == EXIT_PORT_UNAVAILABLE && m_Rules.m_PortGoneWhileWaiting && Unit() > 1;
        if ((stopped || lost || notReopened) && !m_Answered) {
            if (lost || notReopened) {
                const std::string text = FirstLineOf(result.m_Message);
                Post(false, [text](StationSink& s, const EventStamp& at) { s.Note(at, text); });
            }
            Post(false, [](StationSink& s, const EventStamp& at) { s.Idle(at); });
            return;
        }
        m_Reported = true;
        {
            std::lock_guard<std::mutex> lock(m_Tally.m_Mutex);
            (result.m_Ok ? m_Tally.m_Counts.m_Updated : m_Tally.m_Counts.m_Failed)++;
            if (result.m_ExitCode == EXIT_INTERRUPTED)
                m_Tally.m_TransferInterrupted = true;
        }
        Post(false, [result](StationSink& s, const EventStamp& at) { s.Result(at, result); });
        // The unit's line in the run log, now that its port is closed; a
        // line that cannot be written is said as a note of the port.
        if (m_Log && m_Port) {
            const std::string warning = AppendRunRecord(
                m_Log->m_Path, MakeRunRecord(*m_Log, m_Port->m_Port, Unit(), m_Port->m_Adapter, result, UnixMsNow()));
            if (!warning.empty())
                Post(false, [warning](StationSink& s, const EventStamp& at) { s.Note(at, "qd-update: " + warning); });
        }
    }

    bool Reported() const { return m_Reported; }

protected:
    bool PageMayDrop(int) const override { return true; }
    bool PausesMayDrop() const override { return true; }

private:
    NoUnitRules m_Rules;
    StationTally& m_Tally;
    const RunLogContext* m_Log;
    const StationUnit* m_Port;
    bool m_Answered = false;
    bool m_Reported = false;
};

struct StationPort {
    std::string m_Given; // as on the command line
    PortTarget m_Target;
    std::unique_ptr<SerialDeviceFactory> m_Factory;
};

// The port as a station opens it: by its number where the catalog has one,
// else (a path beyond the catalog's extra numbers) by its path.
StationPort ResolveStationPort(const std::string& text, const RunEnvironment& env)
{
    StationPort p;
    p.m_Given = text;
    p.m_Target = ResolvePort(text, *env.m_Catalog);
    if (env.m_Serial)
        return p;
    const PortArgument a = ParsePortArgument(text);
    if (!a.m_IsNumber) {
        p.m_Factory = MakeDeviceFactory(text);
        if (p.m_Factory) {
            p.m_Target.m_Error.clear();
            p.m_Target.m_Name = text;
            p.m_Target.m_Device = text;
        }
    }
    return p;
}

} // namespace

int RunStation(const CliOptions& options, const RunEnvironment& env)
{
    const std::vector<std::string> given = options.m_Ports.empty() ? std::vector<std::string>{options.m_Port}
                                                                  : options.m_Ports;
    const bool single = given.size() == 1 && !options.m_Repeat;

    std::vector<StationPort> ports;
    for (const std::string& text : given)
        ports.push_back(ResolveStationPort(text, env));

    // One device under two names is a bad command line: refused before any
    // port is opened.
    std::map<std::string, size_t> seen;
    for (size_t i = 0; i < ports.size(); ++i) {
        const StationPort& p = ports[i];
        if (!p.m_Target.m_Error.empty())
            continue;
        const std::string key = DeviceIdentityKey(p.m_Target.m_Device);
        const auto [at, fresh] = seen.emplace(key, i);
        if (!fresh) {
            std::fprintf(env.m_Err, "qd-update: --port %s and --port %s name the same device\nTry qd-update --help.\n",
                         ShownText(ports[at->second].m_Given).c_str(), ShownText(p.m_Given).c_str());
            return EXIT_USAGE;
        }
    }

    std::vector<StationUnit> units;
    for (const StationPort& p : ports) {
        StationUnit u;
        u.m_Port = p.m_Given;
        if (p.m_Target.m_Error.empty())
            u.m_Adapter = LookUpAdapter(*env.m_Catalog, p.m_Target.m_Device, p.m_Target.m_Number);
        units.push_back(u);
    }

    // The outputs, each one sink, all written by the one writer thread.
    OutputWriter::Options writerOptions;
    writerOptions.m_Out = env.m_Out;
    writerOptions.m_Err = env.m_Err;
    writerOptions.m_Clock = env.m_Clock;
    writerOptions.m_Interrupted = env.m_Interrupted;
    writerOptions.m_Ports = ports.size();
    OutputWriter output(writerOptions);
    std::vector<std::unique_ptr<StationSink>> sinks;
    const bool verbose = options.m_Verbosity == Verbosity::Verbose;
    const bool quiet = options.m_Verbosity == Verbosity::Quiet;
    if (options.m_Json) {
        sinks.push_back(std::make_unique<JsonLinesSink>(env.m_Out, units, output.Output()));
    } else {
        // -v's lines go between the event lines; the live lines, redrawn in
        // place, would leave them no room.
        const bool live = !verbose && (options.m_Progress == ProgressStyle::Bar ||
                                       (options.m_Progress == ProgressStyle::Auto && env.m_Bar));
        if (quiet)
            sinks.push_back(std::make_unique<FailureLinesSink>(env.m_Err, units, output.Output()));
        else if (live && EnableTerminalSequences())
            sinks.push_back(std::make_unique<LiveLinesSink>(env.m_Err, units, env.m_Columns, output.Output()));
        else
            sinks.push_back(std::make_unique<EventLinesSink>(env.m_Err, units, output.Output()));
        sinks.push_back(std::make_unique<SummaryTableSink>(env.m_Out, units, output.Output(), env.m_Columns));
    }
    if (verbose)
        sinks.push_back(std::make_unique<VerboseLinesSink>(env.m_Err, units, output.Output()));

    const PreparedFirmware firmware = PrepareFirmware(options, env);
    std::optional<RunLogContext> log;
    if (!options.m_Log.empty()) {
        log = MakeRunLogContext(options.m_Log, firmware.m_Source);
        if (firmware.m_ExitCode == 0)
            log->m_ImageSha256 = Sha256Hex(firmware.m_Image.data(), firmware.m_Image.size());
    }
    const RunLogContext* logContext = log ? &*log : nullptr;
    for (auto& sink : sinks)
        output.AddSink(sink.get());
    output.Start();
    StationTally tally;

    if (firmware.m_ExitCode != 0) {
        // Nothing was opened; every unit carries the reason.
        UnitResult failed;
        failed.m_End = RunEnd::FirmwareUnavailable;
        failed.m_ExitCode = firmware.m_ExitCode;
        failed.m_Message = firmware.m_Message;
        for (size_t i = 0; i < ports.size(); ++i) {
            StationReport report(output, i, 1, NoUnitRules{}, tally, false, logContext, &units[i]);
            report.Result(failed);
        }
        output.Finish(tally.m_Counts, false);
        return single ? firmware.m_ExitCode : EXIT_SOME_FAILED;
    }
    if (!options.m_Json && !quiet) {
        if (!firmware.m_Source.m_DescriptionPath.empty())
            output.Text(text::FIRMWARE_VERSION_PREFIX + ShownText(firmware.m_Source.m_Version));
        std::string line = text::FIRMWARE_FILE_PREFIX + ShownText(firmware.m_Source.m_HexName);
        std::tm stamp{};
        if (FileModifiedLocalTime(firmware.m_Source.m_HexPath, &stamp))
            line += FormatFileTimeStamp(stamp);
        output.Text(line);
    }

    // A station whose reader is gone ends: units in transfer finish, ports
    // still waiting for a unit stop waiting.
    RunEnvironment portEnv = env;
    if (options.m_Repeat)
        portEnv.m_StopWaiting = [&output] { return output.OutputGone(); };
    // One wire trace for every port, each line under its port's name.
    std::unique_ptr<RunTrace> trace;
    if (!options.m_Trace.empty()) {
        trace = std::make_unique<RunTrace>(options.m_Trace);
        portEnv.m_Trace = trace.get();
    }

    // A unit is remembered for the dialog only when it is the only one.
    const bool remember = single;
    // Several ports or a station: Ctrl-C while a port waits ends that port
    // with no unit, and the units that ran decide the exit. A lone port (and
    // --wait, which bounds the wait itself) keeps Ctrl-C as the run's end.
    NoUnitRules rules;
    rules.m_StopWhileWaiting = !single && !options.m_WaitMs;
    rules.m_PortGoneWhileWaiting = options.m_Repeat;
    std::vector<int> lastCodes(ports.size(), 0);
    auto runPort = [&](size_t slot) {
        StationPort& p = ports[slot];
        // Units are counted, not rounds: a round with no unit takes no number.
        for (int unit = 1;;) {
            StationReport report(output, slot, unit, rules, tally, verbose, logContext, &units[slot]);
            UnitResult r;
            if (!p.m_Target.m_Error.empty()) {
                r.m_End = RunEnd::PortUnavailable;
                r.m_ExitCode = EXIT_PORT_UNAVAILABLE;
                r.m_Message = p.m_Target.m_Error;
                report.Result(r);
            } else {
                r = RunPreparedUnit(options, portEnv, firmware, p.m_Target, p.m_Factory.get(), remember, report);
            }
            lastCodes[slot] = r.m_ExitCode;
            // --repeat: a port whose device went away while it waited for a
            // unit (an adapter unplugged) is watched until the device is back,
            // then waits for the next unit.
            const bool goneWhileWaiting = options.m_Repeat && !report.Reported() &&
                                          (r.m_ExitCode == EXIT_PORT_LOST || r.m_ExitCode == EXIT_PORT_UNAVAILABLE);
            if (goneWhileWaiting && env.m_DeviceVanished && env.m_DeviceVanished(p.m_Target.m_Device)) {
                report.Note(WatchingForPort(ShownText(p.m_Target.m_Device)));
                if (WatchUntilBack(p.m_Target.m_Device, env, output))
                    continue;
                break;
            }
            // A port that cannot be opened, or that went away while it waited
            // for a unit, ends its station; Ctrl-C ends all.
            if (!options.m_Repeat || r.m_ExitCode == EXIT_INTERRUPTED || r.m_ExitCode == EXIT_PORT_UNAVAILABLE ||
                (r.m_ExitCode == EXIT_PORT_LOST && !report.Reported()) || (env.m_Interrupted && env.m_Interrupted()) ||
                output.OutputGone())
                break;
            if (report.Reported())
                ++unit;
        }
    };
    if (ports.size() == 1) {
        runPort(0);
    } else {
        std::vector<std::thread> threads;
        for (size_t i = 0; i < ports.size(); ++i)
            threads.emplace_back(runPort, i);
        for (std::thread& t : threads)
            t.join();
    }

    const std::string traceWarning = trace ? trace->Finish() : std::string();
    // Interrupted: a unit's run was ended by Ctrl-C, or Ctrl-C came before
    // any unit answered. Ports that only waited decide nothing.
    const StationCounts counts = tally.m_Counts;
    const bool ctrlC = env.m_Interrupted && env.m_Interrupted();
    const bool interrupted = tally.m_TransferInterrupted || (ctrlC && counts.m_Updated + counts.m_Failed == 0);
    output.Finish(counts, interrupted);
    if (!traceWarning.empty()) {
        std::fputs(("qd-update: " + traceWarning + "\n").c_str(), env.m_Err);
        std::fflush(env.m_Err);
    }
    if (single)
        return lastCodes[0];
    if (interrupted)
        return EXIT_INTERRUPTED;
    return counts.m_Failed > 0 || counts.m_Updated == 0 ? EXIT_SOME_FAILED : EXIT_OK;
}

} // namespace qd::cli
