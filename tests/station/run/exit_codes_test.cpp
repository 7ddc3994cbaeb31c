// qd-update's one table from every end of a run to its exit code: a script
// tells the ends apart by these numbers alone, so each is pinned here.
#include "station/exit_codes.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

using qd::PageImageStatus;
using qd::RunEnd;
using qd::RunResult;
using qd::TransferOutcome;
using qd::ExitCodeOf;

// Every value, first to last (the switch of the table is -Werror=switch).
constexpr TransferOutcome EVERY_EXCHANGE_END[] = {
    TransferOutcome::Success,         TransferOutcome::NoResponse,    TransferOutcome::InvalidVersionResponse,
    TransferOutcome::NoReadyResponse, TransferOutcome::InvalidReadyResponse, TransferOutcome::ImageTooLarge,
    TransferOutcome::EmptyImage,      TransferOutcome::WriteFailed,   TransferOutcome::EndNotSent,
    TransferOutcome::EndNotConfirmed, TransferOutcome::UnitRestarted,
};
constexpr PageImageStatus EVERY_IMAGE_STATUS[] = {
    PageImageStatus::Ok,         PageImageStatus::CannotCreateImage, PageImageStatus::CannotOpenHex,
    PageImageStatus::InvalidHex, PageImageStatus::WriteFailed,       PageImageStatus::TooLarge,
    PageImageStatus::ImageGone,
};

TEST(ExitCodes, SuccessIsZeroAndEveryFailureHasACodeThatIsNotUsage)
{
    EXPECT_EQ(std::size(EVERY_EXCHANGE_END), static_cast<size_t>(TransferOutcome::UnitRestarted) + 1);
    EXPECT_EQ(std::size(EVERY_IMAGE_STATUS), static_cast<size_t>(PageImageStatus::ImageGone) + 1);
    for (TransferOutcome o : EVERY_EXCHANGE_END) {
        const int code = ExitCodeOf(o);
        if (o == TransferOutcome::Success) {
            EXPECT_EQ(code, qd::EXIT_OK);
            continue;
        }
        EXPECT_NE(code, qd::EXIT_OK) << static_cast<int>(o);
        EXPECT_NE(code, qd::EXIT_USAGE) << static_cast<int>(o);
    }
    for (PageImageStatus s : EVERY_IMAGE_STATUS) {
        const int code = ExitCodeOf(s);
        if (s == PageImageStatus::Ok) {
            EXPECT_EQ(code, qd::EXIT_OK);
            continue;
        }
        EXPECT_NE(code, qd::EXIT_OK) << static_cast<int>(s);
        EXPECT_NE(code, qd::EXIT_USAGE) << static_cast<int>(s);
    }
}

TEST(ExitCodes, EachAnswerOfTheUnitHasAnExitCodeOfItsOwn)
{
    // A script tells the unit's four ways of failing the exchange apart by the
    // code alone; the image rows share codes by kind (file, HEX, size).
    const std::map<TransferOutcome, int> own = {
        {TransferOutcome::NoResponse, 10},
        {TransferOutcome::InvalidVersionResponse, 11},
        {TransferOutcome::NoReadyResponse, 12},
        {TransferOutcome::InvalidReadyResponse, 13},
    };
    std::multiset<int> all;
    // A restarted unit is one more invalid ready response (the boot
    // loader's ready byte for an answer), with that code.
    for (TransferOutcome o : EVERY_EXCHANGE_END)
        if (o != TransferOutcome::UnitRestarted)
            all.insert(ExitCodeOf(o));
    for (PageImageStatus s : EVERY_IMAGE_STATUS)
        all.insert(ExitCodeOf(s));
    for (const auto& [outcome, code] : own) {
        EXPECT_EQ(ExitCodeOf(outcome), code) << static_cast<int>(outcome);
        EXPECT_EQ(all.count(code), 1u) << code;
    }
    const std::pair<PageImageStatus, int> images[] = {
        {PageImageStatus::CannotCreateImage, 7}, {PageImageStatus::CannotOpenHex, 4}, {PageImageStatus::InvalidHex, 5},
        {PageImageStatus::WriteFailed, 7},       {PageImageStatus::TooLarge, 6},      {PageImageStatus::ImageGone, 7},
    };
    for (const auto& [status, code] : images)
        EXPECT_EQ(ExitCodeOf(status), code) << static_cast<int>(status);
}

// A write the line did not take, and the end command lost after the last
// page, end the run as a lost port.
TEST(ExitCodes, AFailedWriteIsAPortLostFailure)
{
    EXPECT_EQ(ExitCodeOf(TransferOutcome::WriteFailed), 14);
    EXPECT_EQ(ExitCodeOf(TransferOutcome::EndNotSent), 14);
    EXPECT_EQ(ExitCodeOf(TransferOutcome::EndNotConfirmed), 14);
    EXPECT_EQ(ExitCodeOf(TransferOutcome::UnitRestarted), 13);
}

// Each end of a run: the ends of their own, and the ends whose detail (the
// image's status, the exchange's end) picks the code.
TEST(ExitCodes, EveryEndOfARunHasItsCode)
{
    struct Case {
        const char* name;
        RunEnd end;
        TransferOutcome transfer;
        PageImageStatus image;
        int given; // the code a run that never started was given
        int code;
    };
    const Case cases[] = {
        {"Updated", RunEnd::Updated, TransferOutcome::Success, PageImageStatus::Ok, 0, 0},
        {"FirmwareUnavailable", RunEnd::FirmwareUnavailable, TransferOutcome::Success, PageImageStatus::Ok, 3, 3},
        {"PortUnavailable", RunEnd::PortUnavailable, TransferOutcome::Success, PageImageStatus::Ok, 0, 8},
        {"ImageFailed", RunEnd::ImageFailed, TransferOutcome::Success, PageImageStatus::InvalidHex, 0, 5},
        {"WaitExpired", RunEnd::WaitExpired, TransferOutcome::Success, PageImageStatus::Ok, 0, 9},
        {"Interrupted", RunEnd::Interrupted, TransferOutcome::Success, PageImageStatus::Ok, 0, 130},
        {"PortLost", RunEnd::PortLost, TransferOutcome::Success, PageImageStatus::Ok, 0, 14},
        {"HexMissing", RunEnd::HexMissing, TransferOutcome::Success, PageImageStatus::Ok, 0, 4},
        {"ImageGone", RunEnd::ImageGone, TransferOutcome::Success, PageImageStatus::ImageGone, 0, 7},
        {"TransferFailed", RunEnd::TransferFailed, TransferOutcome::NoReadyResponse, PageImageStatus::Ok, 0, 12},
    };
    for (const Case& c : cases) {
        RunResult r;
        r.m_End = c.end;
        r.m_Transfer = c.transfer;
        r.m_Image = c.image;
        r.m_ExitCode = c.given;
        EXPECT_EQ(ExitCodeOf(r), c.code) << c.name;
    }
}

} // namespace
