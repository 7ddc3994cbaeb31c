#include "station/exit_codes.h"

namespace qd {

int ExitCodeOf(TransferOutcome outcome)
{
    switch (outcome) {
    case TransferOutcome::Success: return EXIT_OK;
    case TransferOutcome::NoResponse: return EXIT_NO_RESPONSE;
    case TransferOutcome::InvalidVersionResponse: return EXIT_INVALID_VERSION;
    case TransferOutcome::NoReadyResponse: return EXIT_NO_READY;
    case TransferOutcome::InvalidReadyResponse:
    case TransferOutcome::UnitRestarted: return EXIT_INVALID_READY;
    case TransferOutcome::ImageTooLarge: return EXIT_IMAGE_TOO_LARGE;
    case TransferOutcome::EmptyImage: return EXIT_IMAGE_FILE;
    // The port stopped working under a write: the unit is where the bytes
    // that did go out left it.
    case TransferOutcome::WriteFailed:
    case TransferOutcome::EndNotSent:
    case TransferOutcome::EndNotConfirmed: return EXIT_PORT_LOST;
    }
    // Unreachable: -Werror=switch makes every value a case above.
    return EXIT_INVALID_READY;
}

int ExitCodeOf(PageImageStatus status)
{
    switch (status) {
    case PageImageStatus::Ok: return EXIT_OK;
    case PageImageStatus::CannotOpenHex: return EXIT_HEX_MISSING;
    case PageImageStatus::InvalidHex: return EXIT_HEX_INVALID;
    case PageImageStatus::TooLarge: return EXIT_IMAGE_TOO_LARGE;
    // A write that fails half-way (a full disk, a file size limit) leaves no
    // image behind either.
    case PageImageStatus::CannotCreateImage:
    case PageImageStatus::WriteFailed:
    case PageImageStatus::ImageGone: return EXIT_IMAGE_FILE;
    }
    return EXIT_IMAGE_FILE;
}

int ExitCodeOf(const RunResult& r)
{
    switch (r.m_End) {
    case RunEnd::Updated: return EXIT_OK;
    case RunEnd::FirmwareUnavailable: return r.m_ExitCode;
    case RunEnd::PortUnavailable: return EXIT_PORT_UNAVAILABLE;
    case RunEnd::ImageFailed:
    case RunEnd::ImageGone: return ExitCodeOf(r.m_Image);
    case RunEnd::WaitExpired: return EXIT_WAIT_EXPIRED;
    case RunEnd::Interrupted: return EXIT_INTERRUPTED;
    case RunEnd::PortLost: return EXIT_PORT_LOST;
    case RunEnd::HexMissing: return EXIT_HEX_MISSING;
    case RunEnd::TransferFailed: return ExitCodeOf(r.m_Transfer);
    }
    return EXIT_SOME_FAILED;
}

} // namespace qd
