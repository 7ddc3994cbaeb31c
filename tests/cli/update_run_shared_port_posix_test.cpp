// qd-update beside another program that has the unit's port open: a POSIX
// pseudo-terminal held by a second process plays the terminal program.
#include "cli/cli_update_run_fixture.h"
#include "support/pty_holder.h"

namespace {
class CliUpdateRunSharedPort : public CliUpdateRun {};
} // namespace

// A terminal program has the unit's port open too and takes its replies: the
// run names it when it opens the port and again when the wait runs out.
TEST_F(CliUpdateRunSharedPort, AnotherProgramOnThePortIsNamedAtOpenAndAtTheTimeOut)
{
    qdtest::PtyHolder terminal;
    ASSERT_FALSE(terminal.device.empty());
    m_Catalog.device = terminal.device;
    m_Unit.silentReady = true;
    m_Options.m_WaitMs = 5000;
    EXPECT_EQ(Run(), EXIT_WAIT_EXPIRED);
    const std::string line = "(process " + std::to_string(terminal.Pid()) + ") also has " + terminal.device +
                             " open and may be taking the unit's replies.";
    const std::string err = Err();
    const size_t first = err.find(line);
    ASSERT_NE(first, std::string::npos) << err;
    EXPECT_LT(first, err.find("Press & release")) << "named as the port opens, before the wait";
    const size_t timeOut = err.find("did not answer within 5 s (--wait)");
    ASSERT_NE(timeOut, std::string::npos) << err;
    EXPECT_NE(err.find(line, timeOut), std::string::npos) << "and again in the time-out message:\n" << err;
}

