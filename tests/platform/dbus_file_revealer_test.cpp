#include "platform/linux/dbus_file_revealer.h"

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <asio/io_context.hpp>
#include <mutex>
#include <string>
#include <vector>

#include "app/recording_launcher.h"
#include "support/counting_main_actor.h"
#include "support/private_dbus.h"
#include "support/wait.h"

namespace vt::test {
namespace {

using platform::DbusFileRevealer;

// A file manager on a private bus that takes ShowItems and keeps the URIs.
class StandInFileManager {
public:
    explicit StandInFileManager(const std::string& busAddress)
        : connection_(sdbus::createSessionBusConnectionWithAddress(busAddress)) {
        connection_->requestName(DbusFileRevealer::kService);
        object_ = sdbus::createObject(*connection_, DbusFileRevealer::kPath);
        object_->registerMethod("ShowItems")
            .onInterface(DbusFileRevealer::kService)
            .implementedAs([this](const std::vector<std::string>& uris, const std::string&) {
                std::lock_guard lock(mutex_);
                shown_.insert(shown_.end(), uris.begin(), uris.end());
            });
        object_->finishRegistration();
        // Started last, once ShowItems is registered: from here on the handler runs on a thread of
        // the connection's own.
        connection_->enterEventLoopAsync();
    }
    // Stops the loop and joins its thread first, because mutex_ and shown_, which the handler
    // uses, are destroyed before the connection.
    ~StandInFileManager() { connection_->leaveEventLoop(); }
    std::vector<std::string> shown() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IObject> object_;
    mutable std::mutex mutex_;
    std::vector<std::string> shown_;
};

struct DbusFileRevealerTest : ::testing::Test {
    asio::io_context context;
    CountingMainActor main{context};
    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
};

TEST_F(DbusFileRevealerTest, TheFileManagerGetsEachFileAsAFileUrl) {
    PrivateDbus bus;
    StandInFileManager fileManager(bus.address());
    DbusFileRevealer revealer(main, launcher, bus.address());
    revealer.reveal("/run/user/1000/vantorelle desktop/Support/b.zip");
    ASSERT_TRUE(waitUntil([&] { return !fileManager.shown().empty(); }));
    EXPECT_EQ(fileManager.shown(),
              std::vector<std::string>{"file:///run/user/1000/vantorelle%20desktop/Support/b.zip"});
    // A second file through the same connection.
    revealer.reveal("/tmp/Support/c.zip");
    // The list accumulates, so two entries mean the second call has arrived and back() is its URL.
    ASSERT_TRUE(waitUntil([&] { return fileManager.shown().size() == 2; }));
    EXPECT_EQ(fileManager.shown().back(), "file:///tmp/Support/c.zip");
}

TEST_F(DbusFileRevealerTest, WithoutAFileManagerOnTheBusTheFolderOpensOnTheMainActor) {
    PrivateDbus bus;
    DbusFileRevealer revealer(main, launcher, bus.address());
    revealer.reveal("/tmp/Support/b.zip");
    // Holds even if the bus has answered by now, since nothing runs the context before poll().
    EXPECT_TRUE(launcher->urls.empty()) << "the answer comes later";
    ASSERT_TRUE(waitUntil([&] { return main.posts >= 1; }));
    context.poll();
    EXPECT_EQ(launcher->urls, std::vector<std::string>{"file:///tmp/Support"});
}

TEST_F(DbusFileRevealerTest, WithoutABusTheFolderOpensAtOnce) {
    DbusFileRevealer revealer(main, launcher, "unix:path=/nonexistent/vt-bus");
    revealer.reveal("/run/user/1000/vantorelle desktop/Support/b.zip");
    EXPECT_EQ(launcher->urls, std::vector<std::string>{"file:///run/user/1000/vantorelle%20desktop/Support"});
}

}  // namespace
}  // namespace vt::test
