// libFuzzer target for qd-update's command line. Input: the arguments, cut
// at zero bytes. Checks that every command line gives either options or a
// one-line error, that what was accepted is whole, that parsing is
// repeatable, and that a wait given back as "S.mmm" seconds parses to the
// same milliseconds.
#include "cli/options.h"
#include "fuzz_check.h"

#include <algorithm>

namespace {

void Check(bool ok, const char* what)
{
    if (!ok)
        qdfuzz::Broken("options_fuzz", what);
}

constexpr uint32_t WEEK_MS = 7u * 24 * 3600 * 1000;

std::string AsSeconds(uint32_t ms)
{
    std::string frac = std::to_string(ms % 1000);
    frac.insert(0, 3 - frac.size(), '0');
    return std::to_string(ms / 1000) + "." + frac;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 2048)
        return 0;
    const std::vector<std::string> args = qdfuzz::SplitFields(data, size);
    using namespace qd::cli;
    const ParseResult r = ParseOptions(args);
    if (r.m_Ok) {
        Check(r.m_Error.empty(), "accepted with an error");
        const CliOptions& o = r.m_Options;
        // (--help and --version win over the rest of the line, whatever it holds.)
        if (o.m_Command == Command::Convert)
            Check(!o.m_ConvertHex.empty() && !o.m_ConvertOut.empty(), "--convert without both files");
        else if (o.m_Command == Command::Update || o.m_Command == Command::ListPorts)
            Check(o.m_ConvertHex.empty() && o.m_ConvertOut.empty(), "convert files outside --convert");
        if (o.m_Command == Command::Report)
            Check(!o.m_ReportLog.empty() && o.m_Ports.empty() && o.m_ConvertHex.empty() && !o.m_Json && !o.m_Repeat,
                  "--report without its log or with an update's options");
        else if (o.m_Command != Command::Help && o.m_Command != Command::Version)
            Check(o.m_ReportLog.empty() && !o.m_ReportSinceMs && !o.m_ReportCsv, "report options outside --report");
        if (o.m_ReportSinceMs)
            Check(*o.m_ReportSinceMs % 86400000 == 0, "--since is not the start of a day");
        if (o.m_WaitMs)
            Check(*o.m_WaitMs >= 1 && *o.m_WaitMs <= WEEK_MS, "wait outside a millisecond to a week");
        // --port auto is a station of its own: the one port, no --wait, and
        // --match only with it.
        if (o.m_Command == Command::Update && o.m_AutoPort)
            Check(o.m_Ports.size() == 1 && o.m_Repeat && !o.m_WaitMs, "--port auto beside another port or --wait");
        if (o.m_Command != Command::Help && o.m_Command != Command::Version) {
            Check(o.m_Match.empty() || (o.m_Command == Command::Update && o.m_AutoPort), "--match without --port auto");
            Check(!o.m_AutoPort || o.m_Command == Command::Update, "--port auto outside an update");
        }
    } else {
        Check(!r.m_Error.empty(), "refused without an error");
        // A refused value is quoted escaped: the error is one line of text,
        // whatever the command line holds.
        Check(std::none_of(r.m_Error.begin(), r.m_Error.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }),
              "error holds a line break or a control character");
    }
    const ParseResult again = ParseOptions(args);
    Check(again.m_Ok == r.m_Ok && again.m_Error == r.m_Error, "parsing is not repeatable");

    for (const std::string& a : args) {
        const std::optional<uint32_t> ms = ParseSeconds(a);
        if (!ms)
            continue;
        Check(*ms >= 1 && *ms <= WEEK_MS, "seconds outside a millisecond to a week");
        const std::optional<uint32_t> back = ParseSeconds(AsSeconds(*ms));
        Check(back && *back == *ms, "seconds do not read back");
    }
    return 0;
}
