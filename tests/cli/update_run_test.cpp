// Whole update runs of qd-update in process: a simulated unit behind the
// serial port, on virtual time, so the run's rhythm on the line and each way
// it can end are checked to the millisecond without waiting for them.
#include "cli/cli_update_run_fixture.h"

#include <cstring>

TEST_F(CliUpdateRun, UpdatesTheUnitAndRemembersThePort)
{
    ASSERT_EQ(Run(), EXIT_OK) << Err();
    EXPECT_EQ(Out(), "Corvane Qd Interface firmware successfully updated\n");
    const std::string err = Err();
    EXPECT_NE(err.find("Firmware version  =  5.1\nFirmware file  =  app.hex     ("), std::string::npos) << err;
    EXPECT_NE(err.find("\nPress & release the Corvane Qd Reset button to start update.\n"), std::string::npos);
    EXPECT_NE(err.find("\nBoot loader version  =  VE4/8-2.11-2560\n"), std::string::npos);

    Settle();
    const qd::HexConversion expected = qd::ConvertHexToPages(qdtest::HexFile(0, Firmware(600)));
    ASSERT_EQ(expected.PageCount(), 3u);
    EXPECT_EQ(m_Model->Stats().endCommands, 1u);
    EXPECT_TRUE(std::equal(expected.m_Image.begin(), expected.m_Image.end(), m_Model->Flash().begin()));
    EXPECT_EQ(StoredPort(), PORT);
    EXPECT_FALSE(ImageLeft());
    EXPECT_FALSE(m_Factory->Line().open);
    EXPECT_EQ(m_Factory->Line().lastSettings.BaudRate, 57600u);
    EXPECT_EQ(m_VanishAskedFor, "/dev/ttyUSB0");
}

TEST_F(CliUpdateRun, PollsLikeTheDialogAndQueriesAfterTheReadyByte)
{
    ASSERT_EQ(Run(), EXIT_OK) << Err();
    const std::vector<uint32_t> polls = PollTicks();
    // Open, 200 ms for the port to settle, then a poll every 500 ms. The
    // first poll presses Reset, the second is answered with the ready byte,
    // the third tick reads it and still writes its poll byte; no more after.
    ASSERT_EQ(polls.size(), 3u);
    EXPECT_EQ(polls[0], START_TICK + qd::proto::PORT_SETTLE_MS + qd::proto::POLL_INTERVAL_MS);
    EXPECT_EQ(polls[1] - polls[0], qd::proto::POLL_INTERVAL_MS);
    EXPECT_EQ(polls[2] - polls[1], qd::proto::POLL_INTERVAL_MS);
    const HostWrite& query = Writes()[polls.size()];
    EXPECT_EQ(std::string(query.bytes.begin(), query.bytes.end()), "$%#Ve4/8-2.11-2560");
    EXPECT_GE(query.tick - polls.back(), qd::proto::PURGE_SETTLE_MS);
    EXPECT_LT(query.tick - polls.back(), qd::proto::PURGE_SETTLE_MS + 10);
    const HostWrite& last = Writes().back();
    EXPECT_EQ(last.bytes, std::vector<uint8_t>{0xFF});
}

TEST_F(CliUpdateRun, NoRememberAndPortsBeyondTheDialogsRangeStoreNothing)
{
    m_Options.m_Remember = false;
    ASSERT_EQ(Run(), EXIT_OK) << Err();
    EXPECT_EQ(StoredPort(), -1);
}

TEST_F(CliUpdateRun, EachUnitFaultEndsWithItsSentenceAndExitCode)
{
    struct Case {
        const char* name;
        std::function<void(qd::sim::UnitOptions&)> fault;
        int exitCode;
        const char* sentence;
    };
    const Case cases[] = {
        // What the unit said instead of its identification follows the sentence.
        {"wrong id", [](auto& u) { u.identification = "VE4/8-2.11-2561"; }, EXIT_INVALID_VERSION,
         "Invalid version response from the Corvane Qd Interface. (expected \"VE4/8-2.11-2560\", got "
         "\"VE4/8-2.11-2561\")"},
        {"14 characters", [](auto& u) { u.identification = "VE4/8-2.11-256"; }, EXIT_INVALID_VERSION,
         "Invalid version response from the Corvane Qd Interface. (expected \"VE4/8-2.11-2560\", got "
         "\"VE4/8-2.11-256\")"},
        {"silent query", [](auto& u) { u.silentQuery = true; }, EXIT_NO_RESPONSE,
         "No response from the Corvane Qd Interface."},
        {"line feed before ready", [](auto& u) { u.readyAnswer = {0x0A, 0x21}; }, EXIT_INVALID_READY,
         "Invalid ready response from the Corvane Qd Interface."},
        {"no ready answer", [](auto& u) { u.readyAnswer.clear(); }, EXIT_NO_READY,
         "No ready response from the Corvane Qd Interface."},
        {"page unanswered", [](auto& u) { u.unansweredPage = 1; }, EXIT_NO_RESPONSE,
         "No response from the Corvane Qd Interface."},
        {"resend for ever", [](auto& u) { u.resendForeverPage = 2; }, EXIT_INVALID_READY,
         "Invalid ready response from the Corvane Qd Interface."},
        // The ready byte for page 1's answer: said to be a restart, then the
        // dialog's sentence.
        {"restart", [](auto& u) { u.restartAfterPage = 0; }, EXIT_INVALID_READY,
         "The unit restarted during the transfer: its boot loader sent its ready byte (0xD0) instead of an "
         "answer.\nInvalid ready response from the Corvane Qd Interface."},
        // The line goes as the end command arrives: every page accepted, the
        // end command perhaps not.
        {"line gone after the end command", [](auto& u) { u.vanishAtEnd = true; }, EXIT_PORT_LOST,
         "Every page was accepted, but the line failed as the end command went out, so the end command may not "
         "have reached the Corvane Qd Interface."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_Unit = ResettingUnit();
        c.fault(m_Unit);
        m_Settings.values.clear();
        ResetOutput();
        EXPECT_EQ(Run(), c.exitCode);
        ExpectFailureReport(c.sentence);
        EXPECT_FALSE(ImageLeft());
        EXPECT_FALSE(m_Factory->Line().open);
        EXPECT_EQ(StoredPort(), -1);
    }
}

TEST_F(CliUpdateRun, FourResendsOfEveryPageStillSucceed)
{
    m_Unit.resendsPerPage = 4;
    ASSERT_EQ(Run(), EXIT_OK) << Err();
    Settle();
    EXPECT_EQ(m_Model->Stats().resendsRequested, 12u);
    EXPECT_EQ(m_Model->Stats().endCommands, 1u);
}

TEST_F(CliUpdateRun, WaitGivesUpAtItsLimitAndSendsNothingElse)
{
    m_Unit.silentReady = true;
    m_Options.m_WaitMs = 60000;
    EXPECT_EQ(Run(), EXIT_WAIT_EXPIRED);
    EXPECT_NE(Err().find("did not answer within 60 s (--wait)"), std::string::npos);
    EXPECT_EQ(PollTicks().size(), Writes().size()) << "nothing but poll bytes";
    // From 0.7 s after opening every 500 ms; the limit, counted from the
    // prompt at 0.2 s, runs out at 60.2 s.
    EXPECT_EQ(PollTicks().size(), 119u);
    EXPECT_FALSE(ImageLeft());
    EXPECT_FALSE(m_Factory->Line().open);
}

TEST_F(CliUpdateRun, CtrlCWhileWaitingClosesAndCleansUp)
{
    m_Unit.silentReady = true;
    m_InterruptWhen = [this] { return m_Clock.TickCount() >= START_TICK + 3000; };
    EXPECT_EQ(Run(), EXIT_INTERRUPTED);
    EXPECT_NE(Err().find("interrupted while waiting for the boot loader"), std::string::npos);
    EXPECT_FALSE(ImageLeft());
    EXPECT_FALSE(m_Factory->Line().open);
    EXPECT_LE(m_Clock.TickCount(), START_TICK + 3000 + 10);
}

TEST_F(CliUpdateRun, CtrlCDuringTheIdentificationSendsNothingMore)
{
    // The third tick, 1700 ms after opening, reads the ready byte; Ctrl-C
    // comes while the line settles before the query.
    m_InterruptWhen = [this] { return m_Clock.TickCount() >= START_TICK + 1750; };
    EXPECT_EQ(Run(), EXIT_INTERRUPTED);
    EXPECT_NE(Err().find("interrupted before any page was sent"), std::string::npos) << Err();
    ASSERT_EQ(PollTicks().size(), 3u);
    EXPECT_EQ(PollTicks().size(), Writes().size()) << "no query after Ctrl-C";
    EXPECT_FALSE(ImageLeft());
    EXPECT_FALSE(m_Factory->Line().open);
}

TEST_F(CliUpdateRun, CtrlCDuringTheTransferStopsBetweenWholePages)
{
    m_InterruptWhen = [this] { return m_Model->Stats().pagesWritten >= 1; };
    EXPECT_EQ(Run(), EXIT_INTERRUPTED);
    Settle();
    const std::string err = Err();
    EXPECT_NE(err.find("interrupted after 1 of 3 pages were accepted"), std::string::npos) << err;
    EXPECT_NE(err.find("stays in its boot loader"), std::string::npos);
    // The page on its way when Ctrl-C came got its answer; no byte of the
    // next page went out.
    EXPECT_EQ(m_Model->Stats().pagesWritten, 1u);
    EXPECT_EQ(m_Model->Stats().endCommands, 0u);
    const size_t polls = PollTicks().size();
    EXPECT_EQ(m_Factory->WrittenBytes().size(), polls + 18 + (2 + 256 + 1));
    EXPECT_FALSE(ImageLeft());
    EXPECT_FALSE(m_Factory->Line().open);
    EXPECT_EQ(StoredPort(), -1);
}

// A page whose answer does not come does not hold Ctrl-C up to the 3000 ms
// answer limit: half a second after the last byte went out, Ctrl-C ends the
// wait.
TEST_F(CliUpdateRun, CtrlCWhileAPageGoesUnansweredEndsWithinASecond)
{
    m_Unit.unansweredPage = 1;
    uint32_t pressedAt = 0;
    m_InterruptWhen = [&] {
        // Page 1's checksum is out: three polls, the query, then 4 writes a page.
        if (pressedAt == 0 && Writes().size() >= 3 + 1 + 4 + 4)
            pressedAt = m_Clock.TickCount();
        return pressedAt != 0;
    };
    EXPECT_EQ(Run(), EXIT_INTERRUPTED);
    EXPECT_NE(Err().find("interrupted after 1 of 3 pages were accepted"), std::string::npos) << Err();
    ASSERT_NE(pressedAt, 0u);
    EXPECT_LT(m_Clock.TickCount() - pressedAt, 1000u);
    EXPECT_FALSE(m_Factory->Line().open);
    EXPECT_FALSE(ImageLeft());
}

TEST_F(CliUpdateRun, APortThatGoesAwayEndsTheRunAtOnce)
{
    // Resends stretch the transfer over about 800 ms, from about 1.8 s on.
    constexpr uint32_t GONE_AFTER = 2200;
    struct Case {
        const char* name;
        bool lineHangsUp; // writes fail; else only the device node goes
    };
    for (const Case c : {Case{"line hangs up", true}, Case{"device node gone", false}}) {
        SCOPED_TRACE(c.name);
        m_Unit = ResettingUnit();
        m_Unit.resendsPerPage = 4;
        if (c.lineHangsUp)
            m_Unit.vanishAfterPage = 0;
        const uint32_t goneAt = m_Clock.TickCount() + GONE_AFTER;
        if (!c.lineHangsUp)
            m_VanishWhen = [&] { return static_cast<int32_t>(m_Clock.TickCount() - goneAt) >= 0; };
        ResetOutput();
        EXPECT_EQ(Run(), EXIT_PORT_LOST);
        Settle();
        const std::string err = Err();
        EXPECT_NE(err.find("The serial port COM5 stopped working"), std::string::npos) << err;
        EXPECT_NE(err.find("\n\nFirmware update terminated.\n"), std::string::npos) << err;
        if (!c.lineHangsUp) {
            EXPECT_LT(m_Clock.TickCount() - goneAt, GuardedLinkCheckMs() + 100)
                << "long before the 3000 ms answer limit";
        }
        EXPECT_GE(m_Model->Stats().pagesWritten, 1u);
        EXPECT_EQ(m_Model->Stats().endCommands, 0u);
        EXPECT_FALSE(ImageLeft());
        EXPECT_FALSE(m_Factory->Line().open);
        m_VanishWhen = nullptr;
    }
}

// A line that stops taking bytes (a hung adapter, a unit that stopped
// reading): the write ends at its time limit and the run with the lost port;
// after the last page, the words say the unit was not told to start its
// firmware, and nothing says success.
TEST_F(CliUpdateRun, ALineThatTakesNothingEndsTheRunAsALostPort)
{
    struct Case {
        const char* name;
        std::function<void(qd::sim::UnitOptions&)> fault;
        const char* words;   // what the report must say beyond the lost port
        uint32_t endCommands;
    };
    const Case cases[] = {
        {"while waiting", [](auto& u) { u.stopReading = true; }, "stopped working", 0},
        {"mid-transfer", [](auto& u) { u.stopReadingAfterPage = 0; }, "\n\nFirmware update terminated.\n", 0},
        {"at the end command", [](auto& u) { u.stopReadingAfterPage = 2; },
         "\nEvery page was written, but the unit was not told to start its firmware: the end command could not be "
         "sent to the Corvane Qd Interface.\n\nFirmware update terminated.\n",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_Unit = ResettingUnit();
        c.fault(m_Unit);
        ResetOutput();
        EXPECT_EQ(Run(), EXIT_PORT_LOST);
        Settle();
        const std::string err = Err();
        EXPECT_NE(err.find("The serial port COM5 stopped working"), std::string::npos) << err;
        EXPECT_NE(err.find(c.words), std::string::npos) << err;
        EXPECT_EQ(Out(), "") << "no success line";
        EXPECT_EQ(m_Model->Stats().endCommands, c.endCommands);
        EXPECT_EQ(StoredPort(), -1);
        EXPECT_FALSE(ImageLeft());
        EXPECT_FALSE(m_Factory->Line().open);
    }
}

// Ctrl-C while a write waits on a line that takes nothing ends the write and
// the run as interrupted, not as a lost port.
TEST_F(CliUpdateRun, CtrlCEndsAWriteStuckOnTheLine)
{
    m_Unit.stopReading = true;
    const uint32_t firstPoll = START_TICK + qd::proto::PORT_SETTLE_MS + qd::proto::POLL_INTERVAL_MS;
    m_InterruptWhen = [&] { return m_Clock.TickCount() > firstPoll; };
    EXPECT_EQ(Run(), EXIT_INTERRUPTED);
    EXPECT_NE(Err().find("interrupted while waiting for the boot loader"), std::string::npos) << Err();
    EXPECT_FALSE(m_Factory->Line().open);
    EXPECT_FALSE(ImageLeft());
}

// A port name reaches the terminal with its control characters escaped: a
// line feed in it cannot forge a line of its own ("successfully updated"),
// an escape sequence cannot set the title or clear the screen.
TEST_F(CliUpdateRun, PortNamesReachTheTerminalEscaped)
{
    const std::string name =
        "/dev/tty\x1b]0;x\x07\nCorvane Qd Interface firmware successfully updated\r\xc2\x9b" "2J\xff";
    const std::string shown =
        "/dev/tty\\x1b]0;x\\x07\\x0aCorvane Qd Interface firmware successfully updated\\x0d\\xc2\\x9b2J\\xff";
    m_Options.m_Port = name;
    struct Case {
        const char* what;
        bool known; // the catalog offers the name
        std::function<void()> fault;
        int exitCode;
        std::string words;
    };
    const Case cases[] = {
#ifdef _WIN32
        {"no such port", false, [] {}, EXIT_PORT_UNAVAILABLE, "\"" + shown + "\" is not a port"},
#else
        // A path the catalog has no number for is opened by the path all the same.
        {"no such port", false, [] {}, EXIT_PORT_UNAVAILABLE, "Unable to open serial port " + shown + "\n"},
#endif
        {"lost port", true, [this] { m_Unit.stopReadingAfterPage = 0; }, EXIT_PORT_LOST,
         "The serial port " + shown + " stopped working"},
        {"--wait", true, [this] { m_Unit.silentReady = true; }, EXIT_WAIT_EXPIRED, "is the unit on " + shown + "?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_Catalog.m_Extra = c.known ? name : "";
        m_Unit = ResettingUnit();
        c.fault();
        m_Options.m_WaitMs = 2000;
        ResetOutput();
        EXPECT_EQ(Run(), c.exitCode);
        const std::string err = Err();
        EXPECT_NE(err.find(c.words), std::string::npos) << err;
        for (const char* raw : {"\x1b", "\x07", "\r", "\xc2\x9b", "\xff", "\nCorvane Qd Interface firmware successfully"})
            EXPECT_EQ(err.find(raw), std::string::npos) << "raw in: " << err;
        EXPECT_EQ(Out(), "");
    }
}

TEST_F(CliUpdateRun, BadFirmwareIsRefusedBeforeAnyByteIsSent)
{
    struct Case {
        const char* name;
        std::function<void()> prepare;
        int exitCode;
        const char* firstLine;
    };
    const Case cases[] = {
        {"invalid HEX", [this] { std::ofstream(m_Dir / "program" / "app.hex") << ":0000000XFF\n"; },
         EXIT_HEX_INVALID, "Invalid firmware hex file."},
        {"256 pages", [this] { WriteFirmware({0x01}, 0xFF00); }, EXIT_IMAGE_TOO_LARGE,
         "The firmware is too large for the boot loader: its page image has 256 pages of 256 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        ResetOutput();
        EXPECT_EQ(Run(), c.exitCode);
        const std::string err = Err();
        EXPECT_NE(err.find("\n" + std::string(c.firstLine)), std::string::npos) << err;
        EXPECT_TRUE(Writes().empty());
        EXPECT_EQ(err.find("Press & release"), std::string::npos) << "no prompt for a run that cannot start";
        EXPECT_FALSE(ImageLeft());
        EXPECT_FALSE(m_Factory->Line().open);
    }
}

// A station's image the boot loader cannot take reaches the session only
// if the size check before it was skipped; the session refuses it before
// its first page, and the result must say that the unit's firmware was never
// touched, not call it possibly corrupt.
TEST_F(CliUpdateRun, AnImageRefusedBeforeItsFirstPageSaysNothingWasSent)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        int exitCode;
        const char* firstLine;
    };
    const Case cases[] = {
        {"256 pages", std::vector<uint8_t>(256 * qd::PAGE_SIZE, 0x5A), EXIT_IMAGE_TOO_LARGE,
         "Firmware image too large for the boot loader of the Corvane Qd Interface.\n"},
        {"empty", {}, EXIT_IMAGE_FILE, "Empty firmware image for the Corvane Qd Interface.\n"},
        {"part of a page", std::vector<uint8_t>(100, 0x5A), EXIT_IMAGE_FILE,
         "Empty firmware image for the Corvane Qd Interface.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PreparedFirmware firmware;
        firmware.m_Source.m_Ok = true;
        firmware.m_Source.m_HexPath = (m_Dir / "program" / "app.hex").string();
        firmware.m_Image = c.image;
        PortTarget target;
        target.m_Number = PORT;
        target.m_Name = "COM5";
        struct : qd::RunSink {
            void On(const qd::RunEvent&) override {}
        } silent;
        const RunEnvironment env = Environment();
        const UnitResult r = RunPreparedUnit(UnitSettingsOf(m_Options, true), env, firmware, target, nullptr, silent);
        EXPECT_EQ(r.m_ExitCode, c.exitCode);
        EXPECT_EQ(r.m_Message.rfind(c.firstLine, 0), 0u) << r.m_Message;
        EXPECT_NE(r.m_Message.find("Nothing was sent to the unit"), std::string::npos) << r.m_Message;
        EXPECT_EQ(r.m_Message.find("corrupt"), std::string::npos) << r.m_Message;
        Settle();
        EXPECT_EQ(m_Model->Stats().pagesWritten, 0u);
        EXPECT_EQ(StoredPort(), -1);
        EXPECT_FALSE(m_Factory->Line().open);
    }
}

TEST_F(CliUpdateRun, HexFileGoneWhenTheTransferStartsEndsTheRunCleanly)
{
    // The file goes while the run waits for the boot loader.
    m_InterruptWhen = [this] {
        if (m_Clock.TickCount() >= START_TICK + 1000)
            fs::remove(m_Dir / "program" / "app.hex");
        return false;
    };
    EXPECT_EQ(Run(), EXIT_HEX_MISSING);
    EXPECT_NE(Err().find("\nUnable to open the firmware hex file:\n     app.hex ("), std::string::npos) << Err();
    EXPECT_EQ(PollTicks().size(), Writes().size()) << "no query was sent";
    EXPECT_FALSE(ImageLeft());
    EXPECT_FALSE(m_Factory->Line().open);
}

TEST_F(CliUpdateRun, APortThatCannotBeOpenedIsNamedWithAHint)
{
    struct Case {
        const char* port;
        bool busy;
        const char* sentence;
        const char* hint;
    };
    const Case cases[] = {
        {"COM5", true, "Unable to open serial port COM5", "is in use by another program"},
        {"COM7", false, "Unable to open serial port COM7", "The serial ports on this computer:\nLABEL    DEVICE\nttyUSB0  /dev/ttyUSB0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        m_Options.m_Port = c.port;
        m_Busy = c.busy;
        ResetOutput();
        EXPECT_EQ(Run(), EXIT_PORT_UNAVAILABLE);
        const std::string err = Err();
        EXPECT_NE(err.find("\n" + std::string(c.sentence) + "\n"), std::string::npos) << err;
        EXPECT_NE(err.find(c.hint), std::string::npos) << err;
        EXPECT_FALSE(ImageLeft());
    }
}

TEST_F(CliUpdateRun, DescriptionLinesReachTheTerminalEscaped)
{
    std::ofstream(m_Dir / "program" / "Qd_Interface.txt", std::ios::binary) << "5.1\x1b]0;owned\x07\x1b[2J\r\napp.hex\r\n";
    ASSERT_EQ(Run(), EXIT_OK) << Err();
    const std::string err = Err();
    EXPECT_NE(err.find("Firmware version  =  5.1\\x1b]0;owned\\x07\\x1b[2J\n"), std::string::npos) << err;
    EXPECT_EQ(err.find('\x1b'), std::string::npos);
}

// --json on one port: the same run, reported as JSON lines only, with the
// unit's own exit code, and the port still remembered.
TEST_F(CliUpdateRun, JsonLinesOnOnePortCarryEveryEventAndOneResult)
{
    const struct {
        const char* name;
        std::function<void(qd::sim::UnitOptions&)> fault;
        int exitCode;
        const char* eventsAfterVersion; // the events after "identified", in order
        const char* result;
    } cases[] = {
        {"updated", [](auto&) {}, EXIT_OK, "page page page result summary",
         "\"ok\":true,\"exit_code\":0,\"message\":\"Corvane Qd Interface firmware successfully updated\","
         "\"page\":3,\"pages\":3,\"pages_sent\":3,\"elapsed_ms\":"},
        {"a resend", [](auto& u) { u.resendsPerPage = 1; }, EXIT_OK,
         "page resend page resend page resend result summary", "\"pages_sent\":3"},
        {"no answer to page 2", [](auto& u) { u.unansweredPage = 1; }, EXIT_NO_RESPONSE, "page page result summary",
         "\"ok\":false,\"exit_code\":10,\"message\":\"No response from the Corvane Qd Interface.\\n\\nFirmware update "
         "terminated.\\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_Unit = ResettingUnit();
        c.fault(m_Unit);
        m_Options.m_Json = true;
        m_Settings.values.clear();
        ResetOutput();
        EXPECT_EQ(Run(), c.exitCode);
        EXPECT_EQ(Err(), "");
        std::vector<std::string> lines;
        std::string events;
        const std::string out = Out();
        for (size_t at = 0; at < out.size();) {
            const size_t end = out.find('\n', at);
            ASSERT_NE(end, std::string::npos) << "an unended line";
            lines.push_back(out.substr(at, end - at));
            at = end + 1;
        }
        ASSERT_GE(lines.size(), 3u) << out;
        EXPECT_EQ(lines[0].rfind("{\"event\":\"waiting\",\"port\":\"COM5\",\"time\":\"", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find("Z\",\"unit\":1}"), std::string::npos) << lines[0];
        EXPECT_NE(lines[1].find("\"event\":\"identified\""), std::string::npos);
        EXPECT_NE(lines[1].find(",\"version\":\"VE4/8-2.11-2560\"}"), std::string::npos) << lines[1];
        for (size_t i = 2; i < lines.size(); ++i) {
            const size_t at = lines[i].find("\"event\":\"") + 9;
            events += (events.empty() ? "" : " ") + lines[i].substr(at, lines[i].find('"', at) - at);
        }
        EXPECT_EQ(events, c.eventsAfterVersion);
        EXPECT_NE(lines[2].find("\"page\":1,\"pages\":3}"), std::string::npos) << lines[2];
        EXPECT_NE(out.find(c.result), std::string::npos) << out;
        // The transfer's own time leaves out the settle pause and the wait.
        const std::string& result = lines[lines.size() - 2];
        const auto field = [&result](const char* name) {
            const size_t at = result.find(std::string("\"") + name + "\":");
            return at == std::string::npos ? -1L : std::stol(result.substr(at + std::strlen(name) + 3));
        };
        EXPECT_GT(field("transfer_ms"), 0) << result;
        EXPECT_GE(field("elapsed_ms") - field("transfer_ms"), static_cast<long>(qd::proto::PORT_SETTLE_MS)) << result;
        EXPECT_EQ(lines.back().rfind("{\"event\":\"summary\",\"time\":\"", 0), 0u) << lines.back();
        EXPECT_NE(lines.back().find(c.exitCode == 0 ? "\"updated\":1,\"failed\":0" : "\"updated\":0,\"failed\":1"),
                  std::string::npos);
        EXPECT_EQ(StoredPort(), c.exitCode == 0 ? PORT : -1);
        EXPECT_FALSE(ImageLeft());
    }
}

TEST_F(CliUpdateRun, ImagesOfKilledRunsAreRemovedAtTheStartAsTheDialogDoes)
{
    // A run killed by a signal it cannot catch leaves its image; the next run
    // of either program takes it away. Nothing else in the folder is touched.
    const fs::path stale = m_Dir / "temp" / "Hex-999999999.tmp";
    const fs::path other = m_Dir / "temp" / "Hex-notes.tmp";
    std::ofstream(stale) << "partial";
    std::ofstream(other) << "the user's";
    m_Options.m_Firmware = (m_Dir / "program" / "missing.hex").string();
    EXPECT_EQ(Run(), EXIT_HEX_MISSING);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(other));
}

// One unit's plain lines into a file or a pipe start with the time, as the
// lines of several ports do; blank lines stay blank and the result line on
// stdout stays as it is, for scripts.
TEST_F(CliUpdateRun, PlainLinesIntoAFileCarryTheTime)
{
    const struct {
        const char* name;
        std::function<void(qd::sim::UnitOptions&)> fault;
        int exitCode;
        const char* line; // one of the lines, after its time
        const char* out;
    } cases[] = {
        {"updated", [](auto&) {}, EXIT_OK, "Sending hex file page  3  of  3",
         "Corvane Qd Interface firmware successfully updated\n"},
        {"no answer to page 2", [](auto& u) { u.unansweredPage = 1; }, EXIT_NO_RESPONSE,
         "No response from the Corvane Qd Interface.", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_Unit = ResettingUnit();
        c.fault(m_Unit);
        m_StampLines = true;
        ResetOutput();
        EXPECT_EQ(Run(), c.exitCode);
        EXPECT_EQ(Out(), c.out);
        const std::string err = Err();
        const std::string stamp = "2026-12-14T10:20:00.123Z ";
        EXPECT_NE(err.find(stamp + "Press & release the Corvane Qd Reset button to start update.\n"), std::string::npos)
            << err;
        EXPECT_NE(err.find("\n" + stamp + c.line + "\n"), std::string::npos) << err;
        int blank = 0;
        for (size_t at = 0; at < err.size();) {
            const size_t end = err.find('\n', at);
            ASSERT_NE(end, std::string::npos) << "an unended line";
            const std::string line = err.substr(at, end - at);
            blank += line.empty();
            if (!line.empty())
                EXPECT_EQ(line.rfind(stamp, 0), 0u) << line;
            at = end + 1;
        }
        EXPECT_EQ(blank > 0, c.exitCode != EXIT_OK) << "the failure text keeps its blank line";
    }
}
