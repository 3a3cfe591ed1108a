#include "bench_scene.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <string>

#include "core/setting_keys.h"

namespace vt::bench {

BenchScene::BenchScene(int phoneCount, int images, std::size_t imageBytes, test::ConnectionServices::Options options)
    : services(std::move(options)), images_(images) {
    // Observation stays off: what reaches the phones is what the benchmark sends.
    services.defaults.setBool(setting_keys::kOnboardingCompleted, false);
    services.start();
    for (int i = 0; i < phoneCount; ++i) phones.push_back(services.connectPairedPhone());

    folder_ = services.dir.path() / "SlidesData";
    std::filesystem::create_directories(folder_);
    for (int i = 1; i <= images; ++i)
        test::writeImageFile(folder_ / (std::to_string(i) + ".jpeg"), "slide-" + std::to_string(i), imageBytes);

    for (auto& phone : phones) {
        readers_.emplace_back([this, &phone] {
            while (!closing_) {
                // A long wait: a frame cut off by a time-out would leave the stream out of step.
                if (phone.slides.readFrame(std::chrono::seconds(2)) && outstanding_.fetch_sub(1) == 1)
                    outstanding_.notify_all();
            }
        });
    }
}

BenchScene::~BenchScene() {
    stopStreaming();
    closing_ = true;
    for (auto& t : readers_) t.join();
}

void BenchScene::streamOnce() {
    // Every phone is sent every image; nothing else arrives on the slide sockets once they are connected.
    outstanding_ += static_cast<std::int64_t>(images_) * static_cast<std::int64_t>(phones.size());
    services.run(services.coordinator->sendSlideImages(folder_));
    for (auto left = outstanding_.load(); left > 0; left = outstanding_.load()) outstanding_.wait(left);
}

void BenchScene::startStreaming() {
    streaming_ = true;
    streamer_ = std::thread([this] {
        while (streaming_) streamOnce();
    });
}

void BenchScene::stopStreaming() {
    if (!streaming_.exchange(false)) return;
    streamer_.join();
}

}  // namespace vt::bench
