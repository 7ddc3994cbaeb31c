/*
 * Turns the command line into a SimOptions and supplies the help text and the default link path.
 * The parser walks the arguments once, left to right, writing each accepted option straight into
 * the result and stopping at the first one it can't take. Faults pass through a table that says
 * which names exist and whether they need a number, then through a chain that sets the matching
 * field of the unit's options. Errors come back as text with a false return; nothing is printed
 * here.
 */
#include "sim_options.h"

#include <charconv>
#include <cstdlib>
#include <unistd.h>

namespace qd::simtool {

namespace {

// Accepts plain decimal digits only: from_chars takes no leading space or plus sign, and no minus
// for an unsigned type. The whole text must be used up, so "12x" fails because p stops at the x,
// and a value too large for 64 bits fails through ec. A number above max is still stored in out,
// so use out only after a true return.
bool ParseNumber(const std::string& text, uint64_t max, uint64_t& out)
{
    if (text.empty())
        return false;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && p == end && out <= max;
}

// takesNumber works both ways: when true the number must be given, when false giving one is an
// error.
struct FaultInfo {
    const char* name;
    bool takesNumber;
};

// A name must stand both here and in the chain in ApplyFault. Only here, it would be accepted and
// change nothing; only there, it would be refused as unknown.
constexpr FaultInfo FAULTS[] = {
    {"silence", false},      {"silent-query", false},     {"wrong-id", false},
    {"short-id", false},     {"long-id", false},          {"bad-ready", false},
    {"no-ready", false},     {"junk-before-ready", false}, {"babble", false},
    {"resend", true},        {"resend-forever-page", true}, {"no-ack-after-page", true},
    {"vanish-after-page", true}, {"stop-reading", false},    {"stop-reading-after-page", true},
    {"vanish-at-end", false},    {"restart-after-page", true}, {"slow-ack", true},
};

// Also the limit for slow-ack, since each numbered fault but resend shares it. It keeps the casts
// to uint16_t in ApplyFault from losing bits.
constexpr uint64_t MAX_PAGE = 0xFFFE; // 0xFFFF is the end command
constexpr uint64_t MAX_RESENDS = 1000;
// --reset-after: a day at most.
constexpr uint64_t MAX_RESET_AFTER_MS = 24ull * 3600 * 1000;
// --flash-size and --dump-size: far beyond any unit, small enough to hold.
constexpr uint64_t MAX_MEMORY_BYTES = 16ull * 1024 * 1024;

} // namespace

// An unknown name gives false, so the parser leaves the next argument alone and ApplyFault reports
// the bad name.
bool FaultTakesNumber(const std::string& name)
{
    for (const FaultInfo& f : FAULTS)
        if (name == f.name)
            return f.takesNumber;
    return false;
}

// Checks the name and its number before touching unit, so a refused fault leaves unit as it was.
// Calls add up: faults that set different fields combine, while those that share one, such as
// wrong-id and short-id, leave the last one given in force.
bool ApplyFault(const std::string& name, const std::optional<std::string>& value, sim::UnitOptions& unit,
                std::string& error)
{
    const FaultInfo* info = nullptr;
    for (const FaultInfo& f : FAULTS)
        if (name == f.name)
            info = &f;
    if (!info) {
        error = "unknown fault '" + name + "'";
        return false;
    }
    uint64_t n = 0;
    if (info->takesNumber) {
        // With these limits "resend=1000" passes and "resend=1001" fails, while "slow-ack=1001" is
        // fine, as its limit is 65534.
        const uint64_t max = name == "resend" ? MAX_RESENDS : MAX_PAGE;
        // A missing number and a malformed one end up here together; the message quotes the text
        // only if there was some.
        if (!value || !ParseNumber(*value, max, n)) {
            error = "fault '" + name + "' needs a number from 0 to " + std::to_string(max) +
                    (value ? ", not '" + *value + "'" : "");
            return false;
        }
    } else if (value) {
        error = "fault '" + name + "' takes no number";
        return false;
    }

    if (name == "silence")
        unit.silentReady = true;
    else if (name == "silent-query")
        unit.silentQuery = true;
    else if (name == "wrong-id")
        unit.identification = "VE4/8-2.10-2560";
    else if (name == "short-id")
        unit.identification = "VE4/8-2.11-256";
    else if (name == "long-id")
        unit.identification = "VE4/8-2.11-25600";
    else if (name == "bad-ready")
        unit.readyAnswer = {0x0A, proto::ACK};
    else if (name == "no-ready")
        unit.readyAnswer.clear();
    else if (name == "junk-before-ready")
        unit.junkBeforeReady = {0x00, 0x55};
    else if (name == "babble")
        unit.babble = true;
    else if (name == "resend")
        unit.resendsPerPage = static_cast<uint32_t>(n);
    else if (name == "resend-forever-page")
        unit.resendForeverPage = static_cast<uint16_t>(n);
    else if (name == "no-ack-after-page")
        unit.unansweredPage = static_cast<uint16_t>(n);
    else if (name == "vanish-after-page")
        unit.vanishAfterPage = static_cast<uint16_t>(n);
    else if (name == "stop-reading")
        unit.stopReading = true;
    else if (name == "stop-reading-after-page")
        unit.stopReadingAfterPage = static_cast<uint16_t>(n);
    else if (name == "slow-ack")
        unit.slowAckMs = static_cast<uint32_t>(n);
    else if (name == "vanish-at-end")
        unit.vanishAtEnd = true;
    else if (name == "restart-after-page")
        unit.restartAfterPage = static_cast<uint16_t>(n);
    return true;
}

// On failure, out keeps the options accepted before the bad one, so the caller should not use it.
// A repeated option overwrites the earlier value, except that faults accumulate.
bool ParseSimOptions(const std::vector<std::string>& args, SimOptions& out, std::string& error)
{
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::optional<std::string> inlineValue;
        // Only the first '=' splits, so "--link=/tmp/a=b" becomes "--link" with the value
        // "/tmp/a=b".
        if (arg.rfind("--", 0) == 0) {
            const size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                inlineValue = arg.substr(eq + 1);
                arg.resize(eq);
            }
        }
        // An inline value wins; otherwise the next argument is consumed by moving the loop's own
        // index, even if it starts with "--". "--link=" counts as a value, an empty one, which is
        // why the path options test for empty themselves.
        auto value = [&](std::string& v) {
            if (inlineValue) {
                v = *inlineValue;
                return true;
            }
            if (i + 1 >= args.size()) {
                error = arg + " needs a value";
                return false;
            }
            v = args[++i];
            return true;
        };
        auto number = [&](uint64_t max, uint64_t& n) {
            std::string v;
            if (!value(v))
                return false;
            if (!ParseNumber(v, max, n)) {
                error = arg + " needs a number from 0 to " + std::to_string(max) + ", not '" + v + "'";
                return false;
            }
            return true;
        };
        uint64_t n = 0;
        if (arg == "-h" || arg == "--help") {
            // Parsing goes on after this, so a bad argument later still makes the call fail.
            out.help = true;
        } else if (arg == "--link") {
            if (!value(out.linkPath))
                return false;
            if (out.linkPath.empty()) {
                error = "--link needs a path";
                return false;
            }
        } else if (arg == "--reset-after") {
            if (!number(MAX_RESET_AFTER_MS, n))
                return false;
            out.resetAfterMs = static_cast<uint32_t>(n);
        } else if (arg == "--reset-on-poll") {
            out.unit.resetOnPoll = true;
        } else if (arg == "--dump") {
            if (!value(out.dumpPath))
                return false;
            if (out.dumpPath.empty()) {
                error = "--dump needs a file name";
                return false;
            }
        } else if (arg == "--record") {
            if (!value(out.recordPath))
                return false;
            if (out.recordPath.empty()) {
                error = "--record needs a file name";
                return false;
            }
        } else if (arg == "--dump-size") {
            if (!number(MAX_MEMORY_BYTES, n))
                return false;
            out.dumpSize = static_cast<size_t>(n);
        } else if (arg == "--flash-size") {
            if (!number(MAX_MEMORY_BYTES, n))
                return false;
            // Zero is tested by itself because it would pass as a multiple of the page size.
            if (n == 0 || n % proto::PAGE_SIZE != 0) {
                error = "--flash-size must be a positive multiple of " + std::to_string(proto::PAGE_SIZE);
                return false;
            }
            out.unit.flashBytes = static_cast<size_t>(n);
        } else if (arg == "--exit-when-done") {
            out.exitWhenDone = true;
        } else if (arg == "--log") {
            out.log = true;
        } else if (arg == "--banner") {
            out.unit.banner = true;
        } else if (arg == "--fault") {
            std::string faultText;
            if (!value(faultText))
                return false;
            // "--fault resend 3", "--fault resend=3" or "--fault=resend=3".
            std::string name = faultText;
            // Stays unset, unlike an empty text, when no number was given; ApplyFault tells the
            // two apart.
            std::optional<std::string> faultValue;
            const size_t eq = faultText.find('=');
            if (eq != std::string::npos) {
                name = faultText.substr(0, eq);
                faultValue = faultText.substr(eq + 1);
            } else if (FaultTakesNumber(name) && i + 1 < args.size()) {
                // Only a fault that needs a number takes the next argument, so in "--fault babble
                // --log" the second option survives.
                faultValue = args[++i];
            }
            if (!ApplyFault(name, faultValue, out.unit, error))
                return false;
        } else {
            // Quotes args[i], not arg, which has lost anything from '=' on.
            error = "unknown argument '" + args[i] + "'";
            return false;
        }
    }
    return true;
}

std::string SimUsage()
{
    // The defaults shown are computed, but the fault names are typed by hand and must be kept in
    // step with FAULTS.
    return "usage: qd-sim [options]\n"
           "Plays the interface unit's boot loader on a pseudo-terminal.\n"
           "\n"
           "  --link PATH            symlink to the port (default " +
           DefaultLinkPath() +
           ")\n"
           "  --reset-after MS       press Reset MS milliseconds after the start\n"
           "  --reset-on-poll        press Reset when the first poll byte reaches the\n"
           "                         application\n"
           "  --dump FILE            write the flash at the end command and at exit\n"
           "  --record FILE          write every byte the host sent, in order, at exit\n"
           "  --dump-size BYTES      bytes to dump (default: up to the highest page written)\n"
           "  --flash-size BYTES     flash size, a multiple of " +
           std::to_string(proto::PAGE_SIZE) + " (default " + std::to_string(sim::UnitOptions{}.flashBytes) +
           ")\n"
           "  --exit-when-done       exit after the end command once the host lets go of\n"
           "                         the port\n"
           "  --banner               the application answers polls with a banner line\n"
           "  --log                  print events to stderr\n"
           "  --fault NAME [N]       silence | silent-query | wrong-id | short-id |\n"
           "                         long-id | bad-ready | no-ready | junk-before-ready |\n"
           "                         babble | resend N | resend-forever-page K |\n"
           "                         no-ack-after-page K | slow-ack MS |\n"
           "                         vanish-after-page K | vanish-at-end |\n"
           "                         restart-after-page K |\n"
           "                         stop-reading | stop-reading-after-page K\n"
           "                         (may be given more than once)\n"
           "\n"
           "Reset: SIGUSR1, or a line 'r' on standard input. Other lines: 's' status,\n"
           "'q' quit.\n"
           "SIGTERM and SIGINT dump the flash, remove the link and exit 0.\n";
}

std::string DefaultLinkPath()
{
    // A relative or empty value is ignored, as the link would then depend on the working
    // directory.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/')
        return std::string(runtime) + "/qd-sim/ttyQD0";
    // The user id keeps users apart in the shared folder: id 1000 gets /tmp/qd-sim-1000/ttyQD0.
    // The link needs a folder of its own, because PtyLine::MakeLink can insist on one closed to
    // others, which /tmp is not.
    return "/tmp/qd-sim-" + std::to_string(getuid()) + "/ttyQD0";
}

} // namespace qd::simtool
