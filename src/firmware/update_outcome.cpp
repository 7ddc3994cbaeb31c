#include "firmware/update_outcome.h"

#include "core/exit_codes.h"
#include "core/texts.h"
#include "firmware/page_image.h"

namespace qd {

namespace {

// A failed exchange: its sentence names the device, the common text follows.
OutcomeRow TransferFailure(int exitCode, const char* sentence)
{
    return {false, exitCode, OutcomeIcon::Exclamation, sentence, text::FailureBoxText(sentence), text::UPDATE_FAILED};
}

// A page image that cannot be sent: the box alone, before any byte went out.
OutcomeRow ImageFailure(int exitCode, std::string box)
{
    return {false, exitCode, OutcomeIcon::None, text::NO_FAILURE, std::move(box), std::string()};
}

} // namespace

OutcomeRow OutcomeOf(TransferOutcome outcome)
{
    switch (outcome) {
    case TransferOutcome::Success:
        return {true, cli::EXIT_OK, OutcomeIcon::Information, text::NO_FAILURE, text::SuccessBoxText(),
                text::SuccessStatusLine()};
    case TransferOutcome::NoResponse: return TransferFailure(cli::EXIT_NO_RESPONSE, text::NO_RESPONSE);
    case TransferOutcome::InvalidVersionResponse:
        return TransferFailure(cli::EXIT_INVALID_VERSION, text::INVALID_VERSION_RESPONSE);
    case TransferOutcome::NoReadyResponse: return TransferFailure(cli::EXIT_NO_READY, text::NO_READY_RESPONSE);
    case TransferOutcome::InvalidReadyResponse:
        return TransferFailure(cli::EXIT_INVALID_READY, text::INVALID_READY_RESPONSE);
    case TransferOutcome::ImageTooLarge:
        return TransferFailure(cli::EXIT_IMAGE_TOO_LARGE, text::IMAGE_TOO_LARGE_RESPONSE);
    case TransferOutcome::EmptyImage: return TransferFailure(cli::EXIT_IMAGE_FILE, text::EMPTY_IMAGE_RESPONSE);
    // The port stopped working under a write: the unit is where the bytes
    // that did go out left it.
    case TransferOutcome::WriteFailed: return TransferFailure(cli::EXIT_PORT_LOST, text::WRITE_FAILED_RESPONSE);
    case TransferOutcome::EndNotSent: return TransferFailure(cli::EXIT_PORT_LOST, text::END_NOT_SENT_RESPONSE);
    }
    // Unreachable: -Werror=switch makes every value a row above.
    return TransferFailure(cli::EXIT_INVALID_READY, text::INVALID_READY_RESPONSE);
}

OutcomeRow OutcomeOf(PageImageStatus status, size_t pageCount)
{
    switch (status) {
    case PageImageStatus::Ok: return {true, cli::EXIT_OK, OutcomeIcon::None, text::NO_FAILURE, std::string(), std::string()};
    case PageImageStatus::CannotCreateImage: return ImageFailure(cli::EXIT_IMAGE_FILE, text::CANNOT_CREATE_IMAGE);
    case PageImageStatus::CannotOpenHex: return ImageFailure(cli::EXIT_HEX_MISSING, text::CANNOT_OPEN_HEX);
    case PageImageStatus::InvalidHex: return ImageFailure(cli::EXIT_HEX_INVALID, text::INVALID_HEX);
    // A write that fails half-way (a full disk, a file size limit) leaves no
    // image behind either.
    case PageImageStatus::WriteFailed: return ImageFailure(cli::EXIT_IMAGE_FILE, text::CANNOT_CREATE_IMAGE);
    case PageImageStatus::TooLarge:
        return ImageFailure(cli::EXIT_IMAGE_TOO_LARGE, text::ImageTooLarge(static_cast<int>(pageCount)));
    case PageImageStatus::ImageGone: return ImageFailure(cli::EXIT_IMAGE_FILE, text::CANNOT_OPEN_IMAGE);
    }
    return ImageFailure(cli::EXIT_IMAGE_FILE, text::CANNOT_CREATE_IMAGE);
}

PageImageStatus SendableStatus(size_t pageCount)
{
    return pageCount <= MAX_SENDABLE_PAGES ? PageImageStatus::Ok : PageImageStatus::TooLarge;
}

} // namespace qd
