#include "cli/convert_command.h"

#include "station/console_text.h"
#include "station/exit_codes.h"
#include "cli/terminal.h"
#include "station/system_error.h"
#include "cli/cli_texts.h"
#include "core/texts.h"
#include "firmware/page_image.h"
#include "platform/file_io.h"
#include "platform/safe_file.h"

#include <memory>

namespace qd::cli {

namespace {

constexpr size_t READ_BLOCK = 64 * 1024;

void Say(std::FILE* f, const std::string& text)
{
    std::fputs((text + "\n").c_str(), f);
    std::fflush(f);
}

} // namespace

int RunConvert(const std::string& hexPath, const std::string& outPath, std::FILE* out, std::FILE* err)
{
    FileReader hex;
    if (!hex.Open(hexPath)) {
        Say(err, TrimBoxPadding(text::CANNOT_OPEN_HEX) + "\n" + ShownText(hexPath) + " (" + DescribeSystemError(hex.LastError()) + ")");
        return EXIT_HEX_MISSING;
    }
    // The image would replace the HEX file it is made from (the same name, or
    // a link to it): refused before anything is read or written.
    if (hex.IsFileAt(outPath)) {
        Say(err, ConvertOutputIsInput(ShownText(outPath)));
        return EXIT_OUTPUT_FILE;
    }
    HexPageConverter converter;
    auto block = std::make_unique<char[]>(READ_BLOCK);
    for (;;) {
        const long long n = hex.Read(block.get(), READ_BLOCK);
        if (n < 0) {
            Say(err, TrimBoxPadding(text::CANNOT_OPEN_HEX) + "\n" + ShownText(hexPath) + " (" +
                         DescribeSystemError(hex.LastError()) + ")");
            return EXIT_HEX_MISSING;
        }
        if (n == 0 || !converter.Feed(std::string_view(block.get(), static_cast<size_t>(n))))
            break;
    }
    hex.Close();
    const HexConversion c = converter.Finish();
    if (!c.Ok()) {
        Say(err, TrimBoxPadding(text::INVALID_HEX) + "\n" + ShownText(hexPath) + ", " + c.Detail());
        return EXIT_HEX_INVALID;
    }

    // OUT is replaced only where it is a regular file; a link is written
    // through to its regular target, never replaced.
    const SafeWriteResult w = WriteFileSafely(outPath, c.m_Image.data(), c.m_Image.size());
    if (!w.Ok()) {
        Say(err, "Unable to write the page image " + ShownText(outPath) + " (" + w.Reason() + "); nothing was left behind.");
        return EXIT_OUTPUT_FILE;
    }
    Say(out, ShownText(outPath) + ": " + std::to_string(c.PageCount()) + " pages of " + std::to_string(PAGE_SIZE) + " bytes");
    if (c.PageCount() > MAX_SENDABLE_PAGES)
        Say(err, "Note: the boot loader takes at most " + std::to_string(MAX_SENDABLE_PAGES) +
                     " pages; an update with this firmware is refused.");
    return 0;
}

} // namespace qd::cli
