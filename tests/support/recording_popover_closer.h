#pragma once

#include <atomic>

#include "connection/qr_code_popover_closer.h"

namespace vt::test {

// Stands in for the menu bar's pairing popover: counts the requests to close it.
class RecordingPopoverCloser final : public QRCodePopoverCloser {
public:
    void closeQRCodePopover() override { ++closeCount; }
    std::atomic<int> closeCount{0};
};

}  // namespace vt::test
