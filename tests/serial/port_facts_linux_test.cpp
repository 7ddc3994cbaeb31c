// What Linux tells about a port that would not open.
#include "serial/open_failure_hint.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <string>

namespace qd {
namespace {

TEST(PortFactsLinuxTest, ABusyPortNamesTheProgramsThatHoldIt)
{
    int master = -1;
    int slave = -1;
    char name[256];
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    OpenError busy;
    busy.kind = OpenError::Kind::Busy;
    busy.systemCode = EBUSY;
    const PortFacts facts = PlatformPortFacts(busy, name);
    ::close(slave);
    ::close(master);
    const std::string me = "(process " + std::to_string(::getpid()) + ")";
    bool found = false;
    for (const std::string& h : facts.holders)
        found = found || h.find(me) != std::string::npos;
    EXPECT_TRUE(found) << "this test holds " << name;
    EXPECT_EQ(facts.device, name);
    EXPECT_FALSE(facts.systemMessage.empty());
}

TEST(PortFactsLinuxTest, RefusedAccessNamesTheDevicesGroup)
{
    OpenError denied;
    denied.kind = OpenError::Kind::AccessDenied;
    denied.systemCode = EACCES;
    // A node whose group is not root: its group is the one to join.
    const PortFacts tty = PlatformPortFacts(denied, "/dev/tty");
    EXPECT_FALSE(tty.group.empty());
    // Nothing there: the usual serial group.
    EXPECT_EQ(PlatformPortFacts(denied, "/nonexistent/ttyUSB9").group, "dialout");
    EXPECT_TRUE(PlatformPortFacts(denied, "/nonexistent/ttyUSB9").holders.empty());
}

} // namespace
} // namespace qd
