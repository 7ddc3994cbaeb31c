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
#include <variant>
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
    uint32_t m_TransferMs = 0; // from the ready byte to the end; 0: no transfer began
    std::string m_Version;     // the boot loader's identification, when it came
    // A wrong identification: what the unit answered (m_Reply, at most
    // REPLY_KEPT bytes; m_ReplyCut: it said more) and what was expected.
    // m_Expected is empty when no reply is carried.
    std::string m_Reply;
    std::string m_Expected;
    bool m_ReplyCut = false;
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

// Each event of a run, one type each, in the order they can happen. A sink
// takes them all through one call (RunSink::On); whatever passes events on
// passes the event itself, so none can be left behind on the way, and a
// visit that lists each type fails to build when a type is added.
namespace run_event {
// A line for people (a note along the way).
struct Note { std::string m_Text; };
// The port is open at these line settings.
struct PortOpened { DcbRecord m_Settings; };
// The page image that this run sends (built by the run, or the station's);
// valid during the call only.
struct ImageReady { const std::vector<uint8_t>* m_Image = nullptr; };
// The port is open and the run waits for the boot loader's ready byte.
struct WaitingForLoader {};
// Now and then while it waits: the wait so far.
struct StillWaiting { uint32_t m_ElapsedMs = 0; };
// The ready byte came.
struct LoaderAnswered {};
// The transfer begins: the identification goes out next.
struct Identifying {};
struct Identified { std::string m_Version; };
// Page `m_Page` (from 1) of `m_Pages` goes out for the `m_Send`th time (1: first).
struct Page { int m_Page = 0; int m_Pages = 0; int m_Send = 1; };
// The unit asked for the page again with `m_Byte`; `m_Send` is the send to come.
struct Resend { int m_Page = 0; int m_Pages = 0; int m_Send = 1; uint8_t m_Byte = 0; };
struct PageAccepted { int m_Page = 0; int m_Pages = 0; };
// A pause of the exchange: asked for, taken. Told only by a front end that
// watches its clock for it (qd-update -v).
struct Paused { uint32_t m_AskedMs = 0; uint32_t m_TakenMs = 0; };
// The run's one end; the port is closed by then. Valid during the call only.
struct Result { const RunResult* m_Result = nullptr; };
} // namespace run_event

using RunEvent = std::variant<run_event::Note, run_event::PortOpened, run_event::ImageReady,
                              run_event::WaitingForLoader, run_event::StillWaiting, run_event::LoaderAnswered,
                              run_event::Identifying, run_event::Identified, run_event::Page, run_event::Resend,
                              run_event::PageAccepted, run_event::Paused, run_event::Result>;

// The lambdas of a visit, one per event type: std::visit(Overloaded{...}, e).
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

class RunSink {
public:
    virtual ~RunSink() = default;
    // Every event of the run, in order: the one way in.
    virtual void On(const RunEvent& event) = 0;

    // How the engine tells each one.
    void Note(const std::string& text) { On(run_event::Note{text}); }
    void PortOpened(const DcbRecord& settings) { On(run_event::PortOpened{settings}); }
    void ImageReady(const std::vector<uint8_t>& image) { On(run_event::ImageReady{&image}); }
    void WaitingForLoader() { On(run_event::WaitingForLoader{}); }
    void StillWaiting(uint32_t elapsedMs) { On(run_event::StillWaiting{elapsedMs}); }
    void LoaderAnswered() { On(run_event::LoaderAnswered{}); }
    void Identifying() { On(run_event::Identifying{}); }
    void Identified(const std::string& version) { On(run_event::Identified{version}); }
    void Page(int page, int pages, int send) { On(run_event::Page{page, pages, send}); }
    void Resend(int page, int pages, int send, uint8_t byte) { On(run_event::Resend{page, pages, send, byte}); }
    void PageAccepted(int page, int pages) { On(run_event::PageAccepted{page, pages}); }
    void Paused(uint32_t askedMs, uint32_t takenMs) { On(run_event::Paused{askedMs, takenMs}); }
    void Result(const RunResult& result) { On(run_event::Result{&result}); }
};

} // namespace qd
