// The update run, once, below every front end: open the port and let it
// settle, build the page image, poll for the boot loader's ready byte, check
// that the HEX file is still there, identify, check the image, send the pages,
// end, remember the port. Each step, its pause, its limit and its outcome is
// here; the front ends only drive it:
//   - the dialog calls the steps one by one from its handlers (the connect
//     step, its timer, its posted message) and does its window effects
//     between the calls;
//   - qd-update calls Run() for one unit, and a station runs one engine per
//     port on a thread of its own.
// It knows nothing of windows or terminals: what happens goes to a RunSink.
#pragma once

#include "core/clock.h"
#include "engine/run_events.h"
#include "firmware/loader_session.h"
#include "serial/crs232.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qd {

class SettingsStore;

// What a loop front end adds to the link: the two ways out the exchange itself
// does not know of, Ctrl-C and a port that has gone away. The dialog has none.
class LinkGuard {
public:
    virtual ~LinkGuard() = default;
    virtual bool Interrupted() const = 0;
    virtual bool Lost() const = 0;
    // Stops the link now if Ctrl-C came; true when it did.
    virtual bool StopIfInterrupted() = 0;
    // While pages go out, Ctrl-C is looked at only before each page.
    virtual void CheckInterruptsOnEveryCall(bool check) = 0;
};

struct EngineSetup {
    Clock* m_Clock = nullptr;
    // The device a loop front end opens by its name (a path, "COM5"); the
    // port number then is only the dialog's number for it, to remember.
    // Empty: the port is opened by its number (the dialog).
    std::string m_Device;
    // Whether Ctrl-C came; empty: never (the dialog, whose pauses spin).
    std::function<bool()> m_Interrupted;
    // Whether the wait for the boot loader is to end now (the station's
    // reader is gone); looked at only while no unit has answered.
    std::function<bool()> m_StopWaiting;
    // Where a successful port is remembered; null: nowhere.
    SettingsStore* m_Settings = nullptr;
    // The HEX file's path, looked at when the transfer begins, and where
    // Run() builds the page image (empty: no private folder could be had).
    std::string m_HexPath;
    std::string m_ImagePath;
    // The check that the HEX file is still there; empty: the engine opens
    // m_HexPath (systemError gets the reason). The dialog's check also
    // refreshes its firmware line and warns.
    std::function<bool(int* systemError)> m_HexStillThere;
    // Fills the result's sentence for the front end; empty: none.
    std::function<void(RunResult&)> m_Wording;
    // The front end's code for each end (qd-update's exit code), before the
    // wording; empty: 0.
    std::function<int(const RunResult&)> m_ExitCode;
};

class UpdateEngine : private LoaderObserver {
public:
    // `link` carries the bytes of `port`; `guard` (may be null) is its ways out.
    UpdateEngine(const EngineSetup& setup, CRS232& port, LoaderLink& link, LinkGuard* guard = nullptr);
    ~UpdateEngine() override;
    UpdateEngine(const UpdateEngine&) = delete;
    UpdateEngine& operator=(const UpdateEngine&) = delete;

    EngineSetup& Setup() { return m_Setup; }

    // The whole run of one unit for a loop front end: open, settle, image
    // (unless one was given), wait (up to `waitLimitMs`), transfer. Returns
    // the result the sink was given.
    const RunResult& Run(int portNumber, RunSink& sink, std::optional<uint32_t> waitLimitMs = {});

    // --- The steps, for a front end that drives them one by one. ---

    // Opens the port at the line settings; starts the run's clock.
    bool OpenPort(int portNumber);
    // The pause after opening; false when Ctrl-C came.
    bool Settle();
    // Builds the image file at imagePath from the HEX file; keeps the image.
    PageImageStatus PrepareImage(const std::string& hexPath, const std::string& imagePath);
    // A station's image, converted once for every unit; no file of the run's own.
    void UsePreparedImage(const std::vector<uint8_t>* image);
    bool HasImage() const { return ImageBytes() != nullptr && !ImageBytes()->empty(); }
    // One tick of the ready poll.
    enum class Poll { NotYet, Ready, Lost };
    Poll PollTick();
    // Waits for the ready byte with a tick every POLL_INTERVAL_MS; false when
    // it ended the run otherwise (the result given to the sink).
    bool WaitForLoader(RunSink& sink, std::optional<uint32_t> limitMs);
    // From the ready byte to the end: HEX check, identification, image check,
    // pages, end command, the port remembered, the port closed, the result.
    const RunResult& Transfer(RunSink& sink);
    // Ends the run without a result (a cancelled wait): the port closed, the
    // image dropped and its file removed.
    void Cancel();
    // Closes the port (drops DTR and RTS); the image stays.
    void ClosePort();
    // Drops the image and removes its file, if the run has one.
    void DiscardImage();

    const RunResult& Result() const { return m_Result; }
    // The last build's details (system error, invalid HEX detail, pages).
    const RunResult& ImageReport() const { return m_ImageReport; }

    // Pauses cut into slices this long, so that Ctrl-C is seen at once.
    static constexpr uint32_t PAUSE_SLICE_MS = 10;
    // The wait for the boot loader sleeps this long at most between looks at Ctrl-C.
    static constexpr uint32_t WAIT_SLICE_MS = 100;

private:
    void OnVersion(const std::string& version) override;
    void OnPage(int k, int pages) override;
    void OnResend(int k, int pages, uint8_t byte) override;
    void OnPageAccepted(int k, int pages) override;

    const std::vector<uint8_t>* ImageBytes() const { return m_Prepared ? m_Prepared : &m_OwnImage; }
    bool Interrupted() const { return m_Setup.m_Interrupted && m_Setup.m_Interrupted(); }
    bool Pause(uint32_t ms);
    bool HexStillThere(int* systemError);
    void RememberPort(RunSink& sink);
    const RunResult& End(RunSink& sink, RunEnd end, RunStep step);
    const RunResult& EndTransfer(RunSink& sink, const TransferResult& r, RunStep step);

    EngineSetup m_Setup;
    Clock& m_Clock;
    CRS232& m_Port;
    LoaderLink& m_Link;
    LinkGuard* m_Guard;
    RunSink* m_Sink = nullptr; // during the transfer
    std::string m_ImagePath;
    std::vector<uint8_t> m_OwnImage;
    const std::vector<uint8_t>* m_Prepared = nullptr;
    size_t m_PageCount = 0;
    uint32_t m_StartTick = 0;
    std::optional<uint32_t> m_ReadyTick; // when the ready byte came, in this run
    bool m_Opened = false;
    int m_Send = 1; // the send of the page going out (1: first)
    RunResult m_Result;
    RunResult m_ImageReport;
};

} // namespace qd
