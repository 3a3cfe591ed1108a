#pragma once

#include <gtest/gtest.h>

#include "connection/connection_services.h"
#include "support/log_capture.h"

namespace vt::test {

// Captures the log from before the services are made.
struct LogCaptureFirst {
    LogCapture logs;
};

// The connection services with their log lines captured.
class CoordinatorFixture : public LogCaptureFirst, public ConnectionServices {
public:
    // The number of slide images the connection manager has handed on so far.
    std::size_t slideImageSendCount() const {
        std::size_t n = 0;
        for (const auto& entry :
             logs.withPrefix(AppLogLevel::debug, LogChannel::transport(), "ConnectionManager: Sending "))
            if (entry.text.find("type={ MessageType: 7 }") != std::string::npos) ++n;
        return n;
    }
};

}  // namespace vt::test
