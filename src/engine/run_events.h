// What an update run tells the world: typed events, in the order they happen,
// and one result at the end. The engine (engine/update_engine.h) reports them
// to a sink; each output is one sink: the dialog's status and progress lines,
// qd-update's progress bar, its event lines, its JSON lines, its summary.
#pragma once

#include "firmware/loader_session.h"
#include "firmware/update_outcome.h"
#include "serial/serial_device.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qd {

// Where a run stood: each step of the run in its order.
enum class RunStep {
    Open,       // opening the port
    Settle,     // the pause after opening
    Image,      // building the page image
    Wait,       // the ready poll
    HexCheck,   // the HEX file must still be there
    Identify,   // identification and ready answer
    ImageCheck, // the image file still holds what was built
    Pages,      // the pages
    End,        // the end command
    Done,       // the port remembered, the run over
};

// How a run ended.
enum class RunEnd {
    Updated,
    FirmwareUnavailable, // the firmware could not be had before any port was opened
    PortUnavailable,     // the port cannot be opened
    ImageFailed,         // the page image cannot be built (m_Image says why)
    WaitExpired,         // the wait had a limit and it ran out
    Interrupted,         // Ctrl-C
    PortLost,            // a write failed or the device went away
    HexMissing,          // the HEX file was gone when the transfer began
    ImageGone,           // the image file no longer holds what was built (m_Image)
    TransferFailed,      // the boot loader's answers ended it (m_Transfer)
};

struct RunResult {
    RunEnd m_End = RunEnd::Updated;
    RunStep m_Step = RunStep::Open; // where it ended
    bool m_Ok = false;
    int m_ExitCode = 0;        // the front end's code for this end (EngineSetup::m_ExitCode)
    std::string m_Message;     // the sentence a user reads (filled by the front end's wording)
    int m_Page = 0;            // the page (from 1) being sent when it ended; 0: before the pages
    int m_Pages = 0;           // pages of the image; 0 when none was built
    int m_PagesAccepted = 0;   // pages the unit accepted
    int m_Resends = 0;         // resend requests over the run
    int m_BadByte = -1;        // the unit's unexpected byte that ended it; -1: none
    uint32_t m_ElapsedMs = 0;  // from opening the port to the end
    uint32_t m_TransferMs = 0; // from the ready byte to the end; 0 when it never came
    std::string m_Version;     // the boot loader's identification, when it came
    // The details a front end words its sentence from.
    TransferOutcome m_Transfer = TransferOutcome::Success;
    PageImageStatus m_Image = PageImageStatus::Ok;
    int m_SystemError = 0;     // the system's error number of a failed file step; 0: none
    std::string m_Detail;      // what is wrong with an invalid HEX file
    OpenError m_OpenError;     // why the port did not open
};

// The note of a run whose port could not be remembered for the dialog's next
// start; the run itself succeeded.
inline constexpr const char* PORT_NOT_REMEMBERED =
    "Note: the port could not be remembered for the next start (the settings file cannot be written).";

class RunSink {
public:
    virtual ~RunSink() = default;
    // A line for people (a note along the way).
    virtual void Note(const std::string& text) {}
    // The port is open at these line settings.
    virtual void PortOpened(const DcbRecord& settings) {}
    // The page image that this run sends (built by the run, or the station's).
    virtual void ImageReady(const std::vector<uint8_t>& image) {}
    // The port is open and the run waits for the boot loader's ready byte.
    virtual void WaitingForLoader() {}
    // Now and then while it waits.
    virtual void StillWaiting(uint32_t elapsedMs) {}
    // The ready byte came.
    virtual void LoaderAnswered() {}
    // The transfer begins: the identification goes out next.
    virtual void Identifying() {}
    virtual void Identified(const std::string& version) {}
    // Page `page` (from 1) of `pages` goes out for the `send`th time (1: first).
    virtual void Page(int page, int pages, int send) {}
    // The unit asked for page `page` again with `byte`; `send` is the send to come.
    virtual void Resend(int page, int pages, int send, uint8_t byte) {}
    virtual void PageAccepted(int page, int pages) {}
    // A pause of the exchange: `askedMs` asked for, `takenMs` taken. Told
    // only by a front end that watches its clock for it (qd-update -v).
    virtual void Paused(uint32_t askedMs, uint32_t takenMs) {}
    // The run's one end; the port is closed by then.
    virtual void Result(const RunResult& result) {}
};

} // namespace qd
