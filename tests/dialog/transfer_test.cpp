// Whole update runs against a simulated unit on virtual time: the transfer's
// texts, its failures, and the state the window is left in.
#include "dialog_fixture.h"

#include "core/run_log.h"
#include "core/sha256.h"
#include "core/texts.h"
#include "firmware/page_image.h"
#include "programs/dialog_run_log.h"
#include "serial/sim_serial_device.h"

namespace qdtest {
namespace {

using namespace qd;

struct BoxSeen {
    std::string text;
    std::string caption;
    unsigned icon;
    bool portOpen;
    std::string status;
};

class TransferTest : public DialogTest {
protected:
    // Runs an update over COM5 against a unit with the given options; the
    // unit's Reset is pressed by the first poll byte.
    void Run(sim::UnitOptions options, uint32_t forMs = 60000)
    {
        Prepare(options);
        ASSERT_TRUE(host->Click(IDC_BEGIN_UPDATE));
        host->RunFor(forMs);
    }

    // Opens the dialog over a unit with the given options, boxes recorded.
    void Prepare(sim::UnitOptions options)
    {
        options.resetOnPoll = true;
        model = std::make_unique<sim::UnitModel>(options, clock.TickCount());
        simFactory = std::make_unique<sim::SimSerialFactory>(*model, clock, 5);
        services.serial = simFactory.get();
        settings.WriteInt("Settings", "ComPort", 5);
        Open();
        host->boxScript = [this](fw::headless::HeadlessHost& h, const fw::headless::BoxRecord& box) {
            boxes.push_back({box.text, box.caption, box.Icon(), simFactory->Line().open, h.Text(IDC_STATUS)});
            return fw::IDOK;
        };
    }

    void ExpectIdleAfterRun()
    {
        EXPECT_EQ(host->Text(IDC_BEGIN_UPDATE), "Begin Update");
        for (int id : {IDC_BEGIN_UPDATE, int(fw::IDCANCEL), IDC_REFRESH_PORTS, IDC_CONTACT_INFO})
            EXPECT_TRUE(host->Enabled(id)) << id;
        for (int n : {1, 3, 5, 7})
            EXPECT_TRUE(host->Enabled(IDC_COM1 + n - 1)) << n;
        EXPECT_TRUE(host->MenuItem(fw::SC_CLOSE)->enabled);
        EXPECT_TRUE(host->MenuItem(IDM_ABOUTBOX)->enabled);
        EXPECT_FALSE(simFactory->Line().open);
        EXPECT_FALSE(folders.ImageExists());
        EXPECT_EQ(dlg->m_Waiting, 0);
        EXPECT_FALSE(host->Highlighted(IDC_STATUS));
    }

    std::unique_ptr<sim::UnitModel> model;
    std::unique_ptr<sim::SimSerialFactory> simFactory;
    std::vector<BoxSeen> boxes;
};

TEST_F(TransferTest, HealthyUnitIsUpdatedAndThePortRemembered)
{
    settings.WriteInt("Settings", "ComPort", -1);
    Run({});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "The Corvane Qd Interface firmware has been successfully updated.     ");
    EXPECT_EQ(boxes[0].caption, "Firmware Update Complete");
    EXPECT_EQ(boxes[0].icon, fw::MB_ICONINFORMATION);
    EXPECT_FALSE(boxes[0].portOpen) << "the port is closed before the box";
    EXPECT_EQ(boxes[0].status, "Corvane Qd Interface firmware successfully updated");
    EXPECT_EQ(host->Text(IDC_BOOT_LOADER_VERSION), "Boot loader version  =  VE4/8-2.11-2560");
    EXPECT_EQ(host->Text(IDC_PROGRESS), "Sending hex file page  2  of  2");
    EXPECT_EQ(settings.GetInt("Settings", "ComPort", -1), 5);
    ExpectIdleAfterRun();

    // The unit holds the firmware: 300 bytes and 0xFF up to the page's end.
    std::vector<uint8_t> expected = Counting(300);
    expected.resize(512, 0xFF);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), model->Flash().begin()));
    model->Advance(clock.TickCount());
    EXPECT_EQ(model->Stats().pagesWritten, 2u);
    EXPECT_EQ(model->Stats().endCommands, 1u);
}

TEST_F(TransferTest, NoPollByteGetsIntoTheExchangeAndPausesAreKept)
{
    Run({});
    ASSERT_EQ(boxes.size(), 1u);
    // Everything from the query on: query, then per page number, data, sum; then the end.
    const auto& writes = simFactory->Writes();
    size_t q = 0;
    while (q < writes.size() && !(writes[q].bytes.size() == 18))
        ++q;
    ASSERT_LT(q, writes.size());
    std::vector<sim::HostWrite> exchange(writes.begin() + static_cast<long>(q), writes.end());
    // query | hi lo | 256 | sum  (x2 pages) | ff ff
    ASSERT_EQ(exchange.size(), 1u + 2u * 4u + 2u);
    for (const auto& w : exchange)
        for (uint8_t b : w.bytes)
            EXPECT_TRUE(w.bytes.size() == 256 || b != 0xC0 || &w == &exchange.back()) << "poll byte in the exchange";
    for (int page = 0; page < 2; ++page) {
        const auto& hi = exchange[1 + page * 4];
        const auto& lo = exchange[2 + page * 4];
        const auto& data = exchange[3 + page * 4];
        const auto& sum = exchange[4 + page * 4];
        EXPECT_EQ(hi.bytes, std::vector<uint8_t>{0});
        EXPECT_EQ(lo.bytes, std::vector<uint8_t>{static_cast<uint8_t>(page)});
        EXPECT_GE(data.tick - lo.tick, 20u);
        EXPECT_GE(sum.tick - data.tick, 10u);
        ASSERT_EQ(sum.bytes.size(), 1u);
        EXPECT_EQ(sum.bytes[0], PageChecksum(data.bytes.data()));
    }
    EXPECT_GE(exchange[1].tick - exchange[0].tick, 20u);
    EXPECT_EQ(exchange[9].bytes, std::vector<uint8_t>{0xFF});
    EXPECT_EQ(exchange[10].bytes, std::vector<uint8_t>{0xFF});
    EXPECT_EQ(host->Text(IDC_STATUS), "Corvane Qd Interface firmware successfully updated");
}

struct FailureCase {
    const char* name;
    std::function<void(sim::UnitOptions&)> fault;
    const char* sentence;
    const char* versionLine; // what line 1007 shows afterwards
};

class TransferFailureTest : public TransferTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(TransferFailureTest, ReportsTheSentenceAfterClosingThePort)
{
    const FailureCase& c = GetParam();
    sim::UnitOptions options;
    c.fault(options);
    Run(options);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, text::FailureBoxText(c.sentence));
    EXPECT_EQ(boxes[0].caption, "Firmware Update Error");
    EXPECT_EQ(boxes[0].icon, fw::MB_ICONEXCLAMATION);
    EXPECT_FALSE(boxes[0].portOpen);
    EXPECT_EQ(boxes[0].status, "Firmware update failed");
    EXPECT_EQ(host->Text(IDC_STATUS), "Firmware update failed");
    EXPECT_EQ(host->Text(IDC_BOOT_LOADER_VERSION), c.versionLine);
    EXPECT_EQ(settings.GetInt("Settings", "ComPort", -1), 5) << "kept its earlier value";
    ExpectIdleAfterRun();
}

const char* const VERSION = "Boot loader version  =  VE4/8-2.11-2560";

INSTANTIATE_TEST_SUITE_P(
    Faults, TransferFailureTest,
    ::testing::Values(
        FailureCase{"NoIdentification", [](auto& o) { o.silentQuery = true; }, text::NO_RESPONSE, ""},
        FailureCase{"FourteenCharacters", [](auto& o) { o.identification = "VE4/8-2.11-256"; },
                    text::INVALID_VERSION_RESPONSE, ""},
        FailureCase{"SixteenCharacters", [](auto& o) { o.identification = "VE4/8-2.11-25600"; },
                    text::INVALID_VERSION_RESPONSE, ""},
        FailureCase{"OneCharacterDiffers", [](auto& o) { o.identification = "VE4/8-2.11-2561"; },
                    text::INVALID_VERSION_RESPONSE, ""},
        FailureCase{"LineFeedBeforeReady", [](auto& o) { o.readyAnswer = {0x0A, 0x21}; },
                    text::INVALID_READY_RESPONSE, VERSION},
        FailureCase{"NoReadyAnswer", [](auto& o) { o.readyAnswer = {}; }, text::NO_READY_RESPONSE, VERSION},
        FailureCase{"PageUnanswered", [](auto& o) { o.unansweredPage = 1; }, text::NO_RESPONSE, VERSION},
        FailureCase{"FiveResendRequests", [](auto& o) { o.resendForeverPage = 0; }, text::INVALID_READY_RESPONSE,
                    VERSION},
        // The next page cannot be written to a line that has gone.
        FailureCase{"LineVanishes", [](auto& o) { o.vanishAfterPage = 0; }, text::WRITE_FAILED_RESPONSE, VERSION},
        // A line that stops taking bytes: the next page's write ends at its
        // time limit; after the last page, the end command is lost.
        FailureCase{"LineStopsTakingBytes", [](auto& o) { o.stopReadingAfterPage = 0; }, text::WRITE_FAILED_RESPONSE,
                    VERSION},
        FailureCase{"EndCommandNotTaken", [](auto& o) { o.stopReadingAfterPage = 1; }, text::END_NOT_SENT_RESPONSE,
                    VERSION},
        // The line goes as the end command arrives, in the pause after it:
        // the dialog's box of a failed port, never success.
        FailureCase{"LineGoesAfterTheEndCommand", [](auto& o) { o.vanishAtEnd = true; }, text::WRITE_FAILED_RESPONSE,
                    VERSION}),
    [](const auto& info) { return std::string(info.param.name); });

// The end command lost after every page was accepted is a failure: the unit
// stays in its boot loader, never told to start the firmware it holds.
TEST_F(TransferTest, LostEndCommandLeavesTheUnitInItsBootLoader)
{
    sim::UnitOptions options;
    options.stopReadingAfterPage = 1;
    Run(options);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].caption, "Firmware Update Complete");
    model->Advance(clock.TickCount());
    EXPECT_EQ(model->Stats().pagesWritten, 2u);
    EXPECT_EQ(model->Stats().endCommands, 0u);
    EXPECT_NE(model->State(), sim::UnitState::Done);
}

// A line that takes no poll byte ends the wait at the first tick: the write
// holds the window no longer than its time limit, and the run ends as a
// failed one instead of holding the window at every tick.
TEST_F(TransferTest, WaitOnALineThatTakesNothingEndsAtTheFirstPoll)
{
    sim::UnitOptions options;
    options.stopReading = true;
    Prepare(options);
    ASSERT_TRUE(host->Click(IDC_BEGIN_UPDATE));
    host->RunFor(5000);
    ASSERT_EQ(boxes.size(), 1u);
    // Nothing of the firmware went out: the box says so, and never that the
    // unit's firmware may be corrupt.
    EXPECT_EQ(boxes[0].text.substr(0, 135), "Unable to send data to the Corvane Qd Interface.     \n\n"
                                            "Firmware update terminated.\n\n"
                                            "Nothing was sent to the Corvane Qd Interface.     \n");
    EXPECT_EQ(boxes[0].text.find("may be corrupt"), std::string::npos);
    EXPECT_EQ(boxes[0].caption, "Firmware Update Error");
    EXPECT_EQ(boxes[0].icon, fw::MB_ICONEXCLAMATION);
    EXPECT_FALSE(boxes[0].portOpen);
    EXPECT_EQ(boxes[0].status, "Firmware update failed");
    EXPECT_TRUE(simFactory->Writes().empty()) << "the line took nothing";
    EXPECT_EQ(settings.GetInt("Settings", "ComPort", -1), 5);
    ExpectIdleAfterRun();
}

TEST_F(TransferTest, FourResendsOfEveryPageStillSucceed)
{
    sim::UnitOptions options;
    options.resendsPerPage = 4;
    Run(options);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Firmware Update Complete");
    EXPECT_EQ(model->Stats().resendsRequested, 8u);
    size_t pageSends = 0;
    for (const auto& w : simFactory->Writes())
        pageSends += w.bytes.size() == 256;
    EXPECT_EQ(pageSends, 10u);
}

TEST_F(TransferTest, HexFileGoneAtTransferWarnsAndWindsTheRunUp)
{
    Prepare({});
    host->Click(IDC_BEGIN_UPDATE);
    std::filesystem::remove(folders.root / "program" / "qd_fw.hex");
    host->RunFor(10000);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Unable to open the firmware hex file:     \n     qd_fw.hex     ");
    EXPECT_EQ(model->Stats().queriesAnswered, 0u) << "nothing is sent";
    EXPECT_FALSE(simFactory->Line().open);
    EXPECT_FALSE(folders.ImageExists());
    // The run ends like any other: the button comes back enabled.
    EXPECT_EQ(host->Text(IDC_BEGIN_UPDATE), "Begin Update");
    EXPECT_TRUE(host->Enabled(fw::IDCANCEL));
}

// After a good run, a second one whose HEX file has turned bad sends nothing,
// of the first run's image or any other, although the unit, reset by the
// poll, answers while the failure is shown.
TEST_F(TransferTest, NothingIsSentWhenTheNextRunsImageFails)
{
    Run({});
    ASSERT_EQ(boxes.size(), 1u);
    ASSERT_EQ(boxes[0].caption, "Firmware Update Complete");
    model->Advance(clock.TickCount());
    const auto queries = model->Stats().queriesAnswered;
    const auto pages = model->Stats().pagesWritten;
    const auto polls = model->Stats().pollsSeen;

    folders.Write("qd_fw.hex", ":0100000000FF\n"); // no end-of-file record
    host->boxScript = [this](fw::headless::HeadlessHost& h, const fw::headless::BoxRecord& box) {
        boxes.push_back({box.text, box.caption, box.Icon(), simFactory->Line().open, h.Text(IDC_STATUS)});
        h.RunFor(3000); // the unit is reset and answers meanwhile
        return fw::IDOK;
    };
    ASSERT_TRUE(host->Click(IDC_BEGIN_UPDATE));
    host->RunFor(10000);
    model->Advance(clock.TickCount());

    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, "Invalid firmware hex file.                           ");
    EXPECT_GT(model->Stats().pollsSeen, polls) << "the boot loader heard the poll";
    EXPECT_EQ(model->Stats().queriesAnswered, queries);
    EXPECT_EQ(model->Stats().pagesWritten, pages);
    ExpectIdleAfterRun();
}

TEST_F(TransferTest, ImageOfMorePagesThanTheLoaderTakesIsRefusedBeforeAnythingIsSent)
{
    folders.Write("qd_fw.hex", HexFile(0xFF00, {0x12, 0x34}));
    Run({}, 3000);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, text::ImageTooLarge(256, 256, 255));
    host->DispatchPending();
    EXPECT_EQ(model->Stats().queriesAnswered, 0u);
    EXPECT_EQ(dlg->m_Waiting, 0);
    EXPECT_FALSE(folders.ImageExists());
}

} // namespace
} // namespace qdtest

namespace qdtest {
namespace {

TEST_F(TransferTest, ImageRewrittenByAnotherProgramIsNotSent)
{
    Prepare({});
    host->Click(IDC_BEGIN_UPDATE);
    // Something else rewrites the image while the run waits for the unit.
    std::ofstream(folders.ImagePath(), std::ios::binary | std::ios::trunc)
        << std::string(256, '\x5A');
    host->RunFor(10000);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Unable to open the temporary firmware file.               ");
    EXPECT_FALSE(boxes[0].portOpen);
    EXPECT_EQ(model->Stats().pagesWritten, 0u);
    EXPECT_EQ(host->Text(IDC_STATUS), "");
    ExpectIdleAfterRun();
}

// The dialog's record: every run that reached a unit is a line of the run
// log, and the window shows exactly what it shows without one.
class DialogRunLogTest : public TransferTest {
protected:
    std::string LogPath() const { return (folders.root / "data" / "units.log").string(); }
    std::vector<RunRecord> Logged() const
    {
        std::ifstream in(LogPath(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const RunLogContent c = ParseRunLog(text);
        EXPECT_TRUE(c.m_Damaged.empty());
        EXPECT_FALSE(c.m_TornLastLine);
        return c.m_Records;
    }
    // The boxes and the lines of a run, with the log given or not.
    std::vector<std::string> Seen() const
    {
        std::vector<std::string> seen;
        for (const BoxSeen& b : boxes)
            seen.push_back(b.text + "|" + b.caption + "|" + std::to_string(b.icon) + "|" + b.status);
        for (int id : {IDC_STATUS, IDC_BOOT_LOADER_VERSION, IDC_PROGRESS, IDC_FIRMWARE_FILE})
            seen.push_back(host->Text(id));
        return seen;
    }
};

TEST_F(DialogRunLogTest, EachRunThatReachedAUnitIsALineAndTheWindowIsUnchanged)
{
    struct Case {
        const char* name;
        std::function<void(sim::UnitOptions&)> fault;
        int exitCode;
        const char* message; // how the line's message starts
    };
    const Case CASES[] = {
        {"updated", [](auto&) {}, 0, "The Corvane Qd Interface firmware has been successfully updated."},
        {"wrong identification", [](auto& o) { o.identification = "VE4/8-2.10-2560"; }, 11,
         "Invalid version response from the Corvane Qd Interface. (expected \"VE4/8-2.11-2560\", got "
         "\"VE4/8-2.10-2560\")\n\nFirmware update terminated.\n"},
        {"page unanswered", [](auto& o) { o.unansweredPage = 1; }, 10,
         "No response from the Corvane Qd Interface.\n\nFirmware update terminated.\n"},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        // Without a log: what the window shows.
        sim::UnitOptions options;
        c.fault(options);
        boxes.clear();
        Run(options);
        const std::vector<std::string> without = Seen();
        host.reset();
        dlg.reset();

        fs::remove_all(folders.root / "data");
        DialogRunLog log(LogPath(), true, "Ru_Rodadurav_Uzodev");
        services.runLog = &log;
        boxes.clear();
        Run(options);
        services.runLog = nullptr;
        EXPECT_EQ(Seen(), without);
        EXPECT_TRUE(log.LastWritten());

        const std::vector<RunRecord> logged = Logged();
        ASSERT_EQ(logged.size(), 1u);
        const RunRecord& r = logged[0];
        EXPECT_EQ(r.m_Port, "COM5");
        EXPECT_EQ(r.m_Ok, c.exitCode == 0);
        EXPECT_EQ(r.m_ExitCode, c.exitCode);
        EXPECT_EQ(r.m_Message.rfind(c.message, 0), 0u) << r.m_Message;
        EXPECT_EQ(r.m_Message.find("     \n"), std::string::npos) << "box padding in the log";
        EXPECT_EQ(r.m_Program, "Ru_Rodadurav_Uzodev");
        EXPECT_EQ(r.m_FirmwareVersion, "4.07.2");
        EXPECT_EQ(r.m_FirmwareFile, "qd_fw.hex");
        EXPECT_EQ(r.m_HexSha256, Sha256Hex(HexFile(0, Counting(300))));
        std::vector<uint8_t> image = Counting(300);
        image.resize(512, 0xFF);
        EXPECT_EQ(r.m_ImageSha256, Sha256Hex(image.data(), image.size()));
        EXPECT_EQ(r.m_Pages, 2);
        if (c.exitCode == 11) {
            EXPECT_EQ(r.m_Reply, "VE4/8-2.10-2560");
            EXPECT_EQ(r.m_Expected, "VE4/8-2.11-2560");
        }
        host.reset();
        dlg.reset();
    }
}

TEST_F(DialogRunLogTest, ARunThatReachedNoUnitLeavesNoLineAndAnUnwritableLogChangesNothing)
{
    fs::create_directories(folders.root / "data");
    DialogRunLog log(LogPath(), true, "Ru_Rodadurav_Uzodev");
    services.runLog = &log;
    // Cancelled while waiting for the boot loader: no unit, no line.
    sim::UnitOptions silent;
    silent.silentReady = true;
    Prepare(silent);
    ASSERT_TRUE(host->Click(IDC_BEGIN_UPDATE));
    host->RunFor(3000);
    ASSERT_TRUE(host->Click(IDC_BEGIN_UPDATE)); // "Cancel Update"
    host->RunFor(1000);
    EXPECT_FALSE(fs::exists(LogPath()));
    host.reset();
    dlg.reset();

    // A log that is a folder: the run and its window as always.
    fs::create_directories(LogPath());
    boxes.clear();
    Run({});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Firmware Update Complete");
    EXPECT_EQ(host->Text(IDC_STATUS), "Corvane Qd Interface firmware successfully updated");
    EXPECT_FALSE(log.LastWritten());
    EXPECT_TRUE(fs::is_empty(LogPath()));
    ExpectIdleAfterRun();
    services.runLog = nullptr;
}

} // namespace
} // namespace qdtest
