#include "firmware/page_image.h"

#include <array>
#include <cstring>
#include <utility>

namespace qd {

namespace {

constexpr uint8_t NOT_HEX = 0xFF;

constexpr std::array<uint8_t, 256> MakeHexTable()
{
    std::array<uint8_t, 256> t{};
    for (auto& v : t)
        v = NOT_HEX;
    for (int c = '0'; c <= '9'; ++c)
        t[c] = static_cast<uint8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c)
        t[c] = static_cast<uint8_t>(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c)
        t[c] = static_cast<uint8_t>(c - 'a' + 10);
    return t;
}

constexpr std::array<uint8_t, 256> HEX_VALUE = MakeHexTable();

inline uint8_t HexValue(char c)
{
    return HEX_VALUE[static_cast<unsigned char>(c)];
}

// Record layout by character position.
constexpr size_t POS_COUNT = 1;
constexpr size_t POS_OFFSET_HIGH = 3;
constexpr size_t POS_OFFSET_LOW = 5;
constexpr size_t POS_TYPE = 7;
constexpr size_t POS_DATA = 9;

constexpr unsigned TYPE_DATA = 0x00;
constexpr unsigned TYPE_END = 0x01;
constexpr unsigned TYPE_SEGMENT = 0x02;
constexpr unsigned TYPE_START_SEGMENT = 0x03;

constexpr uint8_t ERASED = 0xFF;
constexpr char CTRL_Z = 0x1A;

} // namespace

uint8_t PageChecksum(const uint8_t* page)
{
    unsigned sum = 0;
    for (size_t i = 0; i < PAGE_SIZE; ++i)
        sum += page[i];
    return static_cast<uint8_t>(sum);
}

const char* HexFaultText(HexFault fault)
{
    switch (fault) {
    case HexFault::None: return "";
    case HexFault::NoEndRecord: return "no end-of-file record";
    case HexFault::NoStartCode: return "line does not begin with ':'";
    case HexFault::LineTooLong: return "line longer than 198 characters";
    case HexFault::ShortRecord: return "record shorter than its fields";
    case HexFault::NotHexDigit: return "not a hexadecimal digit";
    case HexFault::UnsupportedType: return "record type other than 00 to 03";
    case HexFault::TooManyDataBytes: return "more than 93 data bytes in a record";
    case HexFault::ChecksumMismatch: return "checksum mismatch";
    case HexFault::BadSegmentRecord: return "segment address record with a count other than 02";
    }
    return "";
}

std::string HexConversion::Detail() const
{
    if (m_Status == HexStatus::Ok)
        return {};
    std::string detail;
    if (m_Line > 0) {
        detail = "line " + std::to_string(m_Line);
        if (m_Fault == HexFault::NotHexDigit || m_Fault == HexFault::ShortRecord)
            detail += ", column " + std::to_string(m_Column);
        detail += ": ";
    }
    return detail + HexFaultText(m_Fault);
}

HexConversion ConvertHexToPages(std::string_view fileContent)
{
    HexPageConverter converter;
    converter.Feed(fileContent);
    return converter.Finish();
}

HexPageConverter::HexPageConverter()
{
    // Page 0 is always there, even for a file of nothing but its end record.
    m_Result.m_Image.assign(PAGE_SIZE, ERASED);
    m_Carry.reserve(HEX_READ_LIMIT);
}

bool HexPageConverter::Feed(std::string_view bytes)
{
    if (m_TextEnded || m_Settled)
        return false;
    // Text mode takes Ctrl-Z as the end of the file.
    if (const void* z = std::memchr(bytes.data(), CTRL_Z, bytes.size())) {
        bytes = bytes.substr(0, static_cast<size_t>(static_cast<const char*>(z) - bytes.data()));
        m_TextEnded = true;
    }
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    bool noLineEndLeft = false;
    while (p < end && !m_Settled) {
        // Whole lines are taken straight from the block; only a line cut by
        // the block's end goes through the carry, a character at a time.
        if (!noLineEndLeft && m_Carry.empty() && !m_PendingCr) {
            const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            if (lf) {
                const char* contentEnd = lf;
                if (contentEnd > p && contentEnd[-1] == '\r')
                    --contentEnd;
                TakeLine(std::string_view(p, static_cast<size_t>(contentEnd - p)));
                p = lf + 1;
                continue;
            }
            noLineEndLeft = true;
        }
        PutRaw(*p++);
    }
    return !m_Settled && !m_TextEnded;
}

HexConversion HexPageConverter::Finish()
{
    if (!m_Settled && m_PendingCr) {
        // A CR as the file's last byte stays a character of its own.
        m_PendingCr = false;
        PutText('\r');
    }
    if (!m_Settled && !m_Carry.empty()) {
        // The last line without a line end is still read.
        TakeRead(m_Carry, false);
        m_Carry.clear();
    }
    if (!m_Settled) {
        m_Result.m_Status = HexStatus::InvalidHex;
        m_Result.m_Fault = HexFault::NoEndRecord;
        m_Result.m_Line = 0;
        m_Result.m_Column = 0;
        m_Result.m_Image.clear();
        m_Settled = true;
    }
    return std::move(m_Result);
}

// Text mode: a CR directly before an LF is dropped; any other CR stays.
void HexPageConverter::PutRaw(char c)
{
    if (m_PendingCr) {
        m_PendingCr = false;
        if (c == '\n') {
            PutText('\n');
            return;
        }
        PutText('\r');
        if (m_Settled)
            return;
    }
    if (c == '\r')
        m_PendingCr = true;
    else
        PutText(c);
}

void HexPageConverter::PutText(char c)
{
    if (c == '\n') {
        TakeRead(m_Carry, true);
        m_Carry.clear();
        return;
    }
    m_Carry.push_back(c);
    if (m_Carry.size() == HEX_READ_LIMIT) {
        TakeRead(m_Carry, false);
        m_Carry.clear();
    }
}

// One line and its line end, cut into reads as fgets would cut it.
void HexPageConverter::TakeLine(std::string_view content)
{
    while (content.size() >= HEX_READ_LIMIT) {
        TakeRead(content.substr(0, HEX_READ_LIMIT), false);
        if (m_Settled)
            return;
        content.remove_prefix(HEX_READ_LIMIT);
    }
    TakeRead(content, true);
}

void HexPageConverter::TakeRead(std::string_view read, bool lineEnd)
{
    if (m_Settled)
        return;
    ParseRecord(read);
    if (lineEnd) {
        ++m_Line;
        m_ReadStart = 0;
    } else {
        m_ReadStart += read.size();
    }
}

void HexPageConverter::Fail(HexFault fault, size_t pos)
{
    m_Result.m_Status = HexStatus::InvalidHex;
    m_Result.m_Fault = fault;
    m_Result.m_Line = m_Line;
    m_Result.m_Column = m_ReadStart + pos + 1;
    m_Result.m_Image.clear();
    m_Settled = true;
}

void HexPageConverter::Accept()
{
    m_Result.m_Status = HexStatus::Ok;
    m_Result.m_Fault = HexFault::None;
    m_Result.m_Line = 0;
    m_Result.m_Column = 0;
    m_Settled = true;
}

// Two hex digits at pos and pos + 1; a missing or foreign character ends the
// file as invalid rather than leaving it to the checksum.
bool HexPageConverter::ByteAt(std::string_view read, size_t pos, unsigned* value)
{
    unsigned v = 0;
    for (size_t i = pos; i < pos + 2; ++i) {
        if (i >= read.size()) {
            Fail(HexFault::ShortRecord, i);
            return false;
        }
        const uint8_t digit = HexValue(read[i]);
        if (digit == NOT_HEX) {
            Fail(HexFault::NotHexDigit, i);
            return false;
        }
        v = v * 16 + digit;
    }
    *value = v;
    return true;
}

void HexPageConverter::ParseRecord(std::string_view read)
{
    if (read.empty() || read[0] != ':') {
        Fail(m_ReadStart > 0 ? HexFault::LineTooLong : HexFault::NoStartCode, 0);
        return;
    }
    unsigned count = 0, high = 0, low = 0, type = 0;
    if (!ByteAt(read, POS_COUNT, &count) || !ByteAt(read, POS_OFFSET_HIGH, &high)
        || !ByteAt(read, POS_OFFSET_LOW, &low) || !ByteAt(read, POS_TYPE, &type))
        return;
    const uint32_t offset = high * 256 + low;
    switch (type) {
    case TYPE_DATA:
        ParseData(read, count, offset);
        break;
    case TYPE_END:
        // Its count, offset and checksum are not looked at.
        Accept();
        break;
    case TYPE_SEGMENT:
        ParseSegment(read, count, offset);
        break;
    case TYPE_START_SEGMENT:
        // Skipped without its checksum: the unit starts at its reset vector.
        break;
    default:
        Fail(HexFault::UnsupportedType, POS_TYPE);
        break;
    }
}

void HexPageConverter::ParseData(std::string_view read, unsigned count, uint32_t offset)
{
    // Such a record cannot fit one read: its line end (or, for 95 and more,
    // its checksum) lies beyond it.
    if (count > MAX_RECORD_DATA_BYTES) {
        Fail(HexFault::TooManyDataBytes, POS_COUNT);
        return;
    }
    uint8_t data[MAX_RECORD_DATA_BYTES];
    unsigned sum = count + (offset >> 8) + (offset & 0xFF) + TYPE_DATA;
    unsigned checksum = 0;
    const size_t recordEnd = POS_DATA + 2 * count + 2;
    bool sound = read.size() >= recordEnd;
    if (sound) {
        uint8_t bad = 0;
        const char* s = read.data() + POS_DATA;
        for (unsigned i = 0; i < count; ++i, s += 2) {
            const uint8_t h = HexValue(s[0]);
            const uint8_t l = HexValue(s[1]);
            bad |= h | l;
            data[i] = static_cast<uint8_t>((h << 4) | (l & 0x0F));
            sum += data[i];
        }
        const uint8_t h = HexValue(s[0]);
        const uint8_t l = HexValue(s[1]);
        bad |= h | l;
        checksum = (h << 4) | (l & 0x0F);
        sound = (bad & 0xF0) == 0;
    }
    if (!sound) {
        // Slow path, only to name the first faulty position.
        for (size_t pos = POS_DATA; pos < recordEnd; pos += 2) {
            unsigned unused = 0;
            if (!ByteAt(read, pos, &unused))
                return;
        }
    }
    if (((sum + checksum) & 0xFF) != 0) {
        Fail(HexFault::ChecksumMismatch, recordEnd - 2);
        return;
    }
    if (count == 0)
        return;
    // Not wrapped at 16 bits: a record just below 64 KiB spills above it.
    const uint32_t address = m_SegmentBase + offset;
    const size_t needed = (static_cast<size_t>(address + count - 1) / PAGE_SIZE + 1) * PAGE_SIZE;
    auto& image = m_Result.m_Image;
    if (image.size() < needed)
        image.resize(needed, ERASED);
    // Where records overlap, the later one wins.
    std::memcpy(image.data() + address, data, count);
}

void HexPageConverter::ParseSegment(std::string_view read, unsigned count, uint32_t offset)
{
    unsigned segHigh = 0, segLow = 0;
    if (!ByteAt(read, POS_DATA, &segHigh) || !ByteAt(read, POS_DATA + 2, &segLow))
        return;
    const uint32_t segment = segHigh * 256 + segLow;
    if (segment == 0) {
        // Segment 0 changes nothing, so such a record is skipped without its
        // checksum: a wrong one cannot move any data.
        m_SegmentBase = 0;
        return;
    }
    // A non-zero segment moves every later data byte, so the record must be
    // sound before it is believed.
    if (count != 2) {
        Fail(HexFault::BadSegmentRecord, POS_COUNT);
        return;
    }
    unsigned checksum = 0;
    if (!ByteAt(read, POS_DATA + 4, &checksum))
        return;
    const unsigned sum = count + (offset >> 8) + (offset & 0xFF) + TYPE_SEGMENT + segHigh + segLow;
    if (((sum + checksum) & 0xFF) != 0) {
        Fail(HexFault::ChecksumMismatch, POS_DATA + 4);
        return;
    }
    m_SegmentBase = segment << 4;
}

} // namespace qd
