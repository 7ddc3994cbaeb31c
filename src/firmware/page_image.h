// The page image: the firmware's memory from address 0 upwards as whole
// 256-byte pages, 0xFF wherever the Intel HEX file gives no data. This is the
// portable conversion; platform/page_image_file.h writes it to its file.
// docs/page-image.md describes the accepted HEX subset in full.
#pragma once

#include "firmware/protocol.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qd {

// The line's page size is the image's.
using proto::PAGE_SIZE;

// The boot loader takes a 16-bit page number, but the transfer is built for
// at most 255 pages. An image only reaches 256 pages when the HEX file holds
// data at 0xFF00 or above, and a loader that kept only the low byte of the
// page number would write page 256 over page 0. Such images are refused
// before anything is sent.
inline constexpr size_t MAX_SENDABLE_PAGES = QD_MAX_SENDABLE_PAGES;

// The HEX file is read the way the C runtime's fgets reads a text file into a
// 200-character buffer: at most 199 characters per read, the line end (LF,
// or CR LF, which text mode turns into one LF) included. The rest of a
// longer line comes in the next read as if it were a line of its own. Text
// mode also ends the file at the first Ctrl-Z (0x1A).
inline constexpr size_t HEX_READ_LIMIT = 199;

// 11 + 2 * 93 characters and the line end make 198: the longest record that
// fits one read.
inline constexpr size_t MAX_RECORD_DATA_BYTES = 93;

// The plain 8-bit sum of a page's PAGE_SIZE bytes (not its complement), as
// the boot loader checks it: a page of 0xFF gives 0x00.
uint8_t PageChecksum(const uint8_t* page);

enum class HexStatus { Ok, InvalidHex };

// Why a HEX file was refused; the user sees one message for all of them, the
// command-line updater shows this detail too.
enum class HexFault {
    None,
    NoEndRecord,      // the file ended before an end-of-file record
    NoStartCode,      // a read that does not begin with ':' (an empty line too)
    LineTooLong,      // a line's rest beyond 199 characters, read on its own
    ShortRecord,      // the line ends before a field the record needs
    NotHexDigit,      // a field holds a character other than 0-9, A-F, a-f
    UnsupportedType,  // a record type other than 00 to 03
    TooManyDataBytes, // a data record with more than 93 data bytes
    ChecksumMismatch,
    BadSegmentRecord, // a non-zero segment in a record whose count is not 2
};

struct HexConversion {
    HexStatus m_Status = HexStatus::InvalidHex;
    HexFault m_Fault = HexFault::NoEndRecord;
    // Where the fault lies: physical line of the file and character column,
    // both counted from 1; 0 when the fault has no place (NoEndRecord).
    size_t m_Line = 0;
    size_t m_Column = 0;
    // Ok: whole pages from address 0, at least one; the last page holds the
    // highest address any data record gives. Empty when the file is invalid.
    std::vector<uint8_t> m_Image;

    bool Ok() const { return m_Status == HexStatus::Ok; }
    size_t PageCount() const { return m_Image.size() / PAGE_SIZE; }
    // A short reason, e.g. "line 12: checksum mismatch"; empty when Ok.
    std::string Detail() const;
};

// A short description of a fault, without its place: "checksum mismatch".
const char* HexFaultText(HexFault fault);

// Converts a whole HEX file's bytes (as they lie on disk) into the page image.
HexConversion ConvertHexToPages(std::string_view fileContent);

// The same conversion fed block by block, so a file can be read in pieces
// and left unread once the outcome is known (the end-of-file record or a
// fault): lines after the end-of-file record are never read. Blocks may split
// lines, and CR LF pairs, anywhere.
class HexPageConverter {
public:
    HexPageConverter();

    // Takes the next bytes of the file. Returns false once the outcome is
    // settled or the text has ended at a Ctrl-Z; further bytes are ignored.
    bool Feed(std::string_view bytes);
    bool Settled() const { return m_Settled; }

    // The file has no more bytes: settles the outcome and hands it over.
    // The converter is spent afterwards.
    HexConversion Finish();

private:
    void PutRaw(char c);
    void PutText(char c);
    void TakeLine(std::string_view content);
    void TakeRead(std::string_view read, bool lineEnd);
    void ParseRecord(std::string_view read);
    void ParseData(std::string_view read, unsigned count, uint32_t offset);
    void ParseSegment(std::string_view read, unsigned count, uint32_t offset);
    bool ByteAt(std::string_view read, size_t pos, unsigned* value);
    void Fail(HexFault fault, size_t pos);
    void Accept();

    HexConversion m_Result;
    std::string m_Carry;      // a read not yet complete at the end of a block
    bool m_PendingCr = false; // a CR at the end of a block, its LF may follow
    bool m_TextEnded = false; // a Ctrl-Z was met: later bytes are not text
    bool m_Settled = false;
    size_t m_Line = 1;        // physical line of the current read
    size_t m_ReadStart = 0;   // characters of that line taken by earlier reads
    uint32_t m_SegmentBase = 0;
};

} // namespace qd
