// The real application, started as its own process on a private X server, with
// a system tray host and without one.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "app_process_store.h"
#include "core/uuid.h"
#include "support/phone_client.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/xvfb_server.h"

extern char** environ;

namespace vt::test {
namespace {

constexpr const char* kDataListenerPrefix = "SocketTransport: Listener for category { ConnectionCategory: Data } is ready at ";

bool isInPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty() && ::access((std::filesystem::path(dir) / program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// A child process with its own environment; killed and reaped with the object.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::vector<std::string>& environment) {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }
    // The exit status once the process has ended within the time, else none.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout = kWaitTimeout) {
        std::optional<int> result;
        waitUntil(
            [&] {
                int status = 0;
                if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
                result = status;
                pid_ = -1;
                return true;
            },
            timeout);
        return result;
    }

private:
    pid_t pid_ = -1;
};

struct XWindow {
    Window id = 0;
    bool viewable = false;
    bool topLevel = false;
    std::string name;
    std::string resName;
    std::string resClass;
};

class XConnection {
public:
    explicit XConnection(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
    ~XConnection() {
        if (display_) XCloseDisplay(display_);
    }
    bool isOpen() const { return display_ != nullptr; }

    bool hasSystemTray() {
        const Atom selection = XInternAtom(display_, "_NET_SYSTEM_TRAY_S0", False);
        return XGetSelectionOwner(display_, selection) != None;
    }

    std::vector<XWindow> windows() {
        std::vector<XWindow> out;
        const Window root = DefaultRootWindow(display_);
        collect(root, root, out);
        return out;
    }

private:
    void collect(Window window, Window root, std::vector<XWindow>& out) {
        Window rootReturn = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, window, &rootReturn, &parent, &children, &count)) return;
        for (unsigned i = 0; i < count; ++i) {
            XWindow w;
            w.id = children[i];
            w.topLevel = window == root;
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display_, w.id, &attributes)) w.viewable = attributes.map_state == IsViewable;
            char* name = nullptr;
            if (XFetchName(display_, w.id, &name) && name) {
                w.name = name;
                XFree(name);
            }
            XClassHint hint{};
            if (XGetClassHint(display_, w.id, &hint)) {
                if (hint.res_name) w.resName = hint.res_name;
                if (hint.res_class) w.resClass = hint.res_class;
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
            out.push_back(w);
            collect(w.id, root, out);
        }
        if (children) XFree(children);
    }
    Display* display_;
};

class AppProcessTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!XvfbServer::isInstalled()) GTEST_SKIP() << "Xvfb is not installed";
        if (GetParam() && !isInPath("trayer")) GTEST_SKIP() << "trayer is not installed";
        ASSERT_TRUE(xvfb.isRunning()) << xvfb.error();
        std::filesystem::create_directories(home / "runtime");
        std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
        environment = {"DISPLAY=" + xvfb.displayName(),
                       "XDG_CONFIG_HOME=" + (home / "config").string(),
                       "XDG_DATA_HOME=" + (home / "data").string(),
                       "XDG_CACHE_HOME=" + (home / "cache").string(),
                       "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
                       "HOME=" + home.path().string(),
                       "QT_QPA_PLATFORM=xcb",
                       std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};
    }

    std::filesystem::path dataFolder() const { return home / "data" / "vantorelle-desktop"; }

    // Every message of the application's log files, in order.
    std::vector<std::string> logMessages() const {
        std::vector<std::string> messages;
        std::vector<std::filesystem::path> files;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(dataFolder() / "Logs", ec))
            if (entry.path().extension() == ".jsonl") files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            std::ifstream in(file);
            std::string line;
            while (std::getline(in, line)) {
                const auto record = nlohmann::json::parse(line, nullptr, false);
                if (!record.is_discarded() && record.contains("message"))
                    messages.push_back(record["message"].get<std::string>());
            }
        }
        return messages;
    }
    std::optional<std::string> waitForMessage(const std::string& prefix) const {
        std::optional<std::string> found;
        waitUntil([&] {
            for (const auto& m : logMessages()) {
                if (m.rfind(prefix, 0) == 0) {
                    found = m;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    XvfbServer xvfb;
    TempDir home;
    std::vector<std::string> environment;
};

TEST_P(AppProcessTest, ShowsItselfAcceptsAPhoneAndStopsCleanlyOnSigterm) {
    const bool withTray = GetParam();
    XConnection x(xvfb.displayName());
    ASSERT_TRUE(x.isOpen());
    std::optional<Child> trayHost;
    if (withTray) {
        trayHost.emplace(std::vector<std::string>{"trayer", "--edge", "top", "--align", "right", "--widthtype",
                                                  "request", "--height", "24"},
                         environment);
        ASSERT_TRUE(waitUntil([&] { return x.hasSystemTray(); })) << "the tray host did not take the tray selection";
    }
    const auto phoneId = Uuid::random();
    pairDeviceInStore(dataFolder(), phoneId);

    Child app({VT_APP_EXECUTABLE}, environment);
    ASSERT_GT(app.pid(), 0);

    // The data listener's address is in its ready line: what the pairing code carries.
    const auto ready = waitForMessage(kDataListenerPrefix);
    ASSERT_TRUE(ready) << "no data listener";
    const auto port = static_cast<std::uint16_t>(std::stoi(ready->substr(ready->rfind(':') + 1)));

    if (withTray) {
        ASSERT_TRUE(waitForMessage("TrayController: Showing the tray icon"));
        EXPECT_TRUE(waitUntil([&] {
            for (const auto& w : x.windows())
                if (w.resName == "vantorelle-desktop" && w.viewable && !w.topLevel) return true;
            return false;
        })) << "no tray icon embedded in the tray host";
    } else {
        ASSERT_TRUE(waitForMessage("TrayController: No system tray available; showing the fallback window"));
        EXPECT_TRUE(waitUntil([&] {
            for (const auto& w : x.windows())
                if (w.name == "Vantorelle Desktop" && w.viewable && w.topLevel) return true;
            return false;
        })) << "no fallback window on screen";
    }

    PhoneClient phone(port);
    const auto token = phone.requestConnect(phoneId);
    ASSERT_TRUE(token) << "the paired phone was not let in";
    EXPECT_EQ(token->size(), 16u);

    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    const auto status = app.waitForExit();
    ASSERT_TRUE(status) << "the application did not end after SIGTERM; its log ends with " << [&] {
        const auto all = logMessages();
        std::string tail;
        for (auto i = all.size() > 8 ? all.size() - 8 : 0; i < all.size(); ++i) tail += "\n  " + all[i];
        return tail;
    }();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
    const auto messages = logMessages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "App terminating");
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Main: Received SIGTERM; quitting"), messages.end());
    EXPECT_NE(std::find(messages.begin(), messages.end(), "ConnectionCoordinator: Stopping connection services"),
              messages.end())
        << "the services were stopped before the end";
}

INSTANTIATE_TEST_SUITE_P(Desktop, AppProcessTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? std::string("WithTrayHost") : std::string("WithoutTray"); });

}  // namespace
}  // namespace vt::test
