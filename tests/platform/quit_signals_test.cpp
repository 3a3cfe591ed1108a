#include "platform/linux/quit_signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <asio/io_context.hpp>
#include <csignal>
#include <thread>
#include <vector>

#include "support/counting_main_actor.h"
#include "support/wait.h"

namespace vt::test {
namespace {

using platform::QuitSignals;

// The context the signals are waited for on, run by a thread of its own as the
// application's I/O is. Its run() returns once the watch's teardown has run
// (the cancelled wait is its last work), so join() is that teardown's end.
struct IoThread {
    ~IoThread() { join(); }
    void start() {
        thread = std::thread([this] { context.run(); });
    }
    void join() {
        if (thread.joinable()) thread.join();
    }
    asio::io_context context;
    std::thread thread;
};

void (*handlerOf(int number))(int) {
    struct sigaction current {};
    ::sigaction(number, nullptr, &current);
    return current.sa_handler;
}

TEST(QuitSignalsTest, EachQuitSignalReachesTheMainActorAndTheDefaultComesBackAfter) {
    asio::io_context context;
    CountingMainActor main(context);
    std::vector<int> received;
    IoThread io;
    {
        QuitSignals signals(io.context.get_executor(), main, [&](int number) { received.push_back(number); });
        io.start();
        for (int number : {SIGHUP, SIGTERM, SIGINT}) {
            const auto before = main.posts.load();
            std::raise(number);
            ASSERT_TRUE(waitUntil([&] { return main.posts > before; }));
        }
        context.poll();
    }
    io.join();
    EXPECT_EQ(received, (std::vector<int>{SIGHUP, SIGTERM, SIGINT}));
    for (int number : {SIGHUP, SIGTERM, SIGINT}) EXPECT_EQ(handlerOf(number), SIG_DFL) << number;
}

TEST(QuitSignalsTest, SignalStillQueuedWhenTheWatchGoesCallsNothing) {
    asio::io_context context;
    CountingMainActor main(context);
    int calls = 0;
    IoThread io;
    {
        QuitSignals signals(io.context.get_executor(), main, [&](int) { ++calls; });
        io.start();
        std::raise(SIGHUP);
        ASSERT_TRUE(waitUntil([&] { return main.posts >= 1; }));
    }
    io.join();
    context.poll();
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace vt::test
