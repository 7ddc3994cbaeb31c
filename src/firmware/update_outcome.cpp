#include "firmware/update_outcome.h"

#include "core/texts.h"
#include "firmware/page_image.h"

namespace qd {

namespace {

// A failed exchange: its sentence names the device, the common text follows.
OutcomeRow TransferFailure(const char* sentence)
{
    std::string box = text::FailureBoxText(sentence);
    return {false, OutcomeIcon::Exclamation, sentence, box, text::UPDATE_FAILED, box};
}

// The dialog's row for `boxSentence`, reported elsewhere as `report`.
OutcomeRow TransferFailure(const char* boxSentence, std::string report)
{
    OutcomeRow row = TransferFailure(boxSentence);
    row.m_Report = std::move(report);
    return row;
}

// A page image that cannot be sent: the box alone, before any byte went out.
OutcomeRow ImageFailure(std::string box)
{
    std::string report = box;
    return {false, OutcomeIcon::None, text::NO_FAILURE, std::move(box), std::string(), std::move(report)};
}

} // namespace

OutcomeRow OutcomeOf(TransferOutcome outcome)
{
    switch (outcome) {
    case TransferOutcome::Success:
        return {true, OutcomeIcon::Information, text::NO_FAILURE, text::SuccessBoxText(), text::SuccessStatusLine(),
                text::SuccessBoxText()};
    case TransferOutcome::NoResponse: return TransferFailure(text::NO_RESPONSE);
    case TransferOutcome::InvalidVersionResponse:
        return TransferFailure(text::INVALID_VERSION_RESPONSE);
    case TransferOutcome::NoReadyResponse: return TransferFailure(text::NO_READY_RESPONSE);
    case TransferOutcome::InvalidReadyResponse:
        return TransferFailure(text::INVALID_READY_RESPONSE);
    case TransferOutcome::ImageTooLarge:
        return TransferFailure(text::IMAGE_TOO_LARGE_RESPONSE);
    case TransferOutcome::EmptyImage: return TransferFailure(text::EMPTY_IMAGE_RESPONSE);
    // The port stopped working under a write: the unit is where the bytes
    // that did go out left it.
    case TransferOutcome::WriteFailed: return TransferFailure(text::WRITE_FAILED_RESPONSE);
    case TransferOutcome::EndNotSent: return TransferFailure(text::END_NOT_SENT_RESPONSE);
    // The dialog shows what it shows for a port that failed under a write.
    case TransferOutcome::EndNotConfirmed:
        return TransferFailure(text::WRITE_FAILED_RESPONSE, text::FailureBoxText(text::END_NOT_CONFIRMED_RESPONSE));
    case TransferOutcome::UnitRestarted:
        return TransferFailure(text::INVALID_READY_RESPONSE,
                               std::string(text::UNIT_RESTARTED) + "\n" + text::FailureBoxText(text::INVALID_READY_RESPONSE));
    }
    // Unreachable: -Werror=switch makes every value a row above.
    return TransferFailure(text::INVALID_READY_RESPONSE);
}

OutcomeRow OutcomeOf(PageImageStatus status, size_t pageCount)
{
    switch (status) {
    case PageImageStatus::Ok:
        return {true, OutcomeIcon::None, text::NO_FAILURE, std::string(), std::string(), std::string()};
    case PageImageStatus::CannotCreateImage: return ImageFailure(text::CANNOT_CREATE_IMAGE);
    case PageImageStatus::CannotOpenHex: return ImageFailure(text::CANNOT_OPEN_HEX);
    case PageImageStatus::InvalidHex: return ImageFailure(text::INVALID_HEX);
    // A write that fails half-way (a full disk, a file size limit) leaves no
    // image behind either.
    case PageImageStatus::WriteFailed: return ImageFailure(text::CANNOT_CREATE_IMAGE);
    case PageImageStatus::TooLarge:
        return ImageFailure(text::ImageTooLarge(static_cast<int>(pageCount), static_cast<int>(PAGE_SIZE),
                                                           static_cast<int>(MAX_SENDABLE_PAGES)));
    case PageImageStatus::ImageGone: return ImageFailure(text::CANNOT_OPEN_IMAGE);
    }
    return ImageFailure(text::CANNOT_CREATE_IMAGE);
}

const char* FailureSentenceOf(TransferOutcome outcome) { return OutcomeOf(outcome).m_Sentence; }

OutcomeRow PollNotSentOutcome()
{
    std::string box = text::FailureSentence(text::WRITE_FAILED_RESPONSE) + text::NothingSentFailureText();
    return {false, OutcomeIcon::Exclamation, text::WRITE_FAILED_RESPONSE, box, text::UPDATE_FAILED, box};
}

PageImageStatus SendableStatus(size_t pageCount)
{
    return pageCount <= MAX_SENDABLE_PAGES ? PageImageStatus::Ok : PageImageStatus::TooLarge;
}

} // namespace qd
