// What -v adds to an update's output, and how -q trims it: the lines for the
// port's settings, the page image, each pause of the exchange and each page
// the unit asked for again, and the clock that tells a run's pauses.
#pragma once

#include "cli/station_sinks.h"
#include "cli/unit_report.h"
#include "core/clock.h"
#include "serial/serial_device.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace qd::cli {

// "Port settings: baud=57600 bits=8 parity=none stop=1 dtr=on rts=on flow=none"
std::string PortSettingsLine(const DcbRecord& settings);
// "Page image: 512 bytes (2 pages), SHA-256 0f3a..."
std::string ImageLine(size_t bytes, const std::string& sha256);
// "Pause: 20 ms asked, 21 ms taken"
std::string PauseLine(uint32_t askedMs, uint32_t takenMs);
// "Page 3 of 255 again (send 2): the unit answered 0x3f"
std::string ResendLine(int page, int pages, int send, uint8_t byte);
// A wrong identification byte by byte: "Identification: the unit answered 15
// bytes before 0x0d: 56 45 34 ...". Empty when the result carries no reply.
std::string ReplyBytesLine(const RunResult& result);

// A station's -v lines on stderr, in the form of its event lines (time,
// port, unit): the settings, the image, each pause, each resend.
class VerboseLinesSink : public StationSink {
public:
    VerboseLinesSink(std::FILE* err, std::vector<StationUnit> units, OutputFn write = PlainOutput);
    void On(const EventStamp& at, const StationEvent& event) override;
    void Text(const std::string&) override {}
    void Summary(long long, const StationCounts&, bool) override {}

private:
    friend struct ShowEvents;
    void ShowPortAdded(const EventStamp& at, const StationUnit& port, PortArrival) { PlacePort(m_Units, at.m_Slot, port); }
    void ShowPortOpened(const EventStamp& at, const DcbRecord& settings);
    void ShowImageReady(const EventStamp& at, size_t bytes, const std::string& sha256);
    void ShowPaused(const EventStamp& at, uint32_t askedMs, uint32_t takenMs);
    void ShowResend(const EventStamp& at, int page, int pages, int send, uint8_t byte);
    void Emit(const EventStamp& at, const std::string& text);

    std::FILE* m_Err;
    std::vector<StationUnit> m_Units;
    OutputFn m_Write;
};

// A station's lines with -q: the failures and the notes of trouble on the
// way (a port lost while it waited, a run log line not written), each as
// its event line; what was updated is in the summary table.
class FailureLinesSink : public StationSink {
public:
    FailureLinesSink(std::FILE* err, std::vector<StationUnit> units, OutputFn write = PlainOutput);
    void On(const EventStamp& at, const StationEvent& event) override;
    void Text(const std::string&) override {}
    void Summary(long long, const StationCounts&, bool) override {}

private:
    friend struct ShowEvents;
    // The port is known for its lines; its arrival is no trouble, so no line.
    void ShowPortAdded(const EventStamp& at, const StationUnit& port, PortArrival) { m_Lines.Adopt(at.m_Slot, port); }
    void ShowNote(const EventStamp& at, const std::string& text) { m_Lines.Note(at, text); }
    void ShowResult(const EventStamp& at, const UnitResult& result);
    EventLinesSink m_Lines;
};

} // namespace qd::cli
