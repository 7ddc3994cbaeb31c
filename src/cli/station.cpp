#include "cli/station.h"

#include "station/locked_catalog.h"
#include "station/no_unit_rule.h"
#include "station/port_units.h"
#include "station/station_ports.h"
#include "station/unit_run.h"

#include "station/adapter_identity.h"
#include "cli/cli_texts.h"
#include "station/console_text.h"
#include "station/exit_codes.h"
#include "cli/progress_view.h"
#include "cli/output_writer.h"
#include "cli/posted_report.h"
#include "cli/run_log_output.h"
#include "station/run_trace.h"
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
#include "serial/port_watch.h"
#include "serial/serial_device.h"

#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace qd::cli {

using station::AdapterScan;
using station::AdapterWatch;
using station::StationPort;
using station::StationSlot;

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

// When a port that no unit answered has nothing to report: the station's
// rule (station/no_unit_rule.h), and whether such a port counts as not updated.
struct NoUnitRules {
    // Ctrl-C (or a reader that went) while the port waits: no unit was
    // there; not so for a lone port, nor with --wait: Ctrl-C ends the run.
    // --repeat: the port went away while it waited, or could not be opened
    // again for the next unit. --port auto: a port that could not be opened
    // had no unit either, its first one included.
    station::NoUnitRule m_Rule;
    // Named ports without --repeat: each is one unit to update, so a port
    // that saw none is not updated (counted, and the run exits 16).
    bool m_EachPortIsAUnit = false;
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
    StationReport(OutputWriter& output, size_t slot, int unit, bool verbose) : PostedReport(output, slot, unit, verbose)
    {
    }
    // The round ended with no unit.
    void Idle()
    {
        PostEvent(false, station_event::Idle{});
    }
    // For what reaches this unit's line after its report (a run-log warning).
    auto DetachedPoster() const { return Detached(); }

protected:
    bool PageMayDrop(int) const override { return true; }
    bool PausesMayDrop() const override { return true; }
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

// What the ports of one station share.
struct StationShared {
    OutputWriter& m_Output;
    StationTally& m_Tally;
    NoUnitRules m_Rules;
    const RunLogContext* m_Log = nullptr;
    bool m_Verbose = false;
    bool m_AutoPorts = false;
};

// A port of the station as its loop's front end (station/port_units.h):
// each round's events posted to the outputs, each unit counted, shown and
// logged; where the next unit is awaited is the station mode's rule (`next`).
class StationPortFront : public station::PortFront {
public:
    using NextRule = std::function<bool(StationPortFront&, PortTarget&, const RunResult&, bool)>;
    StationPortFront(StationShared& shared, size_t slot, StationSlot& s, NextRule next = {})
        : m_Shared(shared), m_Slot(slot), m_S(s), m_Next(std::move(next))
    {
    }

    RunSink& Events(int unit) override
    {
        m_Unit = unit;
        if (m_Shared.m_AutoPorts) {
            std::lock_guard<std::mutex> lock(m_S.m_Mutex);
            m_Arrivals = m_S.m_Arrivals;
        }
        m_Report.emplace(m_Shared.m_Output, m_Slot, unit, m_Shared.m_Verbose);
        return *m_Report;
    }
    void Unit(int unit, const RunResult& result) override
    {
        {
            std::lock_guard<std::mutex> lock(m_Shared.m_Tally.m_Mutex);
            (result.m_Ok ? m_Shared.m_Tally.m_Counts.m_Updated : m_Shared.m_Tally.m_Counts.m_Failed)++;
            if (result.m_ExitCode == EXIT_INTERRUPTED)
                m_Shared.m_Tally.m_TransferInterrupted = true;
        }
        m_Report->Result(result);
        // The unit's line in the run log, now that its port is closed, by
        // the log's writer: the port goes on at once. A line that cannot be
        // written is said as a note of the port.
        if (const RunLogContext* log = m_Shared.m_Log) {
            PostRunRecord(*log, MakeRunRecord(*log, m_S.m_Unit.m_Port, unit, m_S.m_Unit.m_Adapter, result, UnixMsNow()),
                          [post = m_Report->DetachedPoster()](const std::string& warning) {
                              post([warning](StationSink& s, const EventStamp& at) { s.Note(at, "qd-update: " + warning); });
                          });
        }
    }
    // A port whose boot loader never answered had no unit: it reports no
    // result and counts for nothing when Ctrl-C comes (or its reader goes)
    // while it waits, or, between a station's units, when its port goes
    // away (a note says so). Nothing but poll bytes went out.
    void NoUnit(int, const RunResult& result, bool noted) override
    {
        if (noted)
            m_Report->Note(FirstLineOf(result.m_Message));
        if (m_Shared.m_Rules.m_EachPortIsAUnit) {
            std::lock_guard<std::mutex> lock(m_Shared.m_Tally.m_Mutex);
            ++m_Shared.m_Tally.m_Counts.m_NoUnit;
        }
        m_Report->Idle();
    }
    bool Next(PortTarget& target, const RunResult& last, bool wasUnit) override
    {
        m_S.m_LastCode = last.m_ExitCode;
        return m_Next && m_Next(*this, target, last, wasUnit);
    }

    StationReport& Report() { return *m_Report; }
    size_t Slot() const { return m_Slot; }
    StationSlot& Port() { return m_S; }
    int UnitNumber() const { return m_Unit; }
    int Arrivals() const { return m_Arrivals; }

private:
    StationShared& m_Shared;
    size_t m_Slot;
    StationSlot& m_S;
    NextRule m_Next;
    std::optional<StationReport> m_Report;
    int m_Unit = 1;
    int m_Arrivals = 0;
};

// The ports named on the command line, each with its slot and what the
// system knows of its adapter; false (said on stderr) when two name one device.
bool NamedSlots(const std::vector<std::string>& given, const RunEnvironment& env, LockedCatalog& catalog,
                std::vector<std::unique_ptr<StationSlot>>* slots, std::vector<StationUnit>* units)
{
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
            return false;
        }
    }

    for (const StationPort& p : ports) {
        StationUnit u;
        u.m_Port = p.m_Given;
        // A port without a number of the dialog's: what the ports by name know of it.
        if (p.m_Target.m_Error.empty())
            u.m_Adapter = p.m_Target.m_Number
                              ? LookUpAdapter(catalog, p.m_Target.m_Device, p.m_Target.m_Number)
                              : LookUpAdapter(station::ListedIdentity(catalog, env.m_SystemPorts, p.m_Target.m_Device),
                                              p.m_Target.m_Device, 0);
        units->push_back(u);
    }
    for (size_t i = 0; i < ports.size(); ++i) {
        slots->push_back(std::make_unique<StationSlot>());
        slots->back()->m_Port = std::move(ports[i]);
        slots->back()->m_Unit = (*units)[i];
    }
    return true;
}

// The outputs the options ask for, each one sink of the output writer.
std::vector<std::unique_ptr<StationSink>> MakeSinks(const CliOptions& options, const RunEnvironment& env,
                                                    const std::vector<StationUnit>& units, OutputWriter& output)
{
    std::vector<std::unique_ptr<StationSink>> sinks;
    const bool verbose = options.m_Verbosity == Verbosity::Verbose;
    const bool quiet = options.m_Verbosity == Verbosity::Quiet;
    if (options.m_Json) {
        auto json = std::make_unique<JsonLinesSink>(env.m_Out, units, output.Output());
        json->SetLabel(options.m_Label);
        sinks.push_back(std::move(json));
    } else {
        // -v's lines go between the event lines; the live lines, redrawn in
        // place, would leave them no room.
        const bool live = !verbose && (options.m_Progress == ProgressStyle::Bar ||
                                       (options.m_Progress == ProgressStyle::Auto && env.m_Bar));
        if (quiet)
            sinks.push_back(std::make_unique<FailureLinesSink>(env.m_Err, units, output.Output()));
        else if (live && EnableTerminalSequences()) {
            auto lines = std::make_unique<LiveLinesSink>(env.m_Err, units, env.m_Columns, output.Output());
            lines->ShowFinishedUnits(options.m_Repeat || options.m_AutoPort);
            sinks.push_back(std::move(lines));
        }
        else
            sinks.push_back(std::make_unique<EventLinesSink>(env.m_Err, units, output.Output()));
        sinks.push_back(std::make_unique<SummaryTableSink>(env.m_Out, units, output.Output(), env.m_Columns));
    }
    if (verbose)
        sinks.push_back(std::make_unique<VerboseLinesSink>(env.m_Err, units, output.Output()));
    return sinks;
}

// --port auto's ports as they reach the outputs.
class StationHotPlug : public station::HotPlugFront {
public:
    StationHotPlug(OutputWriter& output, std::string match, std::function<bool()> stopAll)
        : m_Output(output), m_Match(std::move(match)), m_StopAll(std::move(stopAll))
    {
    }
    void PortAdded(size_t slot, int unit, const StationUnit& port, PortArrival how) override
    {
        m_Output.Post(slot, unit, false, [port, how](StationSink& s, const EventStamp& at) { s.PortAdded(at, port, how); });
    }
    void NoAdapterYet() override { m_Output.Text(WaitingForAnAdapter(ShownText(m_Match))); }
    bool StopAll() override { return m_StopAll(); }

private:
    OutputWriter& m_Output;
    std::string m_Match;
    std::function<bool()> m_StopAll;
};

} // namespace

int RunStation(const CliOptions& options, const RunEnvironment& outer)
{
    // The ports' threads and the rescans share the one catalog.
    LockedCatalog catalog(*outer.m_Catalog);
    RunEnvironment env = outer;
    env.m_Catalog = &catalog;
    // --port auto: the ports are the adapters the rescans find, from none on.
    const bool autoPorts = options.m_AutoPort;
    std::optional<PortMatch> match;
    if (autoPorts && !options.m_Match.empty()) {
        std::string why;
        match = ParsePortMatch(options.m_Match, &why);
        if (!match) {
            std::fprintf(env.m_Err, "qd-update: %s\nTry qd-update --help.\n", ShownText(why).c_str());
            return EXIT_USAGE;
        }
    }
    const std::vector<std::string> given = autoPorts ? std::vector<std::string>{}
                                           : options.m_Ports.empty() ? std::vector<std::string>{options.m_Port}
                                                                     : options.m_Ports;
    const bool single = given.size() == 1 && !options.m_Repeat;

    std::vector<std::unique_ptr<StationSlot>> slots;
    std::vector<StationUnit> units;
    if (!NamedSlots(given, env, catalog, &slots, &units))
        return EXIT_USAGE;

    // The outputs, each one sink, all written by the one writer thread.
    OutputWriter::Options writerOptions;
    writerOptions.m_Out = env.m_Out;
    writerOptions.m_Err = env.m_Err;
    writerOptions.m_Clock = env.m_Clock;
    writerOptions.m_Interrupted = env.m_Interrupted;
    writerOptions.m_Ports = std::max<size_t>(slots.size(), 1);
    OutputWriter output(writerOptions);
    const bool verbose = options.m_Verbosity == Verbosity::Verbose;
    const bool quiet = options.m_Verbosity == Verbosity::Quiet;
    const std::vector<std::unique_ptr<StationSink>> sinks = MakeSinks(options, env, units, output);

    const PreparedFirmware firmware = PrepareFirmware(options.m_Firmware, env);
    std::optional<RunLogContext> log;
    if (!options.m_Log.empty()) {
        log = MakeRunLogContext(options.m_Log, firmware.m_Source, env.m_Interrupted);
        log->m_Label = options.m_Label;
        log->m_Trace = options.m_Trace; // each unit's section in it (empty: no trace)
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
        StationShared shared{output, tally, NoUnitRules{}, logContext};
        for (size_t i = 0; i < slots.size(); ++i) {
            StationPortFront front(shared, i, *slots[i]);
            front.Events(1);
            front.Unit(1, failed);
        }
        if (log)
            FinishRunLog(*log);
        output.Finish(tally.m_Counts, false);
        // --port auto has no port yet: the firmware's fault is the run's.
        if (autoPorts)
            std::fprintf(env.m_Err, "qd-update: %s\n", firmware.m_Message.c_str());
        return single || autoPorts ? firmware.m_ExitCode : EXIT_SOME_FAILED;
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
    // --port auto: an adapter is gone once a rescan no longer lists it.
    AdapterScan scan(catalog, match, env.m_SystemPorts);
    if (autoPorts)
        portEnv.m_DeviceVanished = [&scan](const std::string& device) { return !scan.Lists(device); };
    // One wire trace for every port, each line under its port's name.
    std::unique_ptr<RunTrace> trace;
    if (!options.m_Trace.empty()) {
        // Unit by unit: the last units of a long line are always there.
        trace = std::make_unique<RunTrace>(options.m_Trace, 5000, true);
        portEnv.m_UnitTraces = trace->Units();
    }

    // A unit is remembered for the dialog only when it is the only one.
    const bool remember = single;
    // Several ports or a station: Ctrl-C while a port waits ends that port
    // with no unit, and the units that ran decide the exit. A lone port (and
    // --wait, which bounds the wait itself) keeps Ctrl-C as the run's end.
    NoUnitRules rules;
    rules.m_Rule.m_StopWhileWaiting = !single && !options.m_WaitMs;
    rules.m_Rule.m_PortGoneWhileWaiting = options.m_Repeat;
    rules.m_Rule.m_OpenFailureIsNoUnit = autoPorts;
    // --repeat: a network port whose connection was lost connects again.
    rules.m_Rule.m_ReconnectNetwork = options.m_Repeat;
    rules.m_EachPortIsAUnit = !options.m_Repeat && !autoPorts;
    auto stopAll = [&] { return (env.m_Interrupted && env.m_Interrupted()) || output.OutputGone(); };
    StationHotPlug hotPlug(output, options.m_Match, stopAll);
    AdapterWatch watch{scan, hotPlug, *env.m_Clock};

    StationShared shared{output, tally, rules, logContext, verbose, autoPorts};
    // Where each port awaits its next unit.
    auto next = [&](StationPortFront& front, PortTarget& target, const RunResult& r, bool wasUnit) {
        StationSlot& s = front.Port();
        const bool lost = r.m_ExitCode == EXIT_PORT_LOST;
        const bool unavailable = r.m_ExitCode == EXIT_PORT_UNAVAILABLE;
        if (autoPorts) {
            // A port whose adapter went (or could not be used) waits for it
            // to be back, on whichever device.
            if (r.m_ExitCode == EXIT_INTERRUPTED || stopAll())
                return false;
            if ((lost || unavailable) &&
                !AwaitAdapter(watch, front.Slot(), s, front.UnitNumber() + (wasUnit ? 1 : 0), front.Arrivals(),
                              [&front](const std::string& note) { front.Report().Note(note); }))
                return false;
            target = s.m_Port.m_Target;
            return true;
        }
        // --repeat: a port whose device went away while it waited for a
        // unit (an adapter unplugged) is watched until the device is back,
        // then waits for the next unit.
        const StationPort& p = s.m_Port;
        if (options.m_Repeat && !wasUnit && (lost || unavailable) && env.m_DeviceVanished &&
            env.m_DeviceVanished(p.m_Target.m_Device)) {
            front.Report().Note(WatchingForPort(ShownText(p.m_Target.m_Device)));
            return WatchUntilBack(p.m_Target.m_Device, env, output);
        }
        // A port that cannot be opened, or that went away while it waited
        // for a unit, ends its station; Ctrl-C ends all.
        return options.m_Repeat && r.m_ExitCode != EXIT_INTERRUPTED && !unavailable && !(lost && !wasUnit) &&
               !stopAll();
    };
    auto runPort = [&](size_t slot, StationSlot& s) {
        station::PortLoop loop;
        loop.m_Settings = UnitSettingsOf(options, remember);
        loop.m_Env = portEnv;
        loop.m_Firmware = &firmware;
        loop.m_Target = s.m_Port.m_Target;
        loop.m_Serial = s.m_Port.m_Factory.get();
        loop.m_Rule = rules.m_Rule;
        StationPortFront front(shared, slot, s, next);
        station::RunPortUnits(loop, front);
    };
    if (autoPorts)
        WatchAdapters(watch, slots, runPort);
    else
        station::RunNamedPorts(slots, runPort);

    const std::string traceWarning = trace ? trace->Finish() : std::string();
    // Interrupted: a unit's run was ended by Ctrl-C, or Ctrl-C came before
    // any unit answered. Ports that only waited decide nothing with --repeat;
    // a named port without --repeat that saw no unit was not updated.
    const StationCounts counts = tally.m_Counts;
    const bool ctrlC = env.m_Interrupted && env.m_Interrupted();
    const bool interrupted = tally.m_TransferInterrupted || (ctrlC && counts.m_Updated + counts.m_Failed == 0);
    if (log)
        FinishRunLog(*log); // its notes before the summary
    output.Finish(counts, interrupted);
    if (!traceWarning.empty()) {
        std::fputs(("qd-update: " + traceWarning + "\n").c_str(), env.m_Err);
        std::fflush(env.m_Err);
    }
    if (single)
        return slots[0]->m_LastCode;
    if (interrupted)
        return EXIT_INTERRUPTED;
    return counts.m_Failed > 0 || counts.m_NoUnit > 0 || counts.m_Updated == 0 ? EXIT_SOME_FAILED : EXIT_OK;
}

} // namespace qd::cli
