// What one unit's update run tells the world. The run itself only reports
// events; a console view (one unit, as always), JSON lines, time-stamped
// event lines or live terminal lines turn them into output.
#pragma once

#include "firmware/loader_session.h"

#include <cstdint>
#include <string>

namespace qd::cli {

struct UnitResult {
    bool m_Ok = false;
    int m_ExitCode = 0;
    std::string m_Message;    // the text a user sees, lines apart by '\n'
    int m_Page = 0;           // the page (from 1) being sent when the run ended; 0: before the pages
    int m_Pages = 0;          // pages of the image; 0 when it was never built
    int m_PagesAccepted = 0;  // pages the unit accepted
    uint32_t m_ElapsedMs = 0; // from opening the port to the end
    std::string m_Version;    // the boot loader's identification, when it came
};

class UnitReport : public LoaderObserver {
public:
    // A line or lines for people (firmware lines, notes).
    virtual void Message(const std::string& text) = 0;
    // The port is open and the run waits for the boot loader's ready byte.
    virtual void WaitingForLoader() = 0;
    // Called while it waits.
    virtual void Waiting(uint32_t elapsedMs) = 0;
    // The ready byte came.
    virtual void LoaderAnswered() = 0;
    // The run's one end; the port is closed and the image gone by then.
    virtual void Finished(const UnitResult& result) = 0;
};

} // namespace qd::cli
