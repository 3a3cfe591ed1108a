#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

#include "core/async/runtime.h"
#include "platform/linux/runtime_instance_lock.h"
#include "support/temp_dir.h"

namespace vt::test {
namespace {

// The requests a holder has been asked to show for, counted as they come.
struct ShowRequests {
    std::function<void()> callback() {
        return [this] {
            std::lock_guard lock(mutex);
            ++count;
            changed.notify_all();
        };
    }
    void waitFor(int n) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return count >= n; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
};

// A connection to the holder's socket, as a later start (or anything else) makes it.
int connectTo(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends `text`, ends the sending side and returns all the holder writes before it closes.
std::string exchange(const std::filesystem::path& path, const std::string& text) {
    const int fd = connectTo(path);
    if (fd < 0) return "<no connection>";
    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    std::string answer;
    char buffer[64];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return answer;
}

TEST(SingleInstanceTest, TheFirstHoldsTheLockAndALaterStartAsksItToShow) {
    Runtime runtime(1);
    TempDir folder;
    ShowRequests requests;
    {
        platform::RuntimeInstanceLock first(folder.path());
        ASSERT_TRUE(first.acquire());
        first.listen(runtime.executor(), requests.callback());

        platform::RuntimeInstanceLock second(folder.path());
        EXPECT_FALSE(second.acquire()) << "one instance per user";
        EXPECT_TRUE(second.askRunningInstanceToShow());
        EXPECT_TRUE(second.askRunningInstanceToShow());
        requests.waitFor(2);
    }
    platform::RuntimeInstanceLock afterwards(folder.path());
    EXPECT_TRUE(afterwards.acquire()) << "the lock ends with its holder";
    EXPECT_FALSE(std::filesystem::exists(folder.path() / platform::RuntimeInstanceLock::kSocketName));
}

TEST(SingleInstanceTest, AStaleSocketOfACrashedHolderIsReplaced) {
    Runtime runtime(1);
    TempDir folder;
    std::filesystem::create_directories(folder.path());
    std::ofstream(folder.path() / platform::RuntimeInstanceLock::kSocketName) << "left behind";
    platform::RuntimeInstanceLock first(folder.path());
    ASSERT_TRUE(first.acquire());
    ShowRequests requests;
    first.listen(runtime.executor(), requests.callback());
    platform::RuntimeInstanceLock second(folder.path());
    EXPECT_TRUE(second.askRunningInstanceToShow());
    requests.waitFor(1);
}

// The holder answers only the request it knows, and one connection that says
// nothing does not keep the next start waiting.
TEST(SingleInstanceTest, OnlyTheShowRequestIsAnsweredAndASilentPeerHoldsUpNoOne) {
    Runtime runtime(1);
    TempDir folder;
    platform::RuntimeInstanceLock first(folder.path());
    ASSERT_TRUE(first.acquire());
    ShowRequests requests;
    first.listen(runtime.executor(), requests.callback());
    const auto socket = folder.path() / platform::RuntimeInstanceLock::kSocketName;

    const int silent = connectTo(socket);
    ASSERT_GE(silent, 0);
    const struct {
        std::string request;
        std::string answer;
    } cases[] = {{"hello\n", ""}, {"sho", ""}, {"", ""}, {"show\n", "shown\n"}};
    for (const auto& c : cases) EXPECT_EQ(exchange(socket, c.request), c.answer) << c.request;

    platform::RuntimeInstanceLock second(folder.path());
    EXPECT_TRUE(second.askRunningInstanceToShow()) << "while another connection still says nothing";
    requests.waitFor(2);
    EXPECT_EQ(requests.count, 2) << "only the two show requests were shown";
    ::close(silent);
}

}  // namespace
}  // namespace vt::test
