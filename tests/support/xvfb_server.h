#pragma once

#include <string>
#include <sys/types.h>

namespace vt::test {

// A private Xvfb on a display number the server picks itself (-displayfd), so
// tests need no DISPLAY and never meet another test's server. Stopped with the object.
class XvfbServer {
public:
    static bool isInstalled();

    explicit XvfbServer(int width = 1024, int height = 768);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool isRunning() const { return pid_ > 0 && !display_.empty(); }
    // ":<n>"
    const std::string& displayName() const { return display_; }
    const std::string& error() const { return error_; }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string error_;
    int width_;
    int height_;
};

}  // namespace vt::test
