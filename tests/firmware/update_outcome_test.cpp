// The one table from every end of an update run to what the user is told:
// every value of both enumerations must have a whole row.
#include "firmware/update_outcome.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qd::OutcomeIcon;
using qd::OutcomeOf;
using qd::OutcomeRow;
using qd::PageImageStatus;
using qd::TransferOutcome;

// Every value, first to last. A value added to an enumeration without a row
// here fails the build of the table (-Werror=switch) and this list's count.
constexpr TransferOutcome ALL_TRANSFER_OUTCOMES[] = {
    TransferOutcome::Success,         TransferOutcome::NoResponse,    TransferOutcome::InvalidVersionResponse,
    TransferOutcome::NoReadyResponse, TransferOutcome::InvalidReadyResponse, TransferOutcome::ImageTooLarge,
    TransferOutcome::EmptyImage,      TransferOutcome::WriteFailed,   TransferOutcome::EndNotSent,
    TransferOutcome::EndNotConfirmed, TransferOutcome::UnitRestarted,
};
constexpr PageImageStatus ALL_IMAGE_STATUSES[] = {
    PageImageStatus::Ok,         PageImageStatus::CannotCreateImage, PageImageStatus::CannotOpenHex,
    PageImageStatus::InvalidHex, PageImageStatus::WriteFailed,       PageImageStatus::TooLarge,
    PageImageStatus::ImageGone,
};

TEST(UpdateOutcome, TheListsHoldEveryValue)
{
    EXPECT_EQ(std::size(ALL_TRANSFER_OUTCOMES), static_cast<size_t>(TransferOutcome::UnitRestarted) + 1);
    EXPECT_EQ(std::size(ALL_IMAGE_STATUSES), static_cast<size_t>(PageImageStatus::ImageGone) + 1);
    for (size_t i = 0; i < std::size(ALL_TRANSFER_OUTCOMES); ++i)
        EXPECT_EQ(static_cast<size_t>(ALL_TRANSFER_OUTCOMES[i]), i);
    for (size_t i = 0; i < std::size(ALL_IMAGE_STATUSES); ++i)
        EXPECT_EQ(static_cast<size_t>(ALL_IMAGE_STATUSES[i]), i);
}

TEST(UpdateOutcome, EveryFailureHasATextAndNoSuccessLook)
{
    std::vector<std::pair<std::string, OutcomeRow>> failures;
    for (TransferOutcome o : ALL_TRANSFER_OUTCOMES) {
        const OutcomeRow row = OutcomeOf(o);
        const std::string name = "transfer " + std::to_string(static_cast<int>(o));
        if (o == TransferOutcome::Success) {
            EXPECT_TRUE(row.m_Ok);
            EXPECT_EQ(row.m_Icon, OutcomeIcon::Information);
            EXPECT_EQ(row.m_BoxText, "The Corvane Qd Interface firmware has been successfully updated.     ");
            EXPECT_EQ(row.m_StatusLine, "Corvane Qd Interface firmware successfully updated");
            continue;
        }
        // A failed exchange: its sentence, the device, the common text, the
        // exclamation box and the failed status line.
        EXPECT_NE(row.m_Sentence[0], '\0') << name;
        EXPECT_EQ(row.m_BoxText.rfind(std::string(row.m_Sentence) + "Corvane Qd Interface.     \n\n", 0), 0u) << name;
        EXPECT_NE(row.m_BoxText.find("Firmware update terminated."), std::string::npos) << name;
        EXPECT_EQ(row.m_Icon, OutcomeIcon::Exclamation) << name;
        EXPECT_EQ(row.m_StatusLine, "Firmware update failed") << name;
        failures.emplace_back(name, row);
    }
    for (PageImageStatus s : ALL_IMAGE_STATUSES) {
        const OutcomeRow row = OutcomeOf(s, 256);
        const std::string name = "image " + std::to_string(static_cast<int>(s));
        if (s == PageImageStatus::Ok) {
            EXPECT_TRUE(row.m_Ok);
            continue;
        }
        // Refused before a byte went out: the plain box, the status line kept.
        EXPECT_FALSE(row.m_BoxText.empty()) << name;
        EXPECT_EQ(row.m_Icon, OutcomeIcon::None) << name;
        EXPECT_TRUE(row.m_StatusLine.empty()) << name;
        failures.emplace_back(name, row);
    }
    for (const auto& [name, row] : failures)
        EXPECT_FALSE(row.m_Ok) << name;
}

// A write the line did not take, and the end command lost after the last
// page, end the run as a lost port, never as success.
TEST(UpdateOutcome, AFailedWriteIsAPortLostFailure)
{
    const OutcomeRow write = OutcomeOf(TransferOutcome::WriteFailed);
    EXPECT_EQ(write.m_BoxText.substr(0, 56), "Unable to send data to the Corvane Qd Interface.     \n\nF");
    const OutcomeRow end = OutcomeOf(TransferOutcome::EndNotSent);
    EXPECT_FALSE(end.m_Ok);
    EXPECT_EQ(end.m_Icon, OutcomeIcon::Exclamation);
    EXPECT_EQ(end.m_StatusLine, "Firmware update failed");
    EXPECT_EQ(end.m_BoxText.rfind("Every page was written, but the unit was not told to start its firmware: the end "
                                  "command could not be sent to the Corvane Qd Interface.     \n\n",
                                  0),
              0u);
}

// Two ends the dialog shows with boxes it already has (a failed port, a
// wrong answer), while qd-update, its JSON, the run log and the stations
// say what happened.
TEST(UpdateOutcome, AnUnconfirmedEndAndARestartSayMoreThanTheDialogsBox)
{
    const std::string common = OutcomeOf(TransferOutcome::NoResponse).m_BoxText.substr(
        std::string("No response from the Corvane Qd Interface.     ").size());
    const OutcomeRow end = OutcomeOf(TransferOutcome::EndNotConfirmed);
    EXPECT_FALSE(end.m_Ok);
    EXPECT_EQ(end.m_BoxText, OutcomeOf(TransferOutcome::WriteFailed).m_BoxText);
    EXPECT_EQ(end.m_StatusLine, "Firmware update failed");
    EXPECT_EQ(end.m_Report, "Every page was accepted, but the line failed as the end command went out, so the end "
                            "command may not have reached the Corvane Qd Interface.     " +
                                common);
    const OutcomeRow restarted = OutcomeOf(TransferOutcome::UnitRestarted);
    EXPECT_EQ(restarted.m_BoxText, OutcomeOf(TransferOutcome::InvalidReadyResponse).m_BoxText);
    EXPECT_EQ(restarted.m_Report, "The unit restarted during the transfer: its boot loader sent its ready byte "
                                  "(0xD0) instead of an answer.\n" +
                                      OutcomeOf(TransferOutcome::InvalidReadyResponse).m_BoxText);
    for (TransferOutcome o : ALL_TRANSFER_OUTCOMES)
        if (o != TransferOutcome::EndNotConfirmed && o != TransferOutcome::UnitRestarted)
            EXPECT_EQ(OutcomeOf(o).m_Report, OutcomeOf(o).m_BoxText) << static_cast<int>(o);
}

TEST(UpdateOutcome, TheSizeCheckRefusesWhatTheLoaderCannotTakeWhole)
{
    EXPECT_EQ(qd::SendableStatus(1), PageImageStatus::Ok);
    EXPECT_EQ(qd::SendableStatus(255), PageImageStatus::Ok);
    EXPECT_EQ(qd::SendableStatus(256), PageImageStatus::TooLarge);
    EXPECT_EQ(OutcomeOf(PageImageStatus::TooLarge, 256).m_BoxText,
              "The firmware file is too large for the boot loader: 256 pages of 256 bytes, at most 255.     \n\n"
              "Nothing was sent to the Corvane Qd Interface.     ");
}

} // namespace
