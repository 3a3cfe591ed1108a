#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vt::test {

// A dbus-daemon of the test's own, on a socket in a temporary folder, with a
// generated configuration that lets every peer own any name and talk to any
// other. Never the system bus. Stopped with the object.
class PrivateDbus {
public:
    struct Options {
        // Starts the session services installed on the machine when they are asked for
        // (a desktop's portals need their helpers), with `environment`.
        bool activateSessionServices = false;
        // The daemon's environment, which activated services inherit; empty: the test's own.
        std::vector<std::string> environment;
    };

    PrivateDbus() : PrivateDbus(Options{}) {}
    explicit PrivateDbus(const Options& options);
    ~PrivateDbus();
    PrivateDbus(const PrivateDbus&) = delete;
    PrivateDbus& operator=(const PrivateDbus&) = delete;

    const std::string& address() const { return address_; }

private:
    TempDir dir_;
    pid_t pid_ = -1;
    std::string address_;
};

}  // namespace vt::test
