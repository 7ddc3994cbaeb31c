/*
 * Builds the text of the detailed lines and writes them for the units of a station. The free
 * functions only format, so the single-unit console view uses the same wording. VerboseLinesSink
 * puts a time and a port in front of each line, while FailureLinesSink passes on failed results
 * and drops successful ones.
 */
#include "cli/verbose_output.h"

#include "station/console_text.h"
#include "firmware/protocol.h"
#include "serial/tracing_serial_device.h"

#include <cstdio>

namespace qd::cli {

std::string PortSettingsLine(const DcbRecord& settings)
{
    std::string line = "Port settings:";
    for (const auto& [name, value] : TraceSettingsFields(settings))
        line += " " + name + "=" + value;
    return line;
}

// The page count is a whole division, so a partly filled last page would not be counted; images
// are expected in whole pages.
std::string ImageLine(size_t bytes, const std::string& sha256)
{
    const size_t pages = bytes / proto::PAGE_SIZE;
    return "Page image: " + std::to_string(bytes) + " bytes (" + std::to_string(pages) +
           (pages == 1 ? " page" : " pages") + "), SHA-256 " + sha256;
}

std::string PauseLine(uint32_t askedMs, uint32_t takenMs)
{
    return "Pause: " + std::to_string(askedMs) + " ms asked, " + std::to_string(takenMs) + " ms taken";
}

// Page 3 of 12 on its second send with answer 0x15 gives "Page 3 of 12 again (send 2): the unit
// answered 0x15". The page is printed as given, counted from 1.
std::string ResendLine(int page, int pages, int send, uint8_t byte)
{
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned>(byte));
    return "Page " + std::to_string(page) + " of " + std::to_string(pages) + " again (send " + std::to_string(send) +
           "): the unit answered " + hex;
}

VerboseLinesSink::VerboseLinesSink(std::FILE* err, std::vector<StationUnit> units, OutputFn write)
    : m_Err(err), m_Units(std::move(units)), m_Write(std::move(write))
{
}

// The slot indexes m_Units unchecked, so events must carry a slot from the same list of units. The
// number is added from the second unit on a port: " #2", but nothing for the first. The line goes
// out in one write, so its parts stay together.
void VerboseLinesSink::Emit(const EventStamp& at, const std::string& text)
{
    std::string line = IsoTime(at.m_WallMs) + " " + ShownText(m_Units[at.m_Slot].m_Port);
    if (at.m_Unit > 1)
        line += " #" + std::to_string(at.m_Unit);
    m_Write(m_Err, line + " " + text + "\n");
}

void VerboseLinesSink::On(const EventStamp& at, const StationEvent& event)
{
    ShowEvents::To(*this, at, event, not_shown::VerboseLines{});
}

void VerboseLinesSink::ShowPortOpened(const EventStamp& at, const DcbRecord& settings)
{
    Emit(at, PortSettingsLine(settings));
}

void VerboseLinesSink::ShowImageReady(const EventStamp& at, size_t bytes, const std::string& sha256)
{
    Emit(at, ImageLine(bytes, sha256));
}

void VerboseLinesSink::ShowPaused(const EventStamp& at, uint32_t askedMs, uint32_t takenMs)
{
    Emit(at, PauseLine(askedMs, takenMs));
}

void VerboseLinesSink::ShowResend(const EventStamp& at, int page, int pages, int send, uint8_t byte)
{
    Emit(at, ResendLine(page, pages, send, byte));
}

FailureLinesSink::FailureLinesSink(std::FILE* err, std::vector<StationUnit> units, OutputFn write)
    : m_Lines(err, std::move(units), std::move(write))
{
}

void FailureLinesSink::ShowResult(const EventStamp& at, const UnitResult& result)
{
    if (!result.m_Ok)
        m_Lines.Result(at, result);
}

void FailureLinesSink::On(const EventStamp& at, const StationEvent& event)
{
    ShowEvents::To(*this, at, event, not_shown::FailureLines{});
}

// A reply of "AB" that was not cut and has no bad byte gives "Identification: the unit answered 2
// bytes: 41 42". An empty reply ends after "0 bytes", without the colon.
std::string ReplyBytesLine(const RunResult& r)
{
    if (r.m_Expected.empty())
        return std::string();
    std::string line = "Identification: the unit answered " + std::to_string(r.m_Reply.size()) +
                       (r.m_ReplyCut ? " bytes and more" : " bytes") + (r.m_BadByte >= 0 ? " before 0x0d" : "");
    line += r.m_Reply.empty() ? "" : ":";
    for (char c : r.m_Reply) {
        char hex[4];
        // The cast through unsigned char keeps bytes from 0x80 up at two digits where char is
        // signed; a space, two digits and the terminator fill the buffer exactly.
        std::snprintf(hex, sizeof hex, " %02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
        line += hex;
    }
    return line;
}

} // namespace qd::cli
