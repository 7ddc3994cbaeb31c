// qd-sim's loop in process, over a real pseudo-terminal and real time, and
// its command line.
#include "qd_sim_host.h"
#include "sim_options.h"
#include "sim_runner.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>

namespace qd::simtool {
namespace {

using simtest::Bytes;
using simtest::HostPort;

// The test plays the host and also turns the simulator's loop, all in one thread. The unit
// therefore does nothing between calls to Step, and any wait for its answer has to step the runner
// meanwhile.
class RunnerTest : public ::testing::Test {
protected:
    void Start(void (*configure)(SimOptions&) = nullptr)
    {
        ASSERT_FALSE(m_Folder.Path().empty());
        SimOptions o;
        o.linkPath = m_Folder.Path() + "/ttyQD";
        o.dumpPath = m_Folder.Path() + "/flash.bin";
        o.log = true;
        // This runs after the defaults are set, so a test can change them or build on them, as the
        // record test does with linkPath. A plain function pointer is enough because the lambdas
        // capture nothing.
        if (configure)
            configure(o);
        m_Runner = std::make_unique<SimRunner>(o, m_Out, m_Log);
        std::string error;
        ASSERT_TRUE(m_Runner->Start(error)) << error;
        ASSERT_TRUE(m_Host.Open(m_Runner->PortPath()));
    }

    void Step() { m_Runner->Step(5); }
    // Without the callback the read would wait for bytes that only a step of the runner can
    // produce.
    Bytes Read(size_t n) { return m_Host.Read(n, [this] { Step(); }); }

    // Reset, poll, ready byte, query, identification and ready answer.
    void Wake()
    {
        // Reset is pressed directly and before the poll byte is written, so a single poll suffices
        // here and no retry loop is needed.
        m_Runner->PressReset();
        ASSERT_TRUE(m_Host.Write({proto::LOADER_POLL_BYTE}));
        ASSERT_EQ(Read(1), Bytes{proto::LOADER_READY_BYTE});
        ASSERT_TRUE(m_Host.Write(simtest::ToBytes(proto::ID_QUERY)));
        ASSERT_EQ(Read(simtest::IdReply().size()), simtest::IdReply());
    }

    Bytes DumpFile() const
    {
        // A missing dump reads as empty, so the comparisons fail instead of the helper.
        std::ifstream f(m_Folder.Path() + "/flash.bin", std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(f), {});
    }

    simtest::TempFolder m_Folder;
    // Both streams are handed to the runner and are declared before it, so they are destroyed
    // after it.
    std::ostringstream m_Out;
    std::ostringstream m_Log;
    std::unique_ptr<SimRunner> m_Runner;
    HostPort m_Host;
};

TEST_F(RunnerTest, RecordHoldsEveryByteTheHostSentInOrder)
{
    Start([](SimOptions& o) { o.recordPath = o.linkPath + ".rx"; });
    Wake();
    // A terminal in line mode or text handling could swallow or change such bytes, so they show
    // that the record is raw.
    const Bytes tail{0x12, 0x00, 0xFF};
    ASSERT_TRUE(m_Host.Write(tail));
    // No answer to the tail is awaited, so a fixed number of steps gives the loop time to take it.
    for (int i = 0; i < 20; ++i)
        Step();
    m_Runner->Stop();
    std::ifstream f(m_Folder.Path() + "/ttyQD.rx", std::ios::binary);
    const Bytes recorded(std::istreambuf_iterator<char>(f), {});
    // A single poll byte is expected, because Wake writes just one; a retried poll would make this
    // list unpredictable.
    Bytes expected{proto::LOADER_POLL_BYTE};
    const Bytes query = simtest::ToBytes(proto::ID_QUERY);
    expected.insert(expected.end(), query.begin(), query.end());
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(recorded, expected);
}

TEST_F(RunnerTest, AnnouncesThePortAndLinksIt)
{
    Start();
    EXPECT_EQ(m_Out.str(), "qd-sim: port " + m_Folder.Path() + "/ttyQD\n");
    struct stat st {};
    // lstat is needed to see the link itself and not the terminal it leads to.
    ASSERT_EQ(lstat(m_Runner->PortPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    m_Runner->Stop();
    EXPECT_NE(lstat((m_Folder.Path() + "/ttyQD").c_str(), &st), 0);
}

TEST_F(RunnerTest, WholeUpdateOverThePseudoTerminal)
{
    Start();
    Wake();
    const Bytes page = simtest::TestPage();
    // Page numbers on the line count from 0. Both pages carry the same bytes, so the dump must
    // hold the page twice, one copy after the other.
    for (uint16_t k : {0, 1}) {
        ASSERT_TRUE(m_Host.Write(simtest::PageFrame(k, page)));
        ASSERT_EQ(Read(1), Bytes{proto::ACK});
    }
    ASSERT_TRUE(m_Host.Write({proto::END_BYTE, proto::END_BYTE}));
    // No reply to the end bytes is read, so the model's state tells when they were handled.
    ASSERT_TRUE(simtest::Eventually([this] { return m_Runner->Model().State() == sim::UnitState::Done; },
                                    [this] { Step(); }));
    EXPECT_NE(m_Out.str().find("qd-sim: done, 2 page writes\n"), std::string::npos);
    Bytes twice = page;
    twice.insert(twice.end(), page.begin(), page.end());
    EXPECT_EQ(DumpFile(), twice);
    const std::string log = m_Log.str();
    for (const char* event : {"reset", "ready", "id", "page 0 ok", "page 1 ok", "end"})
        EXPECT_NE(log.find(event), std::string::npos) << event;
}

TEST_F(RunnerTest, HostMayCloseAndReopenThePort)
{
    Start();
    m_Runner->PressReset();
    ASSERT_TRUE(m_Host.Write({proto::LOADER_POLL_BYTE}));
    ASSERT_EQ(Read(1), Bytes{proto::LOADER_READY_BYTE});
    // Gone without giving up its exclusive claim, as a crashed host would.
    ioctl(m_Host.Fd(), TIOCEXCL);
    m_Host.Close();
    // The runner has to notice the close before the port is opened again.
    for (int i = 0; i < 20; ++i)
        Step();
    ASSERT_TRUE(m_Host.Open(m_Runner->PortPath()));
    // It starts at 1 so that only a call that really stores 0 passes the check. The exclusive
    // claim belongs to the terminal and not to the descriptor, so it can outlast the host's close,
    // and later opens by ordinary users would then be refused as busy.
    int exclusive = 1;
    ASSERT_EQ(ioctl(m_Host.Fd(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    // The query follows without a new Reset or poll: the unit's state must survive the host's
    // absence.
    ASSERT_TRUE(m_Host.Write(simtest::ToBytes(proto::ID_QUERY)));
    EXPECT_EQ(Read(simtest::IdReply().size()), simtest::IdReply());
}

TEST_F(RunnerTest, VanishingLineHangsUpAndRemovesTheLink)
{
    Start([](SimOptions& o) { o.unit.vanishAfterPage = 0; });
    Wake();
    ASSERT_TRUE(m_Host.Write(simtest::PageFrame(0, simtest::TestPage())));
    EXPECT_EQ(Read(1), Bytes{proto::ACK});
    // Finished speaks of the runner as a whole, so by then the hang-up, the removed link, the
    // message and the dump can all be checked.
    ASSERT_TRUE(simtest::Eventually([this] { return m_Runner->Finished(); }, [this] { Step(); }));
    EXPECT_TRUE(m_Host.HungUp());
    struct stat st {};
    EXPECT_NE(lstat((m_Folder.Path() + "/ttyQD").c_str(), &st), 0);
    EXPECT_NE(m_Out.str().find("qd-sim: vanished\n"), std::string::npos);
    EXPECT_EQ(DumpFile(), simtest::TestPage());
}

TEST_F(RunnerTest, DumpNeverWritesThroughALinkPlantedBesideIt)
{
    // Links at the old fixed temporary name and at the dump's own name.
    const std::string victim = m_Folder.Path() + "/victim";
    std::ofstream(victim) << "precious";
    ASSERT_EQ(symlink(victim.c_str(), (m_Folder.Path() + "/flash.bin.tmp").c_str()), 0);
    // With a dump size set, a dump of 256 bytes is expected although no page was ever sent.
    Start([](SimOptions& o) { o.dumpSize = 256; });
    m_Runner->Stop();
    EXPECT_EQ(DumpFile().size(), 256u);
    // The text must be unchanged, which shows that the dump did not follow the planted link.
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");

    // A FIFO at the dump's name is refused, not replaced and not waited on.
    simtest::TempFolder other;
    // Opening a FIFO for writing normally blocks until a reader comes, and none ever does here, so
    // a dump that simply opened it would hang the test.
    const std::string fifo = other.Path() + "/flash.bin";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    SimOptions o;
    o.linkPath = other.Path() + "/ttyQD";
    o.dumpPath = fifo;
    o.dumpSize = 256;
    std::ostringstream out, log;
    SimRunner runner(o, out, log);
    std::string error;
    // Start succeeds all the same; the refusal is told in the log and is not a start error.
    ASSERT_TRUE(runner.Start(error)) << error;
    runner.Stop();
    struct stat st {};
    // lstat does not open the FIFO, so the check itself cannot block.
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_NE(log.str().find("qd-sim: cannot write " + fifo + " (it is a FIFO, not a regular file)"), std::string::npos)
        << log.str();
}

TEST_F(RunnerTest, BabbleNobodyReadsIsDroppedInsteadOfBlocking)
{
    Start([](SimOptions& o) { o.unit.babble = true; });
    m_Runner->PressReset();
    // Each step returns; once the pty is full the rest is dropped.
    ASSERT_TRUE(simtest::Eventually([this] { return m_Runner->DroppedBytes() > 0; }, [this] { Step(); }));
    EXPECT_NE(m_Log.str().find("dropping output"), std::string::npos);
    // The line still works: the host's poll is answered amid the junk.
    uint8_t drain[4096];
    // Emptying the terminal makes room, or the ready byte could be dropped with the junk. No step
    // is taken in this loop, so the unit cannot refill the line meanwhile.
    while (read(m_Host.Fd(), drain, sizeof drain) > 0) {
    }
    ASSERT_TRUE(m_Host.Write({proto::LOADER_POLL_BYTE}));
    bool ready = false;
    // The ready byte may come anywhere in the junk and in any round, so every byte is looked at
    // and the flag stays set once it was seen. The result is judged by the flag afterwards.
    simtest::Eventually([&] { return ready; },
                        [&] {
                            Step();
                            for (uint8_t b : m_Host.Read(64, [this] { Step(); }))
                                ready = ready || b == proto::LOADER_READY_BYTE;
                        });
    EXPECT_TRUE(ready);
}

TEST_F(RunnerTest, ResetAfterPressesResetOnce)
{
    Start([](SimOptions& o) { o.resetAfterMs = 50; });
    ASSERT_TRUE(simtest::Eventually([this] { return m_Runner->Model().Stats().resets > 0; }, [this] { Step(); }));
    // More steps after the first press give a repeating timer the chance to show itself; the count
    // must stay at 1.
    for (int i = 0; i < 20; ++i)
        Step();
    EXPECT_EQ(m_Runner->Model().Stats().resets, 1u);
    EXPECT_EQ(m_Runner->Model().State(), sim::UnitState::WaitingPoll);
}

TEST_F(RunnerTest, ExitWhenDoneOnceTheHostLetsGo)
{
    Start([](SimOptions& o) { o.exitWhenDone = true; });
    Wake();
    // Ending without having sent a page is enough to bring the unit to Done.
    ASSERT_TRUE(m_Host.Write({proto::END_BYTE, proto::END_BYTE}));
    ASSERT_TRUE(simtest::Eventually([this] { return m_Runner->Model().State() == sim::UnitState::Done; },
                                    [this] { Step(); }));
    // One more step gives the runner the chance to finish too early. Done is the unit's state,
    // while Finished also waits for the host to close the port.
    Step();
    EXPECT_FALSE(m_Runner->Finished()) << "the host still has the port";
    m_Host.Close();
    EXPECT_TRUE(simtest::Eventually([this] { return m_Runner->Finished(); }, [this] { Step(); }));
}

// ---------------------------------------------------------------------------
// Command line

std::vector<std::string> Split(const std::string& s)
{
    // Words are split at white space without any quoting, and an empty string gives no arguments
    // at all.
    std::istringstream in(s);
    return {std::istream_iterator<std::string>(in), {}};
}

// One command line and a test of the options it must give.
struct GoodArgs {
    const char* args;
    bool (*check)(const SimOptions&);
};

// Between them the rows use three spellings of a fault's number: "--fault resend 4", "--fault
// resend=3" and "--fault=resend-forever-page=2". Two --fault options add up instead of the last
// one winning. A good identification has 15 characters, so wrong-id keeps that length and differs
// in content, while short-id and long-id miss it by one.
const GoodArgs GOOD_ARGS[] = {
    {"", [](const SimOptions& o) { return o.linkPath.empty() && !o.unit.silentReady && o.unit.resendsPerPage == 0; }},
    {"--link /x/y --dump f --dump-size 512 --log --exit-when-done",
     [](const SimOptions& o) {
         return o.linkPath == "/x/y" && o.dumpPath == "f" && o.dumpSize == 512u && o.log && o.exitWhenDone;
     }},
    {"--record rx.bin", [](const SimOptions& o) { return o.recordPath == "rx.bin" && o.dumpPath.empty(); }},
    {"--reset-after 1200 --reset-on-poll --banner --flash-size 1024",
     [](const SimOptions& o) {
         return o.resetAfterMs == 1200u && o.unit.resetOnPoll && o.unit.banner && o.unit.flashBytes == 1024;
     }},
    {"--fault silence", [](const SimOptions& o) { return o.unit.silentReady; }},
    {"--fault silent-query", [](const SimOptions& o) { return o.unit.silentQuery; }},
    {"--fault wrong-id", [](const SimOptions& o) { return o.unit.identification.size() == 15 &&
                                                          o.unit.identification != proto::ID_REPLY; }},
    {"--fault short-id", [](const SimOptions& o) { return o.unit.identification.size() == 14; }},
    {"--fault long-id", [](const SimOptions& o) { return o.unit.identification.size() == 16; }},
    {"--fault bad-ready", [](const SimOptions& o) { return o.unit.readyAnswer == Bytes{0x0A, proto::ACK}; }},
    {"--fault no-ready", [](const SimOptions& o) { return o.unit.readyAnswer.empty(); }},
    {"--fault junk-before-ready", [](const SimOptions& o) { return o.unit.junkBeforeReady == Bytes{0x00, 0x55}; }},
    {"--fault babble", [](const SimOptions& o) { return o.unit.babble; }},
    {"--fault resend 4", [](const SimOptions& o) { return o.unit.resendsPerPage == 4; }},
    {"--fault resend=3", [](const SimOptions& o) { return o.unit.resendsPerPage == 3; }},
    {"--fault=resend-forever-page=2", [](const SimOptions& o) { return o.unit.resendForeverPage == 2; }},
    {"--fault no-ack-after-page 1 --fault vanish-after-page 7",
     [](const SimOptions& o) { return o.unit.unansweredPage == 1 && o.unit.vanishAfterPage == 7; }},
};

TEST(SimCommandLine, AcceptsEveryOption)
{
    for (const GoodArgs& c : GOOD_ARGS) {
        // Fresh options for each row keep one row's settings from satisfying the check of the
        // next.
        SimOptions o;
        std::string error;
        EXPECT_TRUE(ParseSimOptions(Split(c.args), o, error)) << c.args << ": " << error;
        EXPECT_TRUE(c.check(o)) << c.args;
    }
}

TEST(SimCommandLine, RefusesBadArgumentsAndSaysWhy)
{
    // Each message is only a part of the error text. The numbers sit at the limits: 1000 is 3 *
    // 256 + 232 and so no multiple of 256, and 65535 is one above the highest page that is
    // accepted.
    const std::pair<const char*, const char*> cases[] = {
        {"--bogus", "unknown argument '--bogus'"},
        {"--link", "--link needs a value"},
        {"--record", "--record needs a value"},
        {"--reset-after soon", "--reset-after needs a number"},
        {"--reset-after -5", "--reset-after needs a number"},
        {"--flash-size 1000", "multiple of 256"},
        {"--fault", "--fault needs a value"},
        {"--fault sulk", "unknown fault 'sulk'"},
        {"--fault resend", "fault 'resend' needs a number"},
        {"--fault resend many", "not 'many'"},
        {"--fault vanish-after-page 65535", "from 0 to 65534"},
        {"--fault babble=2", "takes no number"},
    };
    for (const auto& [args, message] : cases) {
        SimOptions o;
        std::string error;
        EXPECT_FALSE(ParseSimOptions(Split(args), o, error)) << args;
        EXPECT_NE(error.find(message), std::string::npos) << args << " gave: " << error;
    }
}

TEST(SimCommandLine, UsageNamesEveryFault)
{
    const std::string usage = SimUsage();
    for (const char* fault : {"silence", "silent-query", "wrong-id", "short-id", "long-id", "bad-ready", "no-ready",
                              "junk-before-ready", "babble", "resend N", "resend-forever-page K",
                              "no-ack-after-page K", "vanish-after-page K"}) {
        EXPECT_NE(usage.find(fault), std::string::npos) << fault;
        SimOptions o;
        std::string error;
        // The names are tried as the usage prints them, so the help text and the parser cannot
        // drift apart. "resend N" gives three words and the placeholder becomes "1"; "babble"
        // gives two and is left alone.
        std::vector<std::string> args = Split(std::string("--fault ") + fault);
        if (args.size() == 3)
            args[2] = "1";
        EXPECT_TRUE(ParseSimOptions(args, o, error)) << fault << ": " << error;
    }
}

} // namespace
} // namespace qd::simtool
