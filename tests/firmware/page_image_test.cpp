/*
 * Tests the conversion of Intel HEX text into a flash image of whole 256-byte pages, first in
 * memory and then as a file on disk. Small builders put record lines together and compute their
 * checksums, and tables of named cases feed them to two parameterized tests, one for accepted
 * files and one for refused files. Expected images come from a separate builder that lays bytes
 * over 0xFF, so they do not depend on the converter under test. Further tests feed the text in
 * blocks, compare against a toolchain fixture and check the page sum. The file tests work in a
 * temporary folder which their fixture creates and removes around each test.
 */
#include "firmware/page_image.h"
#include "platform/page_image_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace qd {
namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

// Gives the low eight bits as two upper-case digits, so 0x1AB comes out as "AB". Callers split
// wider values into bytes first.
std::string Hex2(unsigned v)
{
    static const char* digits = "0123456789ABCDEF";
    return {digits[(v >> 4) & 0xF], digits[v & 0xF]};
}

// One record line without its line end, checksum computed unless given.
std::string Record(unsigned type, unsigned offset, const Bytes& data, int checksum = -1)
{
    // The sum covers count, both offset bytes, type and data, but not the start colon. Data must
    // stay below 256 bytes, because the count field holds a single byte.
    unsigned sum = static_cast<unsigned>(data.size()) + (offset >> 8) + (offset & 0xFF) + type;
    std::string line = ":" + Hex2(static_cast<unsigned>(data.size())) + Hex2(offset >> 8) + Hex2(offset & 0xFF) + Hex2(type);
    for (uint8_t b : data) {
        line += Hex2(b);
        sum += b;
    }
    // The checksum brings the byte sum to zero modulo 256. Bytes 12 AB 34 CD at offset 0x0010 sum
    // to 0x1D2 with the header, so the low byte 0xD2 gives 0x2E. The last mask is needed when the
    // low byte is already zero: 256 would not fit, and it becomes 00.
    return line + Hex2(checksum >= 0 ? static_cast<unsigned>(checksum) : (256 - (sum & 0xFF)) & 0xFF);
}

std::string Data(unsigned offset, const Bytes& data)
{
    return Record(0x00, offset, data);
}

// Builds a type 02 record with the segment as two bytes, high byte first. The converter adds the
// segment times 16 to later offsets, so segment 0x0100 moves offset 0x0010 to address 0x1010.
std::string Segment(unsigned segment)
{
    return Record(0x02, 0, {static_cast<uint8_t>(segment >> 8), static_cast<uint8_t>(segment)});
}

// An end-of-file record has only its type byte 01 to sum, hence the checksum FF. It carries no
// line end, so cases can also use it as the unfinished last line of a file.
const std::string END = ":00000001FF";

// Puts the line end after each line, the last one included. Cases that need a last line without
// one append it to the result themselves.
std::string File(const std::vector<std::string>& lines, const std::string& eol = "\n")
{
    std::string text;
    for (const auto& l : lines)
        text += l + eol;
    return text;
}

// Gives consecutive byte values that wrap from 0xFF to 0x00, so a byte placed at a wrong address
// within a run shows up in the comparison.
Bytes Counting(size_t count, uint8_t first)
{
    Bytes b(count);
    for (size_t i = 0; i < count; ++i)
        b[i] = static_cast<uint8_t>(first + i);
    return b;
}

struct Placed {
    // The full address in the image, with any segment base already added, not the offset written
    // in the record.
    uint32_t m_Address;
    Bytes m_Bytes;
};

// Builds the expected image: untouched bytes stay 0xFF, and where pieces overlap the later one
// wins, as with records. There is no bounds check, so each piece must fit within the given pages.
Bytes Image(size_t pages, const std::vector<Placed>& placed)
{
    Bytes image(pages * PAGE_SIZE, 0xFF);
    for (const auto& p : placed)
        std::copy(p.m_Bytes.begin(), p.m_Bytes.end(), image.begin() + p.m_Address);
    return image;
}

// ---------------------------------------------------------------------------
// Files the conversion accepts, and the image each gives.

struct GoodCase {
    const char* m_Name;
    std::string m_Hex;
    // Counts from address zero up to the last page that holds data, so empty pages below the data
    // count too: data only at 0x0100 still gives 2.
    size_t m_Pages;
    std::vector<Placed> m_Placed;
};

std::string Lower(std::string line)
{
    // The cast to unsigned char matters because std::tolower is undefined for negative values
    // other than EOF. The colon and the decimal digits pass through unchanged.
    for (char& c : line)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return line;
}

// Fills the line up to an exact length to probe the limit of 199 characters per read. A 16-byte
// data record has 43 characters, so the filler falls behind its checksum, where text is ignored. A
// line longer than the length would be cut.
std::string PaddedTo(std::string line, size_t length)
{
    line.resize(length, 'x');
    return line;
}

std::vector<GoodCase> GoodCases()
{
    const Bytes a = Counting(16, 0x10);
    const Bytes b = Counting(16, 0x80);
    // Page counts follow from the last data byte. Sixteen bytes at 0xFFF8 end at 0x10007, which
    // lies in page 256, so 257 pages are expected and the address must not wrap at 64 KiB. A
    // record without data does not extend the image, and even a file with no data gives one page
    // of 0xFF. 93 data bytes is the largest count accepted; the refused cases start at 94.
    return {
        {"OnlyEndRecord", File({END}), 1, {}},
        {"TwoDistantRuns", File({Data(0x0000, a), Data(0x1000, b), END}), 17, {{0x0000, a}, {0x1000, b}}},
        {"DataFromPageOne", File({Data(0x0100, a), END}), 2, {{0x0100, a}}},
        {"LastByteOfPage", File({Data(0x01FF, {0x42}), END}), 2, {{0x01FF, {0x42}}}},
        {"LaterRecordWins", File({Data(0x0000, a), Data(0x0008, b), END}), 1, {{0x0000, a}, {0x0008, b}}},
        {"LowerCaseDigits", File({Lower(Data(0x0010, {0x12, 0xAB, 0x34, 0xCD})), END}), 1,
         {{0x0010, {0x12, 0xAB, 0x34, 0xCD}}}},
        {"ZeroCountRecord", File({Data(0x0300, {}), END}), 1, {}},
        {"NinetyThreeBytes", File({Data(0x0000, Counting(93, 0)), END}), 1, {{0x0000, Counting(93, 0)}}},
        {"SpillsAbove64KiB", File({Data(0xFFF8, a), END}), 257, {{0xFFF8, a}}},
        {"CrLfLineEnds", File({Data(0x0000, a), END}, "\r\n"), 1, {{0x0000, a}}},
        {"LastLineWithoutLineEnd", File({Data(0x0000, a)}) + END, 1, {{0x0000, a}}},
        {"EndRecordWithoutChecksum", File({Data(0x0000, a), ":00000001"}), 1, {{0x0000, a}}},
        {"EndRecordWrongChecksum", File({Data(0x0000, a), ":0000000100"}), 1, {{0x0000, a}}},
        {"EndRecordCountAndOffsetIgnored", File({":10FFFF0155"}), 1, {}},
        {"NothingAfterEndIsRead", File({END, "", " junk", ":04000004ZZ", Data(0x0000, a)}), 1, {}},
        {"StartSegmentSkippedWrongChecksum", File({":0400000300000000FF", Data(0, a), END}), 1, {{0, a}}},
        {"SegmentZeroSkippedWrongChecksum", File({":020000020000AA", Data(0, a), END}), 1, {{0, a}}},
        {"SegmentZeroWithOddCountSkipped", File({":0500000200000102030405", Data(0, a), END}), 1, {{0, a}}},
        {"CtrlZAfterEndRecord", File({Data(0, a), END}) + "\x1A", 1, {{0, a}}},
        {"TextAfterChecksumIgnored", File({Data(0x0000, a) + "  ; comment", END}), 1, {{0x0000, a}}},
        {"SegmentPlacesAtFullAddress", File({Segment(0x0100), Data(0x0010, a), END}), 17, {{0x1010, a}}},
        {"SegmentZeroAgainReturnsToBase", File({Segment(0x0100), Segment(0x0000), Data(0x0010, a), END}), 1,
         {{0x0010, a}}},
        // The rest of a line beyond 199 characters is read as a line of its
        // own; here it is an end-of-file record.
        {"RestOfLongLineIsRead", PaddedTo(Data(0x0000, a), 199) + END + "\n" + Data(0x0100, b) + "\n", 1,
         {{0x0000, a}}},
        // CR LF counts as one character of the 199.
        {"CrLfFitsLongestRead", PaddedTo(Data(0, a), 198) + "\r\n" + END + "\r\n", 1, {{0, a}}},
    };
}

class GoodHex : public testing::TestWithParam<GoodCase> {};

// The status is asserted first, so a refused file stops here and prints its reason instead of a
// long image difference.
TEST_P(GoodHex, GivesItsImage)
{
    const GoodCase& c = GetParam();
    const HexConversion r = ConvertHexToPages(c.m_Hex);
    ASSERT_EQ(r.m_Status, HexStatus::Ok) << r.Detail();
    EXPECT_EQ(r.m_Fault, HexFault::None);
    EXPECT_EQ(r.Detail(), "");
    EXPECT_EQ(r.PageCount(), c.m_Pages);
    EXPECT_EQ(r.m_Image, Image(c.m_Pages, c.m_Placed));
}

// The case name becomes part of the test name, so it must be unique in its table and use only
// characters GoogleTest permits there.
INSTANTIATE_TEST_SUITE_P(PageImage, GoodHex, testing::ValuesIn(GoodCases()),
                         [](const auto& info) { return std::string(info.param.m_Name); });

// ---------------------------------------------------------------------------
// Files the conversion refuses, and where it says the fault lies.

struct BadCase {
    const char* m_Name;
    std::string m_Hex;
    HexFault m_Fault;
    // Line and column count from 1. Both are 0 when the fault belongs to the whole file, as with a
    // missing end record.
    size_t m_Line;
    size_t m_Column;
};

std::vector<BadCase> BadCases()
{
    const Bytes a = Counting(16, 0x10);
    std::string badData = Data(0x0000, a);
    // String indexes count from 0 and reported columns from 1, so the character changed at index
    // 12 is expected at column 13. The same shift applies to the other damaged records here.
    badData[12] = 'G';
    std::string badCount = Data(0x0000, a);
    badCount[2] = 'x';
    std::string badChecksum = Data(0x0000, a);
    badChecksum[badChecksum.size() - 1] = ' ';
    std::string wrongChecksum = Data(0x0000, a);
    // Swaps the last digit for another valid one, so the line fails on its checksum value and not
    // as a bad digit. The fault is then reported at column 42, where the two checksum digits of
    // the 43-character line begin.
    wrongChecksum.back() = wrongChecksum.back() == '0' ? '1' : '0';
    std::string controlInData = Data(0x0000, a);
    // The NUL must reach the converter as an ordinary character. It does because the text is
    // joined as std::string, which keeps its length and does not stop at a zero byte.
    controlInData[20] = '\0';
    // A short record is reported one column past its last character: a line cut to 30 characters
    // gives column 31. Faults in the count or its limits point at column 2, where the count field
    // starts, and an unsupported type at column 8.
    return {
        {"EmptyFile", "", HexFault::NoEndRecord, 0, 0},
        {"MissingEndRecord", File({Data(0x0000, a)}), HexFault::NoEndRecord, 0, 0},
        {"OnlyLineEnds", "\n\n", HexFault::NoStartCode, 1, 1},
        {"EmptyLineBeforeEnd", File({Data(0x0000, a), "", END}), HexFault::NoStartCode, 2, 1},
        {"BlankBeforeStartCode", File({" " + Data(0x0000, a), END}), HexFault::NoStartCode, 1, 1},
        {"ExtendedLinearAddressAtZero", File({":020000040000FA", END}), HexFault::UnsupportedType, 1, 8},
        {"StartLinearAddress", File({":0400000500000000F7", END}), HexFault::UnsupportedType, 1, 8},
        {"WrongChecksum", File({Data(0x0000, a), wrongChecksum, END}), HexFault::ChecksumMismatch, 2, 42},
        {"NonHexInData", File({badData, END}), HexFault::NotHexDigit, 1, 13},
        {"NonHexInCount", File({badCount, END}), HexFault::NotHexDigit, 1, 3},
        {"NonHexInChecksum", File({badChecksum, END}), HexFault::NotHexDigit, 1, 43},
        {"NulInData", File({controlInData, END}), HexFault::NotHexDigit, 1, 21},
        {"NonHexInEndRecordType", File({":000000G1FF"}), HexFault::NotHexDigit, 1, 8},
        {"OnlyStartCode", File({":", END}), HexFault::ShortRecord, 1, 2},
        {"TypeCutShort", File({":1000000", END}), HexFault::ShortRecord, 1, 9},
        {"DataCutShort", File({Data(0x0000, a).substr(0, 30), END}), HexFault::ShortRecord, 1, 31},
        {"ChecksumCutShort", File({Data(0x0000, a).substr(0, 42), END}), HexFault::ShortRecord, 1, 43},
        {"NinetyFourBytes", File({Data(0x0000, Counting(94, 0)), END}), HexFault::TooManyDataBytes, 1, 2},
        {"CountFFOnShortLine", File({":FF00000000", END}), HexFault::TooManyDataBytes, 1, 2},
        {"SegmentWithoutValue", File({":00000002FE", END}), HexFault::ShortRecord, 1, 12},
        {"NonZeroSegmentWrongChecksum", File({":020000021000FF", END}), HexFault::ChecksumMismatch, 1, 14},
        {"NonZeroSegmentOddCount", File({":0300000210000000", END}), HexFault::BadSegmentRecord, 1, 2},
        // 199 characters and the line end: the line end alone is the next read.
        {"LineOfExactly199", File({PaddedTo(Data(0, a), 199), END}), HexFault::LineTooLong, 1, 200},
        {"LongLineRestIsText", File({PaddedTo(Data(0, a), 250), END}), HexFault::LineTooLong, 1, 200},
        // A lone CR is no line end: the end record is text after a checksum.
        // Text mode ends the file at Ctrl-Z, whatever follows.
        {"CtrlZEndsTheFile", Data(0, a) + "\x1A\n" + END + "\n", HexFault::NoEndRecord, 0, 0},
        {"LoneCrIsNoLineEnd", Data(0, a) + "\r" + END + "\r", HexFault::NoEndRecord, 0, 0},
        {"FaultOnLaterLine", File({Data(0, a), Data(0x10, a), Data(0x20, a), ":0"}, "\r\n"),
         HexFault::ShortRecord, 4, 3},
    };
}

class BadHex : public testing::TestWithParam<BadCase> {};

TEST_P(BadHex, IsInvalidAndSaysWhere)
{
    const BadCase& c = GetParam();
    const HexConversion r = ConvertHexToPages(c.m_Hex);
    EXPECT_EQ(r.m_Status, HexStatus::InvalidHex);
    EXPECT_EQ(r.m_Fault, c.m_Fault) << r.Detail();
    EXPECT_EQ(r.m_Line, c.m_Line);
    EXPECT_EQ(r.m_Column, c.m_Column);
    // A refused file must not hand back a partial image, even when valid records came before the
    // fault.
    EXPECT_TRUE(r.m_Image.empty());
}

INSTANTIATE_TEST_SUITE_P(PageImage, BadHex, testing::ValuesIn(BadCases()),
                         [](const auto& info) { return std::string(info.param.m_Name); });

// ---------------------------------------------------------------------------

TEST(PageImage, RecordOrderDoesNotMatterWithoutOverlap)
{
    std::vector<std::string> records;
    // 32 records of 32 bytes fill 0x000 to 0x3FF without gaps or overlap, which makes the four
    // pages expected below. With overlap the order would matter, since the later record wins.
    for (unsigned offset = 0; offset < 0x400; offset += 0x20)
        records.push_back(Data(offset, Counting(32, static_cast<uint8_t>(offset))));
    // The reversed copy is taken before the end record is added. Otherwise that record would come
    // first and nothing after it would be read.
    std::vector<std::string> descending(records.rbegin(), records.rend());
    records.push_back(END);
    descending.push_back(END);

    const HexConversion up = ConvertHexToPages(File(records));
    const HexConversion down = ConvertHexToPages(File(descending));
    ASSERT_TRUE(up.Ok());
    ASSERT_TRUE(down.Ok());
    EXPECT_EQ(up.PageCount(), 4u);
    EXPECT_EQ(up.m_Image, down.m_Image);
}

TEST(PageImage, DetailNamesLineAndReason)
{
    const Bytes a = Counting(16, 0);
    std::string wrong = Data(0, a);
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    // The text names a column only for some faults: a wrong digit needs it, while a checksum
    // mismatch or an unsupported type gives just the line. A fault of the whole file names
    // neither.
    EXPECT_EQ(ConvertHexToPages(File({Data(0, a), Data(0x10, a), wrong, END})).Detail(),
              "line 3: checksum mismatch");
    EXPECT_EQ(ConvertHexToPages(File({":1000000G"})).Detail(), "line 1, column 9: not a hexadecimal digit");
    EXPECT_EQ(ConvertHexToPages(File({Data(0, a)})).Detail(), "no end-of-file record");
    EXPECT_EQ(ConvertHexToPages(File({":020000040000FA"})).Detail(), "line 1: record type other than 00 to 03");
}

// Blocks may cut lines and CR LF pairs anywhere; the outcome must not change.
TEST(PageImage, BlockBoundariesDoNotMatter)
{
    const Bytes a = Counting(32, 0x40);
    // The list mixes accepted and refused files: lines at and beyond the 199-character limit, CR
    // LF, lone CR, an empty line, Ctrl-Z and an end record without a checksum. Each has a state
    // that the converter must carry from one block to the next.
    const std::vector<std::string> files = {
        File({Data(0, a), Data(0x1F0, a), END}, "\r\n"),
        PaddedTo(Data(0, a), 199) + END + "\r\n",
        PaddedTo(Data(0, a), 198) + "\r\n" + END + "\r\n",
        PaddedTo(Data(0, a), 420) + "\r\n" + END,
        File({Data(0, a)}, "\r") + END + "\r",
        File({Data(0, a), "", END}, "\r\n"),
        File({Data(0, a), Data(0x20, Counting(93, 1))}) + ":00000001",
        File({Data(0, a)}, "\r") + "\x1A\n" + END + "\r\n",
    };
    for (size_t f = 0; f < files.size(); ++f) {
        // The conversion in one piece is the reference, so this test checks only that both ways
        // agree. Which result is right is settled by the case tables.
        const HexConversion whole = ConvertHexToPages(files[f]);
        // Block size 1 splits each CR LF pair, and 198 to 200 put the cut just before, at and just
        // after the longest read.
        for (size_t block : {1, 2, 3, 7, 198, 199, 200}) {
            HexPageConverter converter;
            // Feeding goes on even after the converter has settled, so blocks that come too late
            // must not change the result. substr shortens the last block at the end of the text.
            for (size_t at = 0; at < files[f].size(); at += block)
                converter.Feed(std::string_view(files[f]).substr(at, block));
            const HexConversion pieces = converter.Finish();
            EXPECT_EQ(pieces.m_Status, whole.m_Status) << "file " << f << " block " << block;
            EXPECT_EQ(pieces.m_Fault, whole.m_Fault) << "file " << f << " block " << block;
            EXPECT_EQ(pieces.m_Line, whole.m_Line) << "file " << f << " block " << block;
            EXPECT_EQ(pieces.m_Column, whole.m_Column) << "file " << f << " block " << block;
            EXPECT_EQ(pieces.m_Image, whole.m_Image) << "file " << f << " block " << block;
        }
    }
}

TEST(PageImage, ConverterSettlesAtEndRecord)
{
    HexPageConverter converter;
    EXPECT_TRUE(converter.Feed(Data(0, {1, 2}) + "\n"));
    // Feed returns true while it wants more input and false once the outcome is fixed. The junk
    // sits in the same block as the end record, so the rest of that block must be ignored as well.
    EXPECT_FALSE(converter.Feed(END + "\n" + "not even a record\n"));
    EXPECT_TRUE(converter.Settled());
    EXPECT_TRUE(converter.Finish().Ok());
}

// A file as avr-objcopy writes it for the ATmega2560 gives the image that
// srec_cat gives from it (the .bin beside it, filled with 0xFF).
TEST(PageImage, ToolchainFileMatchesReferenceImage)
{
    auto slurp = [](const std::string& name) {
        std::ifstream in(std::string(QD_TEST_FIXTURES) + "/hex/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string hex = slurp("blink_atmega2560.hex");
    const std::string bin = slurp("blink_atmega2560.bin");
    // A fixture that cannot be opened reads as an empty string, so this catches a wrong fixture
    // path before the conversion is blamed.
    ASSERT_FALSE(hex.empty());
    // The converter produces whole pages only, so the reference must be filled up to a page
    // boundary for the images to be equal.
    ASSERT_EQ(bin.size(), 2 * PAGE_SIZE);

    const HexConversion r = ConvertHexToPages(hex);
    ASSERT_TRUE(r.Ok()) << r.Detail();
    EXPECT_EQ(r.m_Image, Bytes(bin.begin(), bin.end()));
}

TEST(PageImage, PageChecksumIsPlainSum)
{
    Bytes page(PAGE_SIZE, 0xFF);
    // The sum is kept to eight bits: 256 times 0xFF is 0xFF00, which leaves 0x00. Changing one
    // byte to 0x01 takes away 0xFE and leaves 0x02, and the values 0 to 255 add up to 0x7F80,
    // which leaves 0x80.
    EXPECT_EQ(PageChecksum(page.data()), 0x00);
    page[0] = 0x01;
    EXPECT_EQ(PageChecksum(page.data()), 0x02);
    for (size_t i = 0; i < PAGE_SIZE; ++i)
        page[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(PageChecksum(page.data()), 0x80);
}

// ---------------------------------------------------------------------------
// The image file.

class PageImageFile : public testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        m_Dir = fs::temp_directory_path() / (std::string("qd_page_image_") + info->name());
        // Clears what an interrupted earlier run may have left, since the folder name depends only
        // on the test name. The HEX file is not created here; a test that needs one writes it
        // first.
        fs::remove_all(m_Dir);
        fs::create_directories(m_Dir);
        m_Hex = (m_Dir / "firmware.hex").string();
        m_Image = (m_Dir / "Hex.tmp").string();
    }
    void TearDown() override
    {
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of the teardown.
        fs::remove_all(m_Dir, ec);
    }
    static void Write(const std::string& path, const std::string& text)
    {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the conversion opens the file. Binary mode keeps CR LF and LF exactly as the test wrote
        // them.
        std::ofstream(path, std::ios::binary) << text;
    }
    // A missing file reads as empty, so comparing with a non-empty image also proves that the file
    // exists.
    static Bytes ReadAll(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }

    fs::path m_Dir;
    std::string m_Hex;
    std::string m_Image;
};

TEST_F(PageImageFile, WritesTheImage)
{
    const Bytes a = Counting(16, 0x21);
    Write(m_Hex, File({Data(0x0120, a), END}, "\r\n"));
    const PageImageResult r = BuildPageImageFile(m_Hex, m_Image);
    ASSERT_EQ(r.m_Status, PageImageStatus::Ok);
    EXPECT_EQ(r.m_PageCount, 2u);
    EXPECT_EQ(ReadAll(m_Image), Image(2, {{0x0120, a}}));
    // The converted bytes come back with the result: the transfer sends
    // these, not whatever the file may hold by then.
    EXPECT_EQ(r.m_Image, Image(2, {{0x0120, a}}));
}

TEST_F(PageImageFile, FailuresHandBackNoBytes)
{
    // This text has no end record, so it fails after its data was parsed; the missing file below
    // fails before any parsing. Neither may return bytes.
    Write(m_Hex, File({Data(0, {1, 2, 3})}));
    EXPECT_TRUE(BuildPageImageFile(m_Hex, m_Image).m_Image.empty());
    EXPECT_TRUE(BuildPageImageFile((m_Dir / "missing.hex").string(), m_Image).m_Image.empty());
}

// One name per process, so two programs at once never share an image.
TEST(PageImageFileName, CarriesTheProcessId)
{
    // The id is written in plain decimal without padding.
    EXPECT_EQ(PageImageFileName(4711), "Hex-4711.tmp");
    EXPECT_EQ(PageImageFileName(1), "Hex-1.tmp");
}

TEST_F(PageImageFile, EarlierImageIsEmptiedAndRewritten)
{
    // The old file is longer than the new image, so any bytes left beyond the first page would
    // show in the comparison.
    Write(m_Image, std::string(3 * PAGE_SIZE, '\x55'));
    Write(m_Hex, File({END}));
    ASSERT_EQ(BuildPageImageFile(m_Hex, m_Image).m_Status, PageImageStatus::Ok);
    EXPECT_EQ(ReadAll(m_Image), Bytes(PAGE_SIZE, 0xFF));
}

TEST_F(PageImageFile, MissingHexLeavesNoImage)
{
    // The old image must go even though the HEX file never opens, so that a failed run cannot
    // leave an earlier firmware's image under this name.
    Write(m_Image, "left from an earlier run");
    const PageImageResult r = BuildPageImageFile((m_Dir / "missing.hex").string(), m_Image);
    EXPECT_EQ(r.m_Status, PageImageStatus::CannotOpenHex);
    EXPECT_NE(r.m_SystemError, 0);
    EXPECT_FALSE(fs::exists(m_Image));
}

TEST_F(PageImageFile, FolderAsHexLeavesNoImage)
{
    // POSIX allows a folder to be opened for reading, so a successful open alone does not make the
    // path a usable HEX file.
    const PageImageResult r = BuildPageImageFile(m_Dir.string(), m_Image);
    EXPECT_EQ(r.m_Status, PageImageStatus::CannotOpenHex);
    EXPECT_FALSE(fs::exists(m_Image));
}

TEST_F(PageImageFile, InvalidHexLeavesNoImage)
{
    Write(m_Hex, File({Data(0, {1, 2, 3})}));
    const PageImageResult r = BuildPageImageFile(m_Hex, m_Image);
    EXPECT_EQ(r.m_Status, PageImageStatus::InvalidHex);
    EXPECT_EQ(r.m_Detail, "no end-of-file record");
    EXPECT_FALSE(fs::exists(m_Image));
}

TEST_F(PageImageFile, UncreatableImageIsReportedFirst)
{
    // The HEX file is missing too; the image comes first.
    PageImageResult r = BuildPageImageFile((m_Dir / "missing.hex").string(), (m_Dir / "no" / "Hex.tmp").string());
    EXPECT_EQ(r.m_Status, PageImageStatus::CannotCreateImage);
    EXPECT_NE(r.m_SystemError, 0);

    // A folder in the image's place is not removed.
    fs::create_directory(m_Image);
    // With a valid HEX file in place, the folder at the image's name is the only cause left for
    // the failure.
    Write(m_Hex, File({END}));
    r = BuildPageImageFile(m_Hex, m_Image);
    EXPECT_EQ(r.m_Status, PageImageStatus::CannotCreateImage);
    EXPECT_TRUE(fs::is_directory(m_Image));
}

TEST_F(PageImageFile, DeleteSwallowsEverything)
{
    Write(m_Image, "x");
    DeletePageImageFile(m_Image);
    EXPECT_FALSE(fs::exists(m_Image));
    DeletePageImageFile(m_Image);                              // already gone
    DeletePageImageFile((m_Dir / "no" / "Hex.tmp").string()); // no such folder
    // The folder is empty, so a plain std::filesystem::remove would delete it; the function has to
    // tell folders from files.
    fs::create_directory(m_Image);
    DeletePageImageFile(m_Image);                              // a folder stays
    EXPECT_TRUE(fs::is_directory(m_Image));
}

} // namespace
} // namespace qd
