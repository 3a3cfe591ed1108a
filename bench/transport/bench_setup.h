#pragma once

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

#include "support/phone_client.h"

namespace vt::bench {

// Keeps a benchmark's log lines away from the user's folders and the terminal.
void quietLogging();

// Drains each socket on a thread of its own until it has seen `frames` frames.
class FrameReaders {
public:
    FrameReaders(std::vector<test::PhoneClient>& sockets, int frames);
    // Waits for every reader; false when one of them failed to read.
    bool join();

private:
    std::vector<std::thread> threads_;
    std::atomic<bool> failed_{false};
};

// The baseline of a slide-image fan-out: seconds to write `images` slide-image
// frames of `imageBytes` each to `sockets` loopback sockets with plain asio
// writes, one target after another, each awaited (the transport's order of
// work), read by the same phone reader.
double rawFanoutSeconds(int sockets, int images, std::size_t imageBytes);

}  // namespace vt::bench
