#pragma once

#include <sys/types.h>

#include <string>

#include "support/temp_dir.h"

namespace vt::test {

// A dbus-daemon of the test's own, on a socket in a temporary folder, with a
// generated configuration that lets every peer own any name and talk to any
// other. Never the system bus. Stopped with the object.
class PrivateDbus {
public:
    PrivateDbus();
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
