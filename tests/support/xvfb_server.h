#pragma once

#include <string>
#include <vector>
#include <sys/types.h>

namespace vt::test {

// A private Xvfb on a display number the server picks itself (-displayfd), so
// tests need no DISPLAY and never meet another test's server. Stopped with the object.
// RandR can resize the root up to the size given here, not beyond.
class XvfbServer {
public:
    static bool isInstalled();

    explicit XvfbServer(int width = 1024, int height = 768);
    // On display `display`, away from the numbers the servers above pick (the lowest free ones);
    // not running when that number is taken.
    XvfbServer(int width, int height, int display);
    // With further server options, e.g. {"-extension", "XTEST"} for a server without XTest.
    XvfbServer(int width, int height, std::vector<std::string> extraArguments);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool isRunning() const { return pid_ > 0 && !display_.empty(); }
    // Ends the server (SIGTERM) and waits for it, as a crashed or closed X session would.
    void stop();
    // Starts a server again on the same display number; false (and error()) when that
    // number has been taken meanwhile or the server does not come up.
    bool restart();
    // ":<n>"
    const std::string& displayName() const { return display_; }
    const std::string& error() const { return error_; }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    // An empty display lets the server pick its number.
    void start(const std::string& display);

    std::vector<std::string> extraArguments_;
    pid_t pid_ = -1;
    std::string display_;
    std::string error_;
    int width_;
    int height_;
};

}  // namespace vt::test
