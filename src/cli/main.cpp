// qd-update: the firmware update of the Corvane Qd Interface from a terminal.
#include "station/adapter_identity.h"
#include "cli/convert_command.h"
#include "station/exit_codes.h"
#include "station/firmware_source.h"
#include "cli/options.h"
#include "cli/output_clash.h"
#include "station/port_choice.h"
#include "cli/report_command.h"
#include "cli/run_log_output.h"
#include "cli/terminal.h"
#include "cli/update_run.h"
#include "cli/cli_texts.h"
#include "core/clock.h"
#include "engine/remembered_port.h"
#include "platform/folders.h"
#include "platform/settings_store.h"
#include "serial/port_catalog.h"
#include "serial/network_port.h"
#include "serial/serial_ports.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace qd;
using namespace qd::cli;

namespace {

int ListPortsCommand(const CliOptions& options)
{
    PortCatalog& catalog = PlatformPortCatalog();
    if (!options.m_Port.empty()) {
        const PortTarget t = ResolvePort(options.m_Port, catalog);
        if (!t.m_Error.empty())
            std::fprintf(stderr, "qd-update: %s\n", t.m_Error.c_str());
    }
    // The ports by their names, as --port takes them: no COMn stands in for
    // a device that has a name of its own.
    std::vector<NamedPort> ports = ListNamedPorts(PlatformSerialPorts(), catalog);
    // A network port given with it is listed by its name; whether its server
    // answers shows when it is opened.
    if (IsNetworkPortName(options.m_Port) && ParseNetworkPortName(options.m_Port, nullptr, nullptr))
        ports.push_back({options.m_Port.substr(options.m_Port.find("://") + 3), options.m_Port, ""});
    std::printf("%s\n", FormatNamedPortList(ports).c_str());
    return EXIT_OK;
}

int UpdateCommand(const CliOptions& options)
{
    // A trace or log aimed at a file the run reads, or at each other, is
    // refused before anything is written.
    if (const std::string clash = OutputClash(options, PlatformProgramFolder(), CurrentFolderOfProcess()); !clash.empty()) {
        std::fprintf(stderr, "qd-update: %s\nTry qd-update --help.\n", clash.c_str());
        return EXIT_USAGE;
    }
    InstallInterruptHandlers();
    // The port is remembered by the dialog's own rule: on Linux the device
    // (ComDevice) beside the number, so that the dialog's next start selects
    // the adapter used here.
    RememberedPortSettings settings(MakePlatformSettings(SETTINGS_COMPANY, SETTINGS_APP_NAME), PlatformPortCatalog());
    RunEnvironment env;
    env.m_Clock = &SystemClock();
    env.m_Catalog = &PlatformPortCatalog();
    env.m_Settings = &settings;
    env.m_ProgramFolder = PlatformProgramFolder();
    env.m_CurrentFolder = CurrentFolderOfProcess();
    bool freshTempFolder = false;
    env.m_TempFolder = PlatformTempFolder(&freshTempFolder);
    env.m_Interrupted = [] { return InterruptRequested(); };
    env.m_DeviceVanished = [](const std::string& device) { return DeviceVanished(device); };
    const bool terminal = StderrIsTerminal();
    env.m_Bar = options.m_Progress == ProgressStyle::Bar || (options.m_Progress == ProgressStyle::Auto && terminal);
    env.m_Columns = terminal ? TerminalColumns() : 0;
    env.m_StampLines = !terminal;
    const int code = RunUpdate(options, env);
    // A folder made for this run alone goes with it.
    if (freshTempFolder)
        RemoveFreshTempFolder(env.m_TempFolder);
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const ParseResult parsed = ParseOptions(args);
    if (!parsed.m_Ok) {
        std::fprintf(stderr, "qd-update: %s\nTry qd-update --help.\n", parsed.m_Error.c_str());
        return EXIT_USAGE;
    }
    const CliOptions& o = parsed.m_Options;
    switch (o.m_Command) {
    case Command::Help:
        std::fputs(USAGE, stdout);
        return EXIT_OK;
    case Command::Version:
        std::printf("qd-update %s\n", PROGRAM_VERSION);
        return EXIT_OK;
    case Command::ListPorts:
        return ListPortsCommand(o);
    case Command::Convert:
        return RunConvert(o.m_ConvertHex, o.m_ConvertOut, stdout, stderr);
    case Command::Report:
        return RunReport(ReportRequestOf(o, UnixMsNow()), stdout, stderr);
    case Command::Update:
        return UpdateCommand(o);
    }
    return EXIT_USAGE;
}
