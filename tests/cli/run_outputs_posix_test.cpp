// qd-update's run log (--log), wire trace (--trace) and verbosity (-v, -q)
// on whole runs in process against the simulated unit on virtual time: what
// each output holds is checked against the unit's side of the line and the
// files themselves, never against the code that wrote it.
#include "cli/cli_update_run_fixture.h"

#include "core/run_log.h"
#include "core/sha256.h"
#include "core/wire_trace.h"
#include "platform/run_log_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

namespace {

// A file that cannot be opened gives an empty string, so a log that was never written shows up in
// the caller's checks and not here.
std::string RunOutputFileText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The page image of the fixture's firmware as the unit must receive it:
// whole pages, the last one filled with 0xFF.
std::vector<uint8_t> OutputsTestImage()
{
    // 600 bytes fill two pages of 256 and 88 bytes of a third; the resize adds the other 168 bytes
    // as 0xFF, 768 in all.
    std::vector<uint8_t> image = Firmware(600);
    image.resize(3 * qd::proto::PAGE_SIZE, 0xFF);
    return image;
}

qd::RunLogContent ReadRunOutputLog(const fs::path& path)
{
    return qd::ParseRunLog(RunOutputFileText(path));
}

// Adds nothing to the shared fixture; it only gives these tests a suite name of their own.
class RunOutputs : public CliUpdateRun {};

} // namespace

TEST_F(RunOutputs, LogHoldsOneRecordPerRunWithTheFilesHashes)
{
    // The two hashes cover different bytes: this one the hex file's text as it lies on disk, the
    // other the 768 padded bytes of the page image. Both are worked out before any run.
    const std::string hexText = RunOutputFileText(m_Dir / "program" / "app.hex");
    const std::string hexSha = qd::Sha256Hex(hexText);
    const std::vector<uint8_t> image = OutputsTestImage();
    const std::string imageSha = qd::Sha256Hex(image.data(), image.size());

    const struct {
        const char* name;
        bool json; // the station's path (its output writer) rather than the lone run's
        std::function<void(qd::sim::UnitOptions&)> fault;
        std::optional<uint32_t> wait;
        int exitCode;
        // The unit's unansweredPage counts from 0, so a value of 1 silences page 2 and the record
        // must say that one page was sent.
        int pagesSent;
        // False where the unit never gets into its boot loader: it cannot identify itself, and the
        // record's loader version stays empty.
        bool answered;
    } cases[] = {
        {"updated", false, [](auto&) {}, {}, EXIT_OK, 3, true},
        {"updated, station", true, [](auto&) {}, {}, EXIT_OK, 3, true},
        {"resends", false, [](auto& u) { u.resendsPerPage = 2; }, {}, EXIT_OK, 3, true},
        {"no answer to page 2", false, [](auto& u) { u.unansweredPage = 1; }, {}, EXIT_NO_RESPONSE, 1, true},
        {"no answer to page 2, station", true, [](auto& u) { u.unansweredPage = 1; }, {}, EXIT_NO_RESPONSE, 1, true},
        {"no boot loader", false, [](auto& u) { u.resetOnPoll = false; }, 2000u, EXIT_WAIT_EXPIRED, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The loop variable is a reference into the array, so the pointer difference is the case's
        // index: units-0.log, units-1.log and so on. A log of its own lets each case expect
        // exactly one record, since runs append.
        const fs::path log = m_Dir / (std::string("units-") + std::to_string(&c - cases) + ".log");
        // Starts from a fresh unit before the fault is set, otherwise the fault of the case before
        // would still be there.
        m_Unit = ResettingUnit();
        c.fault(m_Unit);
        m_Options.m_Json = c.json;
        m_Options.m_WaitMs = c.wait;
        m_Options.m_Log = log.string();
        ResetOutput();
        EXPECT_EQ(Run(), c.exitCode) << Err();

        const qd::RunLogContent content = ReadRunOutputLog(log);
        EXPECT_TRUE(content.m_Damaged.empty());
        EXPECT_FALSE(content.m_TornLastLine.has_value());
        ASSERT_EQ(content.m_Records.size(), 1u) << RunOutputFileText(log);
        const qd::RunRecord& r = content.m_Records[0];
        EXPECT_EQ(r.m_Port, "COM5");
        EXPECT_EQ(r.m_Unit, 1);
        EXPECT_EQ(r.m_Ok, c.exitCode == EXIT_OK);
        EXPECT_EQ(r.m_PagesSent, c.pagesSent);
        // The total stays 3 even when fewer pages were sent, because it comes from the image and
        // not from the transfer.
        EXPECT_EQ(r.m_Pages, 3);
        EXPECT_EQ(r.m_FirmwareVersion, "5.1");
        EXPECT_EQ(r.m_FirmwareFile, "app.hex");
        EXPECT_EQ(r.m_HexSha256, hexSha);
        EXPECT_EQ(r.m_ImageSha256, imageSha);
        EXPECT_EQ(r.m_Program, "qd-update");
        EXPECT_EQ(r.m_LoaderVersion, c.answered ? "VE4/8-2.11-2560" : "");
        EXPECT_FALSE(r.m_ProgramVersion.empty());
        // The bound is larger than any 32-bit tick count, so the start has to be a wall-clock time
        // in milliseconds although the run itself is on virtual time.
        EXPECT_GT(r.m_StartMs, 1700000000000LL);
        EXPECT_EQ(r.m_EndMs - r.m_StartMs, r.m_ElapsedMs);
        // A good run must record its resends: 3 pages with 2 each give 6, and the other good cases
        // give 0. The -1 makes a record without the field fail even where 0 is expected. For a
        // failed run the message is checked, and a case with a wait limit expects the text that
        // names it.
        if (c.exitCode == EXIT_OK)
            EXPECT_EQ(r.m_Resends.value_or(-1), 3 * static_cast<int>(m_Unit.resendsPerPage));
        else
            EXPECT_NE(r.m_Message.find(c.wait ? "did not answer within 2 s (--wait)" : "No response from the Corvane Qd Interface."),
                      std::string::npos)
                << r.m_Message;
    }
}

// A unit that answers its identification wrongly: what it said is in the
// message (escaped), the JSON result and the log, with the run's --label.
TEST_F(RunOutputs, AWrongIdentificationIsShownAndLoggedWithTheLabel)
{
    const std::string sentence = "Invalid version response from the Corvane Qd Interface. (expected "
                                 "\"VE4/8-2.11-2560\", got \"VE4/8-2.10\\x1b[2J\")";
    for (bool json : {false, true}) {
        SCOPED_TRACE(json ? "--json" : "lone run");
        const fs::path log = m_Dir / (json ? "json.log" : "lone.log");
        m_Unit = ResettingUnit();
        m_Unit.identification = "VE4/8-2.10\x1b[2J";
        m_Options.m_Json = json;
        m_Options.m_Log = log.string();
        m_Options.m_Label = "SN-0042";
        ResetOutput();
        EXPECT_EQ(Run(), EXIT_INVALID_VERSION);
        const std::string shown = json ? Out() : Err();
        if (json) {
            EXPECT_NE(shown.find("\"reply\":\"VE4/8-2.10\\u001b[2J\",\"expected\":\"VE4/8-2.11-2560\",\"label\":\"SN-0042\""),
                      std::string::npos)
                << shown;
            EXPECT_NE(shown.find("\"byte\":13"), std::string::npos) << shown;
        } else {
            EXPECT_NE(shown.find("\n" + sentence + "\n\nFirmware update terminated.\n"), std::string::npos) << shown;
        }
        EXPECT_EQ(shown.find('\x1b'), std::string::npos) << "the unit's escape sequence reached the terminal";

        const qd::RunLogContent content = ReadRunOutputLog(log);
        ASSERT_EQ(content.m_Records.size(), 1u) << RunOutputFileText(log);
        const qd::RunRecord& r = content.m_Records[0];
        EXPECT_EQ(r.m_Label, "SN-0042");
        EXPECT_EQ(r.m_Reply, "VE4/8-2.10\x1b[2J");
        EXPECT_EQ(r.m_Expected, "VE4/8-2.11-2560");
        EXPECT_EQ(r.m_Byte.value_or(-1), 13);
        EXPECT_EQ(r.m_Message.rfind(sentence + "\n", 0), 0u) << r.m_Message;
    }
}

TEST_F(RunOutputs, VerboseShowsAWrongIdentificationByteByByte)
{
    m_Unit.identification = "VE4/8-2.10-2560";
    m_Options.m_Verbosity = Verbosity::Verbose;
    EXPECT_EQ(Run(), EXIT_INVALID_VERSION);
    EXPECT_NE(Err().find("\nIdentification: the unit answered 15 bytes before 0x0d: 56 45 34 2f 38 2d 32 2e 31 30 2d 32 "
                         "35 36 30\nInvalid version response from the Corvane Qd Interface. (expected \"VE4/8-2.11-2560\", "
                         "got \"VE4/8-2.10-2560\")\n"),
              std::string::npos)
        << Err();
}

TEST_F(RunOutputs, LogTakesARunThatNeverOpenedItsPortAndAppendsToAnEarlierLog)
{
    const fs::path log = m_Dir / "units.log";
    m_Options.m_Log = log.string();
    ASSERT_EQ(Run(), EXIT_OK) << Err();
    // With the hex file gone the second run ends before it gets to the port. It keeps the same
    // log, so two records in order show that the first one was not overwritten.
    fs::remove(m_Dir / "program" / "app.hex");
    ResetOutput();
    EXPECT_EQ(Run(), EXIT_HEX_MISSING);

    const qd::RunLogContent content = ReadRunOutputLog(log);
    ASSERT_EQ(content.m_Records.size(), 2u) << RunOutputFileText(log);
    EXPECT_TRUE(content.m_Records[0].m_Ok);
    const qd::RunRecord& refused = content.m_Records[1];
    EXPECT_FALSE(refused.m_Ok);
    EXPECT_EQ(refused.m_ExitCode, EXIT_HEX_MISSING);
    // No file could be read, so there is nothing to hash, and both fields are empty instead of
    // holding the hash of empty input.
    EXPECT_EQ(refused.m_HexSha256, "");
    EXPECT_EQ(refused.m_ImageSha256, "");
    EXPECT_EQ(refused.m_ElapsedMs, 0);
}

TEST_F(RunOutputs, ALogThatCannotBeWrittenIsAWarningAndTheRunKeepsItsCode)
{
    // A folder at the log's path cannot be opened as a file to write, whatever rights the user
    // running the test has.
    fs::create_directories(m_Dir / "a-folder.log");
    m_Options.m_Log = (m_Dir / "a-folder.log").string();
    for (bool json : {false, true}) {
        SCOPED_TRACE(json ? "station" : "lone run");
        m_Options.m_Json = json;
        ResetOutput();
        EXPECT_EQ(Run(), EXIT_OK);
        // A station says it as a note of the port: a JSON line with --json.
        const std::string said = json ? Out() : Err();
        EXPECT_NE(said.find("qd-update: the result of COM5 unit 1 was not written to the run log "), std::string::npos)
            << said;
        EXPECT_TRUE(fs::is_directory(m_Dir / "a-folder.log"));
        // The failed write must leave the folder as it was, with nothing put inside it.
        EXPECT_TRUE(fs::is_empty(m_Dir / "a-folder.log"));
    }
}

// Another program holds the log's lock: the unit's run does not wait for
// it, and Ctrl-C ends the wait for it at once, with a warning that the
// line was not written; nothing is added to the log.
TEST_F(RunOutputs, AHeldLogLockHoldsNothingAndCtrlCEndsItsWait)
{
    const fs::path log = m_Dir / "held.log";
    std::ofstream(log) << "";
    const int holder = ::open(log.c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    m_Options.m_Log = log.string();
    // Ctrl-C once the unit has its end command: after its result.
    m_InterruptWhen = [this] { return m_Model && m_Model->Stats().endCommands > 0; };
    for (bool json : {false, true}) {
        SCOPED_TRACE(json ? "station" : "lone run");
        m_Options.m_Json = json;
        ResetOutput();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Run(), EXIT_OK) << Err();
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, std::chrono::milliseconds(qd::RUN_LOG_LOCK_WAIT_MS / 2)) << "the lock wait held the run";
        const std::string said = json ? Out() : Err();
        EXPECT_NE(said.find("was not written to the run log " + log.string() +
                            ": another program kept it locked until the run was stopped"),
                  std::string::npos)
            << said;
    }
    ::close(holder);
    EXPECT_EQ(fs::file_size(log), 0u);
}

TEST_F(RunOutputs, TraceHoldsExactlyTheBytesTheUnitReceived)
{
    for (bool json : {false, true}) {
        SCOPED_TRACE(json ? "station" : "lone run");
        const fs::path trace = m_Dir / (json ? "station.trace" : "lone.trace");
        m_Unit = ResettingUnit();
        // Every page goes out twice, so the trace has to hold the repeated bytes as well to match
        // what the unit received.
        m_Unit.resendsPerPage = 1;
        m_Options.m_Json = json;
        m_Options.m_Trace = trace.string();
        ResetOutput();
        ASSERT_EQ(Run(), EXIT_OK) << Err();

        std::vector<uint8_t> received;
        for (const HostWrite& w : Writes())
            received.insert(received.end(), w.bytes.begin(), w.bytes.end());

        const std::string text = RunOutputFileText(trace);
        const qd::WireTraceContent content = qd::ParseWireTrace(text);
        EXPECT_TRUE(content.m_Errors.empty());
        EXPECT_TRUE(content.m_Complete) << text.substr(text.size() > 300 ? text.size() - 300 : 0);
        EXPECT_FALSE(content.m_Started.empty());
        std::vector<uint8_t> sent;
        std::string kinds;
        // Received bytes are only counted, not compared. Three pages with two answers each give 6,
        // and the total must be above that because the unit also answers outside the pages.
        size_t rx = 0;
        for (const qd::TraceEvent& e : content.m_Events) {
            if (e.m_Kind == qd::TraceKind::Tx)
                sent.insert(sent.end(), e.m_Bytes.begin(), e.m_Bytes.end());
            if (e.m_Kind == qd::TraceKind::Rx)
                rx += e.m_Bytes.size();
            // Only the port's own events are joined, in the order they occur, so a second open or
            // a missing close would change the string.
            if (e.m_Kind == qd::TraceKind::Open || e.m_Kind == qd::TraceKind::Settings ||
                e.m_Kind == qd::TraceKind::Close)
                kinds += std::string(kinds.empty() ? "" : " ") +
                         (e.m_Kind == qd::TraceKind::Open ? "open" : e.m_Kind == qd::TraceKind::Close ? "close" : "settings");
            if (e.m_Kind != qd::TraceKind::End)
                EXPECT_EQ(e.m_Channel, "COM5"); // the port as the run names it
        }
        EXPECT_EQ(sent, received);
        EXPECT_EQ(kinds, "open settings close");
        // The unit's answers: the ready byte, the identification, the ready
        // answer, a resend and an acknowledgement for each page, the end's.
        EXPECT_GT(rx, 3u * 2);
        EXPECT_NE(text.find(" pause asked_ms=20 "), std::string::npos);
        struct stat st {};
        ASSERT_EQ(::stat(trace.c_str(), &st), 0);
        // The mask drops the file type and keeps the permission bits: only the owner may read and
        // write the trace.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

// The log's line names the trace that holds the unit's exchange: a lone
// run's whole trace, or a station's, where the unit has a section of its
// own; a run that never opened its port wrote no trace and names none.
TEST_F(RunOutputs, TheLogLineNamesTheUnitsTrace)
{
    const fs::path log = m_Dir / "units.log";
    m_Options.m_Log = log.string();
    for (bool station : {false, true}) {
        const fs::path trace = m_Dir / (station ? "station.trace" : "lone.trace");
        m_Unit = ResettingUnit();
        m_Options.m_Json = station;
        m_Options.m_Trace = trace.string();
        ResetOutput();
        ASSERT_EQ(Run(), EXIT_OK) << Err();
        const std::string text = RunOutputFileText(trace);
        EXPECT_EQ(text.find(" COM5 note unit=1\n") != std::string::npos, station) << text.substr(0, 300);
        EXPECT_EQ(text.find(" COM5 note unit=1 end=updated\n") != std::string::npos, station);
    }
    fs::remove(m_Dir / "program" / "app.hex");
    m_Options.m_Json = false;
    ResetOutput();
    EXPECT_EQ(Run(), EXIT_HEX_MISSING);

    const qd::RunLogContent content = ReadRunOutputLog(log);
    ASSERT_EQ(content.m_Records.size(), 3u) << RunOutputFileText(log);
    EXPECT_EQ(content.m_Records[0].m_Trace, (m_Dir / "lone.trace").string());
    EXPECT_EQ(content.m_Records[1].m_Trace, (m_Dir / "station.trace").string());
    EXPECT_EQ(content.m_Records[2].m_Trace, "");
}

TEST_F(RunOutputs, QuietShowsOnlyTheResultAndErrors)
{
    m_Options.m_Verbosity = Verbosity::Quiet;
    ASSERT_EQ(Run(), EXIT_OK);
    EXPECT_EQ(Err(), "");
    EXPECT_EQ(Out(), "Corvane Qd Interface firmware successfully updated\n");

    m_Unit.unansweredPage = 1;
    ResetOutput();
    EXPECT_EQ(Run(), EXIT_NO_RESPONSE);
    const std::string err = Err();
    EXPECT_EQ(err.rfind("No response from the Corvane Qd Interface.\n\nFirmware update terminated.\n", 0), 0u) << err;
    for (const char* shown : {"Firmware version", "Press & release", "Boot loader version", "Sending hex file page"})
        EXPECT_EQ(err.find(shown), std::string::npos) << shown;
    EXPECT_EQ(Out(), "");

    // A station (--repeat, several ports) keeps the failures on stderr and
    // its summary table; the JSON lines are left as they are.
    m_Options.m_Ports = {"COM5"};
    m_Options.m_Repeat = false;
    m_Options.m_Json = true;
    m_Unit = ResettingUnit();
    ResetOutput();
    EXPECT_EQ(Run(), EXIT_OK);
    EXPECT_EQ(Err(), "");
    EXPECT_NE(Out().find("\"event\":\"page\""), std::string::npos);

    // What could not be written is said with -q too, alone or in a station:
    // the trace (its folder is missing), the run log (a folder at its name).
    fs::create_directories(m_Dir / "a-folder.log");
    m_Options.m_Trace = (m_Dir / "missing" / "run.trace").string();
    m_Options.m_Log = (m_Dir / "a-folder.log").string();
    for (bool json : {false, true}) {
        SCOPED_TRACE(json ? "station" : "lone run");
        m_Options.m_Json = json;
        m_Options.m_Ports = {};
        m_Unit = ResettingUnit();
        ResetOutput();
        EXPECT_EQ(Run(), EXIT_OK);
        const std::string said = Err() + Out();
        EXPECT_NE(said.find("qd-update: the wire trace was not written to " + m_Options.m_Trace + ": "),
                  std::string::npos)
            << said;
        EXPECT_NE(said.find("qd-update: the result of COM5 unit 1 was not written to the run log "), std::string::npos)
            << said;
    }
}

TEST_F(RunOutputs, VerboseAddsSettingsImagePausesAndResends)
{
    const std::vector<uint8_t> image = OutputsTestImage();
    const std::string imageLine = "Page image: 768 bytes (3 pages), SHA-256 " + qd::Sha256Hex(image.data(), image.size());
    const char* settingsLine = "Port settings: baud=57600 bits=8 parity=none stop=1 dtr=on rts=on flow=none";
    m_Options.m_Verbosity = Verbosity::Verbose;
    m_Unit.resendsPerPage = 1;
    ASSERT_EQ(Run(), EXIT_OK) << Err();
    const std::string err = Err();
    EXPECT_NE(err.find(std::string("\n") + settingsLine + "\n"), std::string::npos) << err;
    EXPECT_NE(err.find("\n" + imageLine + "\n"), std::string::npos) << err;
    // Virtual time: each pause takes exactly what it asked.
    EXPECT_NE(err.find("\nPause: 200 ms asked, 200 ms taken\n"), std::string::npos) << err;
    // Each of the 3 pages is sent twice, which makes 6 sends with two pauses each. One pause after
    // the query and one after the end bring the total to 14.
    size_t pagePauses = 0;
    // The search text begins and ends with a line feed, and two pause lines in a row share the one
    // between them. Moving on by a single character keeps that line feed for the next match;
    // skipping the whole match would miss every second line of such a row.
    for (size_t at = 0; (at = err.find("\nPause: 20 ms asked, 20 ms taken\n", at)) != std::string::npos; ++at)
        ++pagePauses;
    // After the query, after each send's page number and checksum, after the end.
    EXPECT_EQ(pagePauses, 1u + 6 * 2 + 1) << err;
    EXPECT_NE(err.find("\nPage 1 of 3 again (send 2): the unit answered 0x40\n"), std::string::npos) << err;
    EXPECT_NE(err.find("\nPage 3 of 3 again (send 2): the unit answered 0x40\n"), std::string::npos) << err;
    // The port settings have to be told before the prompt, not after the unit has answered.
    EXPECT_LT(err.find(settingsLine), err.find("Press & release"));
    EXPECT_EQ(Out(), "Corvane Qd Interface firmware successfully updated\n");

    // A station tells the same as event lines of its port.
    m_Options.m_Ports = {"COM5", "/dev/no-such-port"};
    m_Options.m_Port = "COM5";
    m_Options.m_Progress = ProgressStyle::Lines;
    ResetOutput();
    // The second port does not exist, so the station reports a partial failure while COM5 still
    // completes its update and prints its lines.
    EXPECT_EQ(Run(), EXIT_SOME_FAILED);
    const std::string station = Err();
    // The search starts at the Z just before the port name, so whatever stands ahead of it on the
    // line is not compared.
    EXPECT_NE(station.find(std::string("Z COM5 ") + settingsLine + "\n"), std::string::npos) << station;
    EXPECT_NE(station.find("Z COM5 " + imageLine + "\n"), std::string::npos) << station;
    EXPECT_NE(station.find("Z COM5 Page 2 of 3 again (send 2): the unit answered 0x40\n"), std::string::npos);
    EXPECT_NE(station.find("Z COM5 Pause: 20 ms asked, 20 ms taken\n"), std::string::npos);
}
