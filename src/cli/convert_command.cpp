#include "cli/convert_command.h"

#include "cli/console_text.h"
#include "cli/exit_codes.h"
#include "cli/terminal.h"
#include "core/texts.h"
#include "firmware/page_image.h"
#include "platform/file_io.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

namespace qd::cli {

namespace {

constexpr size_t READ_BLOCK = 64 * 1024;

void Say(std::FILE* f, const std::string& text)
{
    std::fputs((text + "\n").c_str(), f);
    std::fflush(f);
}

// Writes the whole image beside OUT and renames it into place.
bool WriteImage(const std::vector<uint8_t>& image, const std::string& outPath, std::string* why)
{
    const std::string part = outPath + ".part";
    std::FILE* f = std::fopen(part.c_str(), "wb");
    if (!f) {
        *why = std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
    ok = (std::fflush(f) == 0) && ok;
    if (!ok)
        *why = std::strerror(errno);
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        *why = std::strerror(errno);
    }
    std::error_code ec;
    if (ok) {
        std::filesystem::rename(part, outPath, ec);
        if (ec) {
            ok = false;
            *why = ec.message();
        }
    }
    if (!ok)
        std::filesystem::remove(part, ec);
    return ok;
}

} // namespace

int RunConvert(const std::string& hexPath, const std::string& outPath, std::FILE* out, std::FILE* err)
{
    FileReader hex;
    if (!hex.Open(hexPath)) {
        Say(err, TrimBoxPadding(text::CANNOT_OPEN_HEX) + "\n" + hexPath + " (" + DescribeSystemError(hex.LastError()) + ")");
        return EXIT_HEX_MISSING;
    }
    HexPageConverter converter;
    auto block = std::make_unique<char[]>(READ_BLOCK);
    for (;;) {
        const long long n = hex.Read(block.get(), READ_BLOCK);
        if (n < 0) {
            Say(err, TrimBoxPadding(text::CANNOT_OPEN_HEX) + "\n" + hexPath + " (" +
                         DescribeSystemError(hex.LastError()) + ")");
            return EXIT_HEX_MISSING;
        }
        if (n == 0 || !converter.Feed(std::string_view(block.get(), static_cast<size_t>(n))))
            break;
    }
    hex.Close();
    const HexConversion c = converter.Finish();
    if (!c.Ok()) {
        Say(err, TrimBoxPadding(text::INVALID_HEX) + "\n" + hexPath + ", " + c.Detail());
        return EXIT_HEX_INVALID;
    }

    std::string why;
    if (!WriteImage(c.m_Image, outPath, &why)) {
        Say(err, "Unable to write the page image " + outPath + " (" + why + "); nothing was left behind.");
        return EXIT_OUTPUT_FILE;
    }
    Say(out, outPath + ": " + std::to_string(c.PageCount()) + " pages of " + std::to_string(PAGE_SIZE) + " bytes");
    if (c.PageCount() > MAX_SENDABLE_PAGES)
        Say(err, "Note: the boot loader takes at most " + std::to_string(MAX_SENDABLE_PAGES) +
                     " pages; an update with this firmware is refused.");
    return 0;
}

} // namespace qd::cli
