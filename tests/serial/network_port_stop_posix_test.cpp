// Ctrl-C while a network port connects, against a server on the loopback
// that never answers the connect (its accept queue is full, so the system
// drops each SYN): the open ends at the stop request and says it was
// stopped, and qd-update ends such a run as interrupted (exit 130), alone,
// in its run log, as JSON and as a station, never as a port that could not
// be opened.
#include "cli/cli_update_run_fixture.h"

#include "core/run_log.h"
#include "serial/network_port.h"

#include "support/full_listener_posix.h"

#include <chrono>

namespace {

using qdtest::FullListener;

std::string FileText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// True from `ms` of real time after it is made.
std::function<bool()> After(int ms)
{
    const auto at = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    return [at] { return std::chrono::steady_clock::now() >= at; };
}

TEST(NetworkPortStop, CtrlCEndsAConnectThatIsNeverAnsweredAndSaysItWasStopped)
{
    FullListener server;
    ASSERT_NE(server.Port(), 0);
    for (const char* scheme : {"tcp", "rfc2217"}) {
        SCOPED_TRACE(scheme);
        OpenError error;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(OpenNetworkPort(server.Name(scheme), MakeDcb(57600, 'N', 8, 1), &error, After(200)), nullptr);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(NETWORK_CONNECT_LIMIT_MS));
        EXPECT_EQ(error.kind, OpenError::Kind::Network);
        EXPECT_TRUE(error.stopped);
        EXPECT_EQ(error.detail, "The connection to 127.0.0.1:" + std::to_string(server.Port()) + " was interrupted.");
    }
    // A connect that the server refuses was not stopped.
    OpenError refused;
    EXPECT_EQ(OpenNetworkPort("tcp://127.0.0.1:1", MakeDcb(57600, 'N', 8, 1), &refused, After(200)), nullptr);
    EXPECT_EQ(refused.kind, OpenError::Kind::Network);
    EXPECT_FALSE(refused.stopped);
}

class NetworkPortStopRun : public CliUpdateRun {};

TEST_F(NetworkPortStopRun, CtrlCWhileConnectingEndsTheRunAsInterrupted)
{
    FullListener first;
    FullListener second;
    ASSERT_NE(first.Port(), 0);
    ASSERT_NE(second.Port(), 0);
    const struct {
        const char* name;
        std::vector<std::string> ports;
        bool json;
        bool log;
    } cases[] = {
        {"lone", {first.Name("tcp")}, false, true},
        {"lone, JSON", {first.Name("rfc2217")}, true, true},
        {"station of two", {first.Name("tcp"), second.Name("rfc2217")}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_Options = CliOptions{};
        m_Options.m_Port = c.ports[0];
        if (c.ports.size() > 1)
            m_Options.m_Ports = c.ports;
        m_Options.m_Json = c.json;
        m_Options.m_Progress = ProgressStyle::Lines;
        const fs::path log = m_Dir / (std::string("units-") + std::to_string(&c - cases) + ".log");
        if (c.log)
            m_Options.m_Log = log.string();
        ResetOutput();
        m_InterruptWhen = After(300);
        RunEnvironment env = Environment();
        env.m_Serial = nullptr; // the platform's ports: the network port itself
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(RunUpdate(m_Options, env), EXIT_INTERRUPTED);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(NETWORK_CONNECT_LIMIT_MS));
        const std::string err = Err();
        const std::string out = Out();
        EXPECT_EQ(err.find("Unable to open"), std::string::npos) << err;
        EXPECT_EQ(out.find("Unable to open"), std::string::npos) << out;
        if (c.json) {
            EXPECT_NE(out.find("\"event\":\"result\""), std::string::npos) << out;
            EXPECT_NE(out.find("\"exit_code\":130"), std::string::npos) << out;
        } else if (c.ports.size() == 1) {
            EXPECT_NE(err.find("Firmware update interrupted before the boot loader answered; nothing was sent to the "
                               "unit."),
                      std::string::npos)
                << err;
        }
        if (c.log) {
            const RunLogContent content = ParseRunLog(FileText(log));
            ASSERT_EQ(content.m_Records.size(), 1u);
            EXPECT_EQ(content.m_Records[0].m_ExitCode, EXIT_INTERRUPTED);
            EXPECT_FALSE(content.m_Records[0].m_Ok);
            EXPECT_EQ(content.m_Records[0].m_Port, c.ports[0]);
        }
        EXPECT_FALSE(ImageLeft());
    }
}

} // namespace
