#include "app/views/dbus_file_revealer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusConnection>
#include <cstdio>
#include <string>

#include "qt_app.h"
#include "recording_launcher.h"
#include "support/wait.h"

namespace vt {
namespace {

TEST(DBusFileRevealer, WithoutABusTheFolderOpens) {
    test::qtApp();
    auto launcher = std::make_shared<test::RecordingLauncher>();
    DBusFileRevealer revealer(launcher, "vt-no-such-connection");
    revealer.reveal("/run/user/1000/vantorelle desktop/Support/b.zip");
    EXPECT_EQ(launcher->urls, std::vector<std::string>{"file:///run/user/1000/vantorelle%20desktop/Support"});
}

// A private session bus on which no file manager runs: the call fails and the
// folder opens instead, without blocking the caller.
TEST(DBusFileRevealer, WithoutAFileManagerOnTheBusTheFolderOpens) {
    test::qtApp();
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t daemon = ::fork();
    if (daemon == 0) {
        ::dup2(out[1], 1);
        ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    std::string address;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address += c;
    ::close(out[0]);
    if (address.empty()) {
        ::kill(daemon, SIGTERM);
        ::waitpid(daemon, nullptr, 0);
        GTEST_SKIP() << "dbus-daemon is not available";
    }
    {
        auto bus = QDBusConnection::connectToBus(QString::fromStdString(address), "vt-private-session");
        ASSERT_TRUE(bus.isConnected());
        auto launcher = std::make_shared<test::RecordingLauncher>();
        DBusFileRevealer revealer(launcher, "vt-private-session");
        revealer.reveal("/tmp/Support/b.zip");
        EXPECT_TRUE(launcher->urls.empty()) << "the answer comes later";
        EXPECT_TRUE(test::waitUntil([&] {
            test::processEvents();
            return !launcher->urls.empty();
        }));
        EXPECT_EQ(launcher->urls, std::vector<std::string>{"file:///tmp/Support"});
    }
    QDBusConnection::disconnectFromBus("vt-private-session");
    ::kill(daemon, SIGTERM);
    ::waitpid(daemon, nullptr, 0);
}

}  // namespace
}  // namespace vt
