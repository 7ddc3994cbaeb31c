// What the dialog and qd-update share of an update run around the exchange
// itself: every way preparing the page
// image can end, and one table from every end of a run to what the user is
// told (the box text, its icon, the status line). A new outcome is one row
// here; both front ends take it from this table (qd-update's exit code for
// each end is in its own table, station/exit_codes.h).
#pragma once

#include "firmware/loader_session.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace qd {

// How preparing the page image ended, and whether it was still there when
// the transfer began.
enum class PageImageStatus {
    Ok,
    CannotCreateImage, // the image file cannot be created (or no private folder); nothing was removed
    CannotOpenHex,     // the HEX file cannot be opened or read; image removed
    InvalidHex,        // image removed
    WriteFailed,       // writing or closing the image failed (a full disk); image removed
    TooLarge,          // more pages than the boot loader takes; image removed, nothing sent
    ImageGone,         // at the transfer: the file is gone or no longer holds the image built
};

// The icon of the message box that reports an end. qd-update has none.
enum class OutcomeIcon { None, Information, Exclamation };

struct OutcomeRow {
    bool m_Ok = false;
    OutcomeIcon m_Icon = OutcomeIcon::None;
    // A failed exchange: the sentence the device name completes ("No response
    // from the "); empty for success and for the page image's rows.
    const char* m_Sentence = "";
    std::string m_BoxText;  // exact to the blank; qd-update trims the box padding
    std::string m_StatusLine; // the dialog's status line after it; empty: left as it is
    // What qd-update, its JSON, the run log and the stations say (box
    // padding not yet trimmed): the box text, or more where the dialog's box
    // cannot tell all (an unconfirmed end command, a restarted unit).
    std::string m_Report;
};

// Success is the one row with m_Ok: the success box and status line.
OutcomeRow OutcomeOf(TransferOutcome outcome);

// The sentence of a failed transfer in the dialog's box ("No response from
// the " ...); never null. Success has none and gives the empty text.
const char* FailureSentenceOf(TransferOutcome outcome);

// `pageCount` is the image's size, which the text of TooLarge names.
OutcomeRow OutcomeOf(PageImageStatus status, size_t pageCount = 0);

// The wait for the boot loader ended because the line did not take a poll
// byte: the box of a failed write, saying that nothing was sent.
OutcomeRow PollNotSentOutcome();

// The size check every image passes before anything is sent: Ok, or TooLarge
// when the boot loader cannot take the pages whole.
PageImageStatus SendableStatus(size_t pageCount);

} // namespace qd
