#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "connection/connection_services.h"

namespace vt::bench {

// Phones connected to the running connection services, each with its slide
// socket drained by a thread of its own, and an export folder of slide images
// that can be streamed to all of them.
class BenchScene {
public:
    BenchScene(int phones, int images, std::size_t imageBytes,
               test::ConnectionServices::Options options = test::ConnectionServices::Options{});
    ~BenchScene();

    // Sends the export folder's images once; returns when every phone has them all.
    void streamOnce();
    // Streams the folder again and again on a thread of its own until stopStreaming().
    void startStreaming();
    void stopStreaming();

    test::ConnectionServices services;
    std::vector<test::ConnectionServices::Phone> phones;

private:
    const int images_;
    std::filesystem::path folder_;
    // Frames asked for by streamOnce() and not yet read by a phone. The reader
    // that reads the last one wakes the caller: one wake-up per stream, and the
    // time taken ends when the last frame is read, not at the next poll.
    std::atomic<std::int64_t> outstanding_{0};
    std::vector<std::thread> readers_;
    std::thread streamer_;
    std::atomic<bool> streaming_{false};
    std::atomic<bool> closing_{false};
};

}  // namespace vt::bench
