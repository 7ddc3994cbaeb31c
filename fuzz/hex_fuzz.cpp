// libFuzzer target for the HEX to page image conversion. Besides the
// sanitizers' findings it checks the image's shape, that cutting the input
// into blocks changes nothing, and that the result agrees with a plain,
// slow model of the reader written straight from the rules in
// docs/page-image.md.
#include "firmware/page_image.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

using qd::HexFault;

// Result of the slow reader, compared field by field with the converter's. The defaults are
// already the answer for text that runs out before an end record, empty input included:
// NoEndRecord with line and column 0. An accepted file also keeps line and column 0.
struct Model {
    bool m_Ok = false;
    HexFault m_Fault = HexFault::NoEndRecord;
    size_t m_Line = 0;
    size_t m_Column = 0;
    std::vector<uint8_t> m_Image;
};

// Value of one hex digit in either case, or -1, which the caller turns into a fault at that
// character.
int Digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Replays the reader one record at a time and stops at the first fault or the first end record.
// Bytes go into a local image that is copied to the result only at the end record, so a refused
// file returns none.
Model RunModel(std::string_view raw)
{
    // Text mode: the file ends at a Ctrl-Z; CR LF becomes LF.
    raw = raw.substr(0, raw.find('\x1A'));
    std::string text;
    for (size_t i = 0; i < raw.size(); ++i) {
        // Only a CR directly before an LF is dropped; a lone CR stays in the text and is judged
        // like any other character.
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')
            continue;
        text.push_back(raw[i]);
    }

    Model m;
    std::vector<uint8_t> image(256, 0xFF); // the file, page by page
    // Index of the last byte the image holds, so image.size() is coveredEnd + 1 throughout.
    size_t coveredEnd = 255;
    uint32_t base = 0;
    size_t line = 1, lineStart = 0, pos = 0;
    while (pos < text.size()) {
        // fgets(buffer, 200, file)
        std::string read;
        // A read stops after 199 characters, so a longer line arrives in pieces, and each piece
        // must pass as a record of its own.
        while (pos < text.size() && read.size() < 199) {
            read.push_back(text[pos++]);
            if (read.back() == '\n')
                break;
        }
        const bool lineEnd = read.back() == '\n';
        if (lineEnd)
            read.pop_back();

        bool failed = false;
        // Turns an index into the current piece into a column counted from 1 in the whole line:
        // index 0 after a first piece of 199 characters is column 200.
        auto fail = [&](HexFault f, size_t at) {
            m.m_Fault = f;
            m.m_Line = line;
            m.m_Column = lineStart + at + 1;
            failed = true;
        };
        // Reads two digits at the given index. On failure it has already recorded the fault, so
        // the caller just returns m.
        auto byteAt = [&](size_t at) -> int {
            int v = 0;
            for (size_t i = at; i < at + 2; ++i) {
                if (i >= read.size()) {
                    fail(HexFault::ShortRecord, i);
                    return -1;
                }
                const int d = Digit(read[i]);
                if (d < 0) {
                    fail(HexFault::NotHexDigit, i);
                    return -1;
                }
                v = v * 16 + d;
            }
            return v;
        };

        // A line of exactly 199 characters leaves its line feed for the next read, which is then
        // empty with lineStart 199 and counts as LineTooLong, not NoStartCode.
        if (read.empty() || read[0] != ':') {
            fail(lineStart > 0 ? HexFault::LineTooLong : HexFault::NoStartCode, 0);
            return m;
        }
        const int n = byteAt(1);
        // Each field is read only if the one before it succeeded; otherwise a later failure would
        // overwrite the first fault's position.
        const int hi = n < 0 ? -1 : byteAt(3);
        const int lo = hi < 0 ? -1 : byteAt(5);
        const int type = lo < 0 ? -1 : byteAt(7);
        if (type < 0)
            return m;
        // The end record's count, address and checksum values are not checked, and whatever
        // follows it is ignored.
        if (type == 1) {
            m.m_Ok = true;
            m.m_Fault = HexFault::None;
            m.m_Image = image;
            return m;
        }
        if (type == 2) {
            const int sh = byteAt(9);
            const int sl = sh < 0 ? -1 : byteAt(11);
            if (sl < 0)
                return m;
            const uint32_t seg = static_cast<uint32_t>(sh * 256 + sl);
            // A zero segment resets the base with neither count nor checksum looked at. For
            // ":020000021000EC" the sum is 2+0+0+2+16+0+236 = 256, so it passes and the base
            // becomes 0x1000 * 16 = 0x10000.
            if (seg != 0) {
                if (n != 2) {
                    fail(HexFault::BadSegmentRecord, 1);
                    return m;
                }
                const int ck = byteAt(13);
                if (ck < 0)
                    return m;
                if ((n + hi + lo + 2 + sh + sl + ck) % 256 != 0) {
                    fail(HexFault::ChecksumMismatch, 13);
                    return m;
                }
            }
            base = seg * 16;
        } else if (type == 0) {
            if (n > 93) {
                fail(HexFault::TooManyDataBytes, 1);
                return m;
            }
            int sum = n + hi + lo;
            for (int i = 0; i < n; ++i) {
                const int v = byteAt(9 + 2 * static_cast<size_t>(i));
                if (v < 0)
                    return m;
                sum += v;
                // The offset does not wrap at 64 KB: with base 0, the second byte of a record at
                // FFFF lands at 0x10000.
                const size_t address = base + static_cast<size_t>(hi * 256 + lo + i);
                // Grows by whole pages of 0xFF, so addresses skipped by the file read as 0xFF.
                while (address > coveredEnd) {
                    image.resize(image.size() + 256, 0xFF);
                    coveredEnd += 256;
                }
                image[address] = static_cast<uint8_t>(v);
            }
            const int ck = byteAt(9 + 2 * static_cast<size_t>(n));
            if (ck < 0)
                return m;
            // The outer % 256 matters when the sum is a multiple of 256: ":01000000FF00" sums to
            // 256 and needs checksum 0, not 256. Type 0 adds nothing to the sum.
            if ((256 - sum % 256) % 256 != ck) {
                fail(HexFault::ChecksumMismatch, 9 + 2 * static_cast<size_t>(n));
                return m;
            }
        } else if (type != 3) {
            // Type 3 is the one remaining type let through, with its data and checksum unread.
            fail(HexFault::UnsupportedType, 7);
            return m;
        }
        (void)failed;
        // Line numbers advance only at a real line feed; a piece cut by the read limit moves
        // lineStart instead.
        if (lineEnd) {
            ++line;
            lineStart = 0;
        } else {
            lineStart += read.size();
        }
    }
    return m; // no end-of-file record
}

[[noreturn]] void Broken(const char* what)
{
    std::fprintf(stderr, "hex_fuzz: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const qd::HexConversion whole = qd::ConvertHexToPages(input);

    if (whole.Ok()) {
        // Even a file holding just an end record must give one full page.
        if (whole.m_Image.size() < qd::PAGE_SIZE || whole.m_Image.size() % qd::PAGE_SIZE != 0)
            Broken("image is not whole pages");
        if (whole.m_Fault != HexFault::None || whole.m_Line != 0 || !whole.Detail().empty())
            Broken("accepted file carries a fault");
    } else {
        if (!whole.m_Image.empty())
            Broken("refused file left an image");
        if (whole.m_Fault == HexFault::None || (whole.m_Line == 0) != (whole.m_Fault == HexFault::NoEndRecord))
            Broken("refused file without a proper fault");
        if (whole.Detail().empty())
            Broken("refused file without a detail");
    }

    // The same bytes in blocks whose size the input picks.
    const size_t block = size == 0 ? 1 : 1 + data[0] % 211;
    qd::HexPageConverter converter;
    // Blocks are 1 to 211 bytes, so cuts can fall inside a record or between CR and LF. Empty
    // input feeds nothing and goes straight to Finish.
    for (size_t at = 0; at < size; at += block)
        converter.Feed(input.substr(at, block));
    const qd::HexConversion pieces = converter.Finish();
    if (pieces.m_Status != whole.m_Status || pieces.m_Fault != whole.m_Fault || pieces.m_Line != whole.m_Line
        || pieces.m_Column != whole.m_Column || pieces.m_Image != whole.m_Image)
        Broken("blocks change the outcome");

    const Model model = RunModel(input);
    if (model.m_Ok != whole.Ok() || model.m_Fault != whole.m_Fault)
        Broken("outcome differs from the model");
    if (!model.m_Ok && (model.m_Line != whole.m_Line || model.m_Column != whole.m_Column))
        Broken("fault position differs from the model");
    if (model.m_Ok && model.m_Image != whole.m_Image)
        Broken("image differs from the model");
    return 0;
}
