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

// A clock that passes every call on and, while a sink is set, tells it each
// pause (Sleep) with the time it took on the tick count. The waits for a
// deadline (the ready poll's rhythm, the rest of a pause) are not pauses of
// their own and are not told.
class PauseWatchClock : public Clock {
public:
    explicit PauseWatchClock(Clock& inner) : m_Inner(inner) {}
    uint32_t TickCount() override { return m_Inner.TickCount(); }
    void Idle() override { m_Inner.Idle(); }
    void Sleep(uint32_t ms) override;
    void SleepUntil(uint32_t deadline) override { m_Inner.SleepUntil(deadline); }
    // Null: tell nobody.
    void SetSink(RunSink* sink) { m_Sink.store(sink); }

private:
    Clock& m_Inner;
    std::atomic<RunSink*> m_Sink{nullptr};
};

// Passes every event on and tells the clock's pauses to the same sink from
// the ready byte to the result: the transfer's pauses, one line each. The
// settle pause before the wait is the engine's own event.
class PauseWatchReport : public UnitReport {
public:
    PauseWatchReport(UnitReport& inner, PauseWatchClock& clock) : m_Inner(inner), m_Clock(clock) {}
    ~PauseWatchReport() override { m_Clock.SetSink(nullptr); }
    void Note(const std::string& text) override { m_Inner.Note(text); }
    void PortOpened(const DcbRecord& dcb) override { m_Inner.PortOpened(dcb); }
    void ImageReady(const std::vector<uint8_t>& image) override { m_Inner.ImageReady(image); }
    void WaitingForLoader() override { m_Inner.WaitingForLoader(); }
    void StillWaiting(uint32_t elapsedMs) override { m_Inner.StillWaiting(elapsedMs); }
    void LoaderAnswered() override
    {
        m_Inner.LoaderAnswered();
        m_Clock.SetSink(&m_Inner);
    }
    void Identifying() override { m_Inner.Identifying(); }
    void Identified(const std::string& version) override { m_Inner.Identified(version); }
    void Page(int page, int pages, int send) override { m_Inner.Page(page, pages, send); }
    void Resend(int page, int pages, int send, uint8_t byte) override { m_Inner.Resend(page, pages, send, byte); }
    void PageAccepted(int page, int pages) override { m_Inner.PageAccepted(page, pages); }
    void Paused(uint32_t askedMs, uint32_t takenMs) override { m_Inner.Paused(askedMs, takenMs); }
    void Result(const UnitResult& result) override
    {
        m_Clock.SetSink(nullptr);
        m_Inner.Result(result);
    }

private:
    UnitReport& m_Inner;
    PauseWatchClock& m_Clock;
};

// A station's -v lines on stderr, in the form of its event lines (time,
// port, unit): the settings, the image, each pause, each resend.
class VerboseLinesSink : public StationSink {
public:
    VerboseLinesSink(std::FILE* err, std::vector<StationUnit> units, OutputFn write = PlainOutput);
    void PortAdded(const EventStamp& at, const StationUnit& port, PortArrival) override { PlacePort(m_Units, at.m_Slot, port); }
    void PortOpened(const EventStamp& at, const DcbRecord& settings) override;
    void ImageReady(const EventStamp& at, size_t bytes, const std::string& sha256) override;
    void Paused(const EventStamp& at, uint32_t askedMs, uint32_t takenMs) override;
    void Resend(const EventStamp& at, int page, int pages, int send, uint8_t byte) override;

private:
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
    // The port is known for its lines; its arrival is no trouble, so no line.
    void PortAdded(const EventStamp& at, const StationUnit& port, PortArrival) override { m_Lines.Adopt(at.m_Slot, port); }
    void Note(const EventStamp& at, const std::string& text) override { m_Lines.Note(at, text); }
    void Result(const EventStamp& at, const UnitResult& result) override;

private:
    EventLinesSink m_Lines;
};

} // namespace qd::cli
