#pragma once

#include "support/xvfb_server.h"

namespace vt::test {

// One private Xvfb (1024x768) for the whole test program: started when a test
// first asks for it and stopped after the program's last test, so a program of
// many X tests pays for one server start. Tests that use it leave the server as
// they found it. Null when Xvfb is not installed; check isRunning() for a start
// that failed.
XvfbServer* sharedXvfb();

}  // namespace vt::test
