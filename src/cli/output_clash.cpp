/*
 * Compares each file the run would write with the firmware files it would read, and words the
 * first match as an error. The outputs are gathered first, so a run with neither trace nor log
 * returns before the firmware is looked up. ResolveFirmware then supplies the inputs, and
 * NameOneFile decides each comparison.
 */
#include "cli/output_clash.h"

#include "station/console_text.h"
#include "station/firmware_source.h"
#include "core/texts.h"
#include "platform/file_io.h"

#include <utility>
#include <vector>

namespace qd::cli {

std::string OutputClash(const CliOptions& options, const std::string& programFolder, const std::string& currentFolder)
{
    std::vector<std::pair<const char*, std::string>> outputs;
    if (!options.m_Trace.empty())
        outputs.emplace_back("--trace", options.m_Trace);
    if (!options.m_Log.empty())
        outputs.emplace_back("--log", options.m_Log);
    if (outputs.empty())
        return std::string();

    if (outputs.size() == 2 && NameOneFile(outputs[0].second, outputs[1].second))
        return "--log and --trace name the same file";

    // The files the run reads, as far as they can be found.
    const FirmwareSource firmware = ResolveFirmware(options.m_Firmware, programFolder, currentFolder);
    std::vector<std::pair<const char*, std::string>> inputs;
    // The option as typed wins, then the description that was found, then the default path, so
    // there is an input to compare even when the lookup found nothing.
    const std::string given = !options.m_Firmware.empty()        ? options.m_Firmware
                              : !firmware.m_DescriptionPath.empty() ? firmware.m_DescriptionPath
                                                                    : programFolder + text::DESCRIPTION_FILE_NAME;
    inputs.emplace_back(firmware.m_DescriptionPath.empty() && firmware.m_Ok ? "firmware file" : "firmware description",
                        given);
    // Skipped when it equals given, which is already in the list.
    if (!firmware.m_HexPath.empty() && firmware.m_HexPath != given)
        inputs.emplace_back("firmware file", firmware.m_HexPath);

    // --trace was added first, so its clash is the one reported when both outputs have one.
    for (const auto& [option, output] : outputs)
        for (const auto& [what, input] : inputs)
            if (NameOneFile(output, input))
                return std::string(option) + " names the " + what + " " + ShownText(input) +
                       ", which the run reads: name another file";
    return std::string();
}

} // namespace qd::cli
