// The system's request to end the program reaches Qt's loop as an event.
#include "framework/qt/quit_signals.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

namespace {

// Runs the loop until `got` holds `count` signals (or a generous bound).
void RunUntil(const std::vector<int>& got, size_t count)
{
    QElapsedTimer t;
    t.start();
    while (got.size() < count && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

TEST(QuitSignals, TermIntAndHupReachTheLoopAndNothingElseHappens)
{
    std::vector<int> got;
    {
        fw::qt::QuitSignals quit([&got](int s) { got.push_back(s); });
        ASSERT_TRUE(quit.Installed());
        // Without the handler each of these would end the test program.
        std::raise(SIGTERM);
        std::raise(SIGINT);
        std::raise(SIGHUP);
        EXPECT_TRUE(got.empty()) << "the handler itself calls nothing back";
        RunUntil(got, 3);
        EXPECT_EQ(got, (std::vector<int>{SIGTERM, SIGINT, SIGHUP}));
    }
    // Gone with the object: the default disposition is back.
    struct sigaction sa {};
    ::sigaction(SIGTERM, nullptr, &sa);
    EXPECT_EQ(sa.sa_handler, SIG_DFL);
}

} // namespace
