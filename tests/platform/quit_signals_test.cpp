#include "platform/linux/quit_signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <asio/io_context.hpp>
#include <csignal>
#include <vector>

#include "support/counting_main_actor.h"
#include "support/wait.h"

namespace vt::test {
namespace {

using platform::QuitSignals;

void (*handlerOf(int number))(int) {
    struct sigaction current {};
    ::sigaction(number, nullptr, &current);
    return current.sa_handler;
}

TEST(QuitSignalsTest, EachQuitSignalReachesTheMainActorAndTheDefaultComesBackAfter) {
    asio::io_context context;
    CountingMainActor main(context);
    std::vector<int> received;
    {
        QuitSignals signals(main, [&](int number) { received.push_back(number); });
        for (int number : {SIGHUP, SIGTERM, SIGINT}) {
            const auto before = main.posts.load();
            std::raise(number);
            ASSERT_TRUE(waitUntil([&] { return main.posts > before; }));
        }
        context.poll();
    }
    EXPECT_EQ(received, (std::vector<int>{SIGHUP, SIGTERM, SIGINT}));
    for (int number : {SIGHUP, SIGTERM, SIGINT}) EXPECT_EQ(handlerOf(number), SIG_DFL) << number;
}

TEST(QuitSignalsTest, SignalStillQueuedWhenTheWatchGoesCallsNothing) {
    asio::io_context context;
    CountingMainActor main(context);
    int calls = 0;
    {
        QuitSignals signals(main, [&](int) { ++calls; });
        std::raise(SIGHUP);
        ASSERT_TRUE(waitUntil([&] { return main.posts >= 1; }));
    }
    context.poll();
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace vt::test
