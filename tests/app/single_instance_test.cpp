#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "platform/linux/runtime_instance_lock.h"
#include "support/temp_dir.h"

namespace vt::test {
namespace {

TEST(SingleInstanceTest, TheFirstHoldsTheLockAndALaterStartAsksItToShow) {
    TempDir folder;
    std::mutex mutex;
    std::condition_variable shown;
    int requests = 0;
    {
        platform::RuntimeInstanceLock first(folder.path());
        ASSERT_TRUE(first.acquire());
        first.listen([&] {
            std::lock_guard lock(mutex);
            ++requests;
            shown.notify_all();
        });

        platform::RuntimeInstanceLock second(folder.path());
        EXPECT_FALSE(second.acquire()) << "one instance per user";
        EXPECT_TRUE(second.askRunningInstanceToShow());
        EXPECT_TRUE(second.askRunningInstanceToShow());
        std::unique_lock lock(mutex);
        shown.wait(lock, [&] { return requests == 2; });
    }
    platform::RuntimeInstanceLock afterwards(folder.path());
    EXPECT_TRUE(afterwards.acquire()) << "the lock ends with its holder";
    EXPECT_FALSE(std::filesystem::exists(folder.path() / platform::RuntimeInstanceLock::kSocketName));
}

TEST(SingleInstanceTest, AStaleSocketOfACrashedHolderIsReplaced) {
    TempDir folder;
    std::filesystem::create_directories(folder.path());
    std::ofstream(folder.path() / platform::RuntimeInstanceLock::kSocketName) << "left behind";
    platform::RuntimeInstanceLock first(folder.path());
    ASSERT_TRUE(first.acquire());
    std::mutex mutex;
    std::condition_variable shown;
    bool asked = false;
    first.listen([&] {
        std::lock_guard lock(mutex);
        asked = true;
        shown.notify_all();
    });
    platform::RuntimeInstanceLock second(folder.path());
    EXPECT_TRUE(second.askRunningInstanceToShow());
    std::unique_lock lock(mutex);
    shown.wait(lock, [&] { return asked; });
}

}  // namespace
}  // namespace vt::test
