// What Linux tells about a port that would not open.
#include "serial/open_failure_hint.h"
#include "support/pty_holder.h"
#include "support/scratch_folder_posix.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qd {
namespace {

TEST(PortFactsLinuxTest, ABusyPortNamesTheProgramsThatHoldIt)
{
    int master = -1;
    int slave = -1;
    char name[256];
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    qdtest::AfterTheLastLook();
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

// The runs of a station word their refused ports on threads of their own at
// once: each must name its own device's owner, never the name another
// thread's look-up left in a buffer they share.
TEST(PortFactsLinuxTest, OwnersLookedUpOnSeveralThreadsAtOnceStayApart)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    const passwd* other = ::getpwuid(1);
    if (!other)
        GTEST_SKIP() << "no user 1";
    const std::string otherName = other->pw_name;
    qdtest::ScratchFolder folder("qd-facts-threads");
    ASSERT_TRUE(folder.Made());
    struct Node {
        std::string path;
        uid_t owner;
        std::string name;
    };
    const Node nodes[] = {{(folder.Path() / "mine").string(), 0, "root"},
                          {(folder.Path() / "theirs").string(), 1, otherName}};
    for (const Node& n : nodes) {
        std::ofstream(n.path) << "";
        ASSERT_EQ(::chmod(n.path.c_str(), 0600), 0);
        ASSERT_EQ(::chown(n.path.c_str(), n.owner, 0), 0);
    }
    OpenError denied;
    denied.kind = OpenError::Kind::AccessDenied;
    denied.systemCode = EACCES;
    std::atomic<int> wrong{0};
    std::atomic<bool> go{false};
    auto lookUp = [&](const Node& n) {
        while (!go.load()) {
        }
        for (int i = 0; i < 4000; ++i)
            if (PlatformPortFacts(denied, n.path).ownerOnly != n.name)
                ++wrong;
    };
    std::thread a(lookUp, nodes[0]);
    std::thread b(lookUp, nodes[1]);
    go = true;
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0) << "look-ups that named the other thread's owner";
}

TEST(PortFactsLinuxTest, OtherHoldersAreTheProgramsBesideThisOneButNotTheLinesFarEnd)
{
    // A terminal program holding the port: named.
    qdtest::PtyHolder terminal;
    ASSERT_FALSE(terminal.device.empty());
    qdtest::AfterTheLastLook();
    const std::vector<std::string> holders = OtherHolders(terminal.device);
    ASSERT_EQ(holders.size(), 1u) << terminal.device;
    EXPECT_NE(holders[0].find("(process " + std::to_string(terminal.Pid()) + ")"), std::string::npos) << holders[0];

    // This process, which holds the master side, is never another holder.
    int master = -1;
    int slave = -1;
    char name[256];
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    qdtest::AfterTheLastLook();
    EXPECT_TRUE(OtherHolders(name).empty());
    ::close(slave);
    ::close(master);

    // A simulated unit holds both sides of its line: it is the unit, not a sharer.
    qdtest::PtyHolder unit(true);
    ASSERT_FALSE(unit.device.empty());
    qdtest::AfterTheLastLook();
    EXPECT_TRUE(OtherHolders(unit.device).empty()) << unit.device;

    EXPECT_TRUE(OtherHolders("/nonexistent/ttyUSB9").empty());
}

TEST(PortFactsLinuxTest, PortsAskingAtOnceEachHearOfTheirOwnHolder)
{
    // A station's units ask together, at the start and the end of their
    // waits, and share one look through the processes: each must still
    // hear of the program on its own port and of no other.
    constexpr size_t PORTS = 6;
    std::vector<std::unique_ptr<qdtest::PtyHolder>> terminals;
    for (size_t i = 0; i < PORTS; ++i) {
        terminals.push_back(std::make_unique<qdtest::PtyHolder>());
        ASSERT_FALSE(terminals.back()->device.empty());
    }
    qdtest::PtyHolder unit(true); // a simulated unit: the far end, no sharer
    ASSERT_FALSE(unit.device.empty());
    qdtest::AfterTheLastLook();
    for (int round = 0; round < 20; ++round) {
        std::atomic<bool> go{false};
        std::vector<std::vector<std::string>> heard(PORTS + 1);
        std::vector<std::thread> threads;
        for (size_t i = 0; i <= PORTS; ++i)
            threads.emplace_back([&, i] {
                while (!go)
                    std::this_thread::yield();
                heard[i] = OtherHolders(i < PORTS ? terminals[i]->device : unit.device);
            });
        go = true;
        for (std::thread& t : threads)
            t.join();
        for (size_t i = 0; i < PORTS; ++i) {
            ASSERT_EQ(heard[i].size(), 1u) << terminals[i]->device << " in round " << round;
            EXPECT_NE(heard[i][0].find("(process " + std::to_string(terminals[i]->Pid()) + ")"), std::string::npos)
                << heard[i][0];
        }
        EXPECT_TRUE(heard[PORTS].empty()) << unit.device << " in round " << round;
    }
}

// A device only its owner may use (group root, or no group rights): a
// member of dialout gains nothing by joining dialout again.
TEST(PortFactsLinuxTest, ADeviceOfItsOwnerAloneSendsNobodyToJoinAGroup)
{
    qdtest::ScratchFolder scratch("qd-port-facts");
    OpenError denied;
    denied.kind = OpenError::Kind::AccessDenied;
    denied.systemCode = EACCES;
    const passwd* me = ::getpwuid(::geteuid());
    ASSERT_NE(me, nullptr);
    for (const mode_t mode : {mode_t(0600), mode_t(0640)}) {
        SCOPED_TRACE(mode);
        const std::string node = scratch.Path().string() + "/ttyS" + std::to_string(mode);
        std::ofstream(node) << "";
        ASSERT_EQ(::chmod(node.c_str(), mode), 0);
        const PortFacts facts = PlatformPortFacts(denied, node);
        EXPECT_EQ(facts.ownerOnly, me->pw_name);
        const std::string hint = OpenFailureHint(denied.kind, facts);
        EXPECT_EQ(hint.find("usermod"), std::string::npos) << hint;
        EXPECT_NE(hint.find("Only " + std::string(me->pw_name) + " may use it"), std::string::npos) << hint;
    }
}

} // namespace
} // namespace qd
