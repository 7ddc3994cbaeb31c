/*
 * Reads the window program's arguments in one pass from left to right and gives back a
 * StationOptions, without printing, opening or starting anything. Options set their fields; a word
 * that is no option is sorted into the devices or the one firmware file. The first bad argument
 * ends the pass with an Error result that carries the message, so m_Action has to be looked at
 * before the other fields.
 */
#include "station/station_options.h"

#include "serial/network_port.h"
#include "station/station_view.h"

#include <cstdlib>

namespace qd::station {

const char* const STATION_USAGE =
    "Usage: qd-station [FIRMWARE] [DEVICE...] [options]\n"
    "Updates Corvane Qd Interface units on every serial port at once, from a window.\n"
    "\n"
    "FIRMWARE is a firmware description file (line 1 the version, line 2 the\n"
    "HEX file beside it) or an Intel HEX file; it can also be opened from the\n"
    "window or dropped on it. Each serial port present gets a tile; a started\n"
    "port waits for a unit's Reset, updates it and waits for the next unit.\n"
    "Start all starts the ports of USB adapters and the devices named here.\n"
    "DEVICE names a serial device: a built-in port for Start all to start too\n"
    "(/dev/ttyS0; on Windows COM1), or one beside the ports found (a\n"
    "/dev/serial/by-id link, a pseudo-terminal of qd-sim).\n"
    "\n"
    "  --log FILE       append each unit's result to FILE (default: units.log in\n"
    "                   the user's data folder, as qd-update writes it)\n"
    "  --start          start every port Start all starts (and every USB adapter\n"
    "                   plugged in later) at once\n"
    "  --exit-after N   end once N units have a result and none is being written\n"
    "                   (exit status 0 when every unit was updated, 16 otherwise)\n"
    "  --no-answer S    after S seconds without a unit's answer a waiting port says\n"
    "                   so, and waits on (default 60)\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "QD_WIRE_TRACE=FILE records every byte of every port in one wire trace.\n";

namespace {

// Builds a fresh result, so nothing parsed before the bad argument goes out with it. The text
// passed in brings its own line end.
StationOptions Error(std::string text)
{
    StationOptions o;
    o.m_Action = StationOptions::Action::Error;
    o.m_Error = "qd-station: " + std::move(text);
    return o;
}

// A whole number from `low` to `high`; false for anything else.
bool Number(const std::string& text, long low, long high, long* out)
{
    // strtol would take a sign and skip a leading space, so "+5" and " 5" have to be refused
    // before it.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ')
        return false;
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    // "30s" stops at the s and "abc" at its start, so *end is not zero; a number too large for a
    // long comes back as LONG_MAX, which the range refuses. *out keeps its value on failure.
    if (!end || *end || n < low || n > high)
        return false;
    *out = n;
    return true;
}

} // namespace

StationOptions ParseStationOptions(const std::vector<std::string>& args,
                                   const std::function<bool(const std::string&)>& isDevice)
{
    StationOptions o;
    o.m_NoAnswerMs = DEFAULT_NO_ANSWER_MS;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--start") {
            o.m_Start = true;
        } else if (a == "--log") {
            if (!hasValue || args[i + 1].empty())
                return Error("--log needs a file name\n");
            o.m_LogPath = args[++i];
        } else if (a == "--exit-after") {
            long n = 0;
            if (!hasValue || !Number(args[i + 1], 1, 1000000, &n))
                return Error("--exit-after needs a number of units (1 or more)\n");
            // The range fits an int and starts at 1, so 0 is left to mean that the option was not
            // given.
            o.m_ExitAfter = static_cast<int>(n);
            ++i;
        } else if (a == "--no-answer") {
            long n = 0;
            if (!hasValue || !Number(args[i + 1], 1, 86400, &n))
                return Error("--no-answer needs a number of seconds (1 to 86400)\n");
            // At most 86400 * 1000 = 86,400,000 ms, well within 32 bits.
            o.m_NoAnswerMs = static_cast<uint32_t>(n) * 1000;
            ++i;
        } else if (a == "-h" || a == "--help" || a == "/?") {
            // A fresh result, returned at once: arguments after the help option are not read, so a
            // mistake counts only when it stands before it.
            StationOptions help;
            help.m_Action = StationOptions::Action::Help;
            return help;
        } else if (a == "-V" || a == "--version") {
            StationOptions version;
            version.m_Action = StationOptions::Action::Version;
            return version;
        } else if (!a.empty() && a[0] == '-') {
            return Error("unknown option " + a + "\n\n" + STATION_USAGE);
        } else if (IsNetworkPortName(a) || (isDevice && isDevice(a))) {
            // Asked before the firmware, so the words may come in either order: with an isDevice
            // that knows /dev/ttyS0, "/dev/ttyS0 fw.txt" and "fw.txt /dev/ttyS0" give the same
            // result.
            o.m_Devices.push_back(a);
        } else if (o.m_Firmware.empty()) {
            o.m_Firmware = a;
        } else {
            return Error("one firmware file only (" + o.m_Firmware + " and " + a + ")\n");
        }
    }
    return o;
}

} // namespace qd::station
