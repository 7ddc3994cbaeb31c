// The qd-sim program itself, as a script drives it: started with options,
// its port read from its first line, Reset by signal or by a typed command,
// stopped by SIGTERM.
#include "qd_sim_host.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

extern char** environ;

namespace qd::simtest {
namespace {

// A running qd-sim with its standard streams on pipes.
class SimProcess {
public:
    ~SimProcess()
    {
        // After WaitExit has reaped the program, m_Pid is -1 and nothing is signalled; kill with
        // -1 would go to every process the user may signal. A test that stopped early still has
        // its program ended and reaped here.
        if (m_Pid > 0) {
            kill(m_Pid, SIGKILL);
            waitpid(m_Pid, nullptr, 0);
        }
        for (int fd : {m_In, m_Out, m_Err})
            if (fd >= 0)
                close(fd);
    }

    bool Spawn(const std::vector<std::string>& args)
    {
        int in[2], out[2], err[2];
        if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        // The child runs these actions in the order they were added, so the pipes are first copied
        // onto 0, 1 and 2 and only then closed. A child that kept in[1] would never see the end of
        // its own standard input.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            posix_spawn_file_actions_addclose(&actions, fd);
        std::vector<std::string> all{QD_SIM_PROGRAM};
        all.insert(all.end(), args.begin(), args.end());
        // The pointers lead into the strings of `all`, which therefore must not change or go away
        // before posix_spawn returns. The null pointer ends the list.
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&m_Pid, QD_SIM_PROGRAM, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent keeps only the far ends. A write end left open here would stop the output
        // pipes from ever reporting end of file.
        close(in[0]);
        close(out[1]);
        close(err[1]);
        m_In = in[1];
        m_Out = out[0];
        m_Err = err[0];
        // Reads must not block: Pump empties one pipe after the other, and a quiet stdout would
        // otherwise keep stderr from being read.
        fcntl(m_Out, F_SETFL, O_NONBLOCK);
        fcntl(m_Err, F_SETFL, O_NONBLOCK);
        return rc == 0;
    }

    // Collects stdout until it holds `text`.
    bool WaitForOutput(const std::string& text)
    {
        return Eventually([&] { return m_OutText.find(text) != std::string::npos; },
                          [&] {
                              Pump();
                          });
    }

    // The port named by the first line, "qd-sim: port PATH".
    std::string Port()
    {
        // The name is cut out only once its whole line is in. For "qd-sim: port /tmp/x/ttyQD" and
        // a line break, the prefix is 13 characters and the break is at index 25, so 12 characters
        // are taken. A first line that starts differently gives an empty string.
        if (!WaitForOutput("\n"))
            return "";
        const std::string prefix = "qd-sim: port ";
        if (m_OutText.rfind(prefix, 0) != 0)
            return "";
        return m_OutText.substr(prefix.size(), m_OutText.find('\n') - prefix.size());
    }

    // Takes what the program printed so far.
    void Pump()
    {
        Collect(m_Out, m_OutText);
        Collect(m_Err, m_ErrText);
        // A short rest keeps the loops that call Pump from spinning.
        usleep(2000);
    }

    void Type(const std::string& line) { (void)!write(m_In, line.data(), line.size()); }
    void Signal(int s) { kill(m_Pid, s); }

    // The exit status, or -1 when it did not end in time.
    int WaitExit()
    {
        int status = 0;
        // The pipes are emptied while waiting, because a program that fills a pipe nobody reads
        // would block in its write and never exit.
        const bool ended = Eventually([&] { return waitpid(m_Pid, &status, WNOHANG) == m_Pid; },
                                      [&] { Pump(); });
        if (!ended)
            return -1;
        // The id is reaped and may be reused by the system, so the destructor must not signal it.
        m_Pid = -1;
        // Output written between the last Pump and the exit is still in the pipes.
        Collect(m_Out, m_OutText);
        Collect(m_Err, m_ErrText);
        // Death by a signal is reported as a shell does it, for example 128 + 9 = 137 for SIGKILL,
        // so it cannot pass for a clean 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    const std::string& Out() const { return m_OutText; }
    const std::string& Err() const { return m_ErrText; }

private:
    static void Collect(int fd, std::string& into)
    {
        char buffer[4096];
        ssize_t n;
        // The loop ends at end of file (0) and also when the pipe is empty for now (-1).
        while ((n = read(fd, buffer, sizeof buffer)) > 0)
            into.append(buffer, static_cast<size_t>(n));
    }

    pid_t m_Pid = -1;
    int m_In = -1, m_Out = -1, m_Err = -1;
    std::string m_OutText, m_ErrText;
};

bool Exists(const std::string& path)
{
    struct stat st {};
    // lstat looks at the link itself. After the program has gone its terminal is gone too, and
    // stat would call a dangling link that was left behind absent.
    return lstat(path.c_str(), &st) == 0;
}

Bytes ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

class SimProgram : public ::testing::Test {
protected:
    std::string Link() const { return m_Folder.Path() + "/ttyQD"; }
    std::string Dump() const { return m_Folder.Path() + "/flash.bin"; }

    // Starts qd-sim on the test's link and opens the port it announces.
    void Start(std::vector<std::string> extra)
    {
        ASSERT_FALSE(m_Folder.Path().empty());
        std::vector<std::string> args{"--link", Link(), "--dump", Dump(), "--log"};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(m_Sim.Spawn(args));
        ASSERT_EQ(m_Sim.Port(), Link()) << m_Sim.Out() << m_Sim.Err();
        ASSERT_TRUE(m_Host.Open(Link()));
    }

    // Polls every 50 ms until the ready byte comes.
    bool Poll()
    {
        // One poll is not enough: a signal or typed command may be handled after the first poll
        // byte was read, and the application ignores that byte. Bytes other than the ready byte
        // are dropped and polling goes on.
        const auto end = SteadyClock::now() + DEADLINE;
        while (SteadyClock::now() < end) {
            m_Host.Write({proto::LOADER_POLL_BYTE});
            if (m_Host.WaitReadable(50)) {
                const Bytes b = m_Host.Read(1);
                if (b == Bytes{proto::LOADER_READY_BYTE})
                    return true;
            }
        }
        return false;
    }

    void Transfer(const Bytes& page)
    {
        ASSERT_TRUE(m_Host.Write(ToBytes(proto::ID_QUERY)));
        ASSERT_EQ(m_Host.Read(IdReply().size()), IdReply());
        ASSERT_TRUE(m_Host.Write(PageFrame(0, page)));
        ASSERT_EQ(m_Host.Read(1), Bytes{proto::ACK});
        ASSERT_TRUE(m_Host.Write({proto::END_BYTE, proto::END_BYTE}));
        // Waiting for this line makes sure the end bytes were handled before the test goes on to
        // signal the program or close the port.
        ASSERT_TRUE(m_Sim.WaitForOutput("qd-sim: done")) << m_Sim.Out() << m_Sim.Err();
    }

    // Members are destroyed in reverse order, so the program is killed and reaped before its
    // folder object goes.
    TempFolder m_Folder;
    SimProcess m_Sim;
    HostPort m_Host;
};

TEST_F(SimProgram, ResetBySignalUpdateThenCleanStop)
{
    Start({});
    // Before Reset the application ignores polls.
    m_Host.Write({proto::LOADER_POLL_BYTE});
    EXPECT_FALSE(m_Host.WaitReadable(100));
    m_Sim.Signal(SIGUSR1);
    ASSERT_TRUE(Poll());
    Transfer(TestPage());
    m_Sim.Signal(SIGTERM);
    EXPECT_EQ(m_Sim.WaitExit(), 0);
    EXPECT_FALSE(Exists(Link()));
    EXPECT_EQ(ReadFile(Dump()), TestPage());
    for (const char* event : {"reset", "ready", "id", "page 0 ok", "end"})
        EXPECT_NE(m_Sim.Err().find(event), std::string::npos) << event << " missing in:\n" << m_Sim.Err();
}

TEST_F(SimProgram, ResetTypedOnStandardInputAndQuit)
{
    Start({});
    m_Sim.Type("status\n");
    // The answer to "status" comes on stderr, which WaitForOutput does not search.
    ASSERT_TRUE(Eventually([&] { return m_Sim.Err().find("state application") != std::string::npos; },
                           [&] { m_Sim.Pump(); }));
    m_Sim.Type("r\n");
    ASSERT_TRUE(Poll());
    m_Sim.Type("q\n");
    EXPECT_EQ(m_Sim.WaitExit(), 0);
    EXPECT_FALSE(Exists(Link()));
}

TEST_F(SimProgram, ExitsByItselfWhenDone)
{
    Start({"--reset-on-poll", "--exit-when-done", "--dump-size", "512"});
    ASSERT_TRUE(Poll());
    Transfer(TestPage());
    // With --exit-when-done the program stays for as long as a host holds the port, so this close
    // is what lets it end.
    m_Host.Close();
    EXPECT_EQ(m_Sim.WaitExit(), 0);
    Bytes expected = TestPage();
    // A dump with --dump-size is filled up to that size with 0xFF after the written page.
    expected.resize(512, 0xFF);
    EXPECT_EQ(ReadFile(Dump()), expected);
}

TEST_F(SimProgram, VanishHangsUpTheHost)
{
    // The fault counts pages from 0, so the unit acknowledges the first page and then disappears.
    // That planned end still exits with 0.
    Start({"--reset-on-poll", "--fault", "vanish-after-page", "0"});
    ASSERT_TRUE(Poll());
    ASSERT_TRUE(m_Host.Write(ToBytes(proto::ID_QUERY)));
    ASSERT_EQ(m_Host.Read(IdReply().size()), IdReply());
    ASSERT_TRUE(m_Host.Write(PageFrame(0, TestPage())));
    EXPECT_EQ(m_Host.Read(1), Bytes{proto::ACK});
    EXPECT_EQ(m_Sim.WaitExit(), 0);
    EXPECT_TRUE(m_Host.HungUp());
    EXPECT_FALSE(Exists(Link()));
    EXPECT_NE(m_Sim.Out().find("qd-sim: vanished"), std::string::npos);
}

TEST_F(SimProgram, RefusesToReplaceAFileWithTheLink)
{
    ASSERT_FALSE(m_Folder.Path().empty());
    { std::ofstream(Link()) << "keep"; }
    // The stream above was a temporary and is already closed, so the program finds a complete
    // regular file at the link's path.
    ASSERT_TRUE(m_Sim.Spawn({"--link", Link()}));
    EXPECT_EQ(m_Sim.WaitExit(), 1);
    EXPECT_NE(m_Sim.Err().find("exists and is not a link"), std::string::npos) << m_Sim.Err();
    EXPECT_EQ(ReadFile(Link()), ToBytes("keep"));
}

TEST(SimProgramUsage, BadArgumentsExit2WithAMessage)
{
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--fault", "sulk"}, {"--reset-after"}, {"extra"}}) {
        // Each case needs its own object, since Spawn overwrites the process id and the pipe ends.
        // Status 2 marks bad usage, apart from the 1 of a start that was refused.
        SimProcess sim;
        ASSERT_TRUE(sim.Spawn(args));
        EXPECT_EQ(sim.WaitExit(), 2) << args[0];
        EXPECT_EQ(sim.Err().rfind("qd-sim: ", 0), 0u) << sim.Err();
        EXPECT_NE(sim.Err().find("--help"), std::string::npos);
    }
}

TEST(SimProgramUsage, HelpExits0)
{
    SimProcess sim;
    ASSERT_TRUE(sim.Spawn({"--help"}));
    EXPECT_EQ(sim.WaitExit(), 0);
    EXPECT_EQ(sim.Out().rfind("usage: qd-sim", 0), 0u);
}

} // namespace
} // namespace qd::simtest
