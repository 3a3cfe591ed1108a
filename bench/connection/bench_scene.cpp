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
        received_.push_back(std::make_unique<std::atomic<std::size_t>>(0));
        readers_.emplace_back([this, &phone, counter = received_.back().get()] {
            while (!closing_) {
                // A long wait: a frame cut off by a time-out would leave the stream out of step.
                if (phone.slides.readFrame(std::chrono::seconds(2))) ++*counter;
            }
        });
    }
}

BenchScene::~BenchScene() {
    stopStreaming();
    closing_ = true;
    for (auto& t : readers_) t.join();
}

std::size_t BenchScene::receivedByEveryPhone() const {
    std::size_t least = SIZE_MAX;
    for (const auto& r : received_) least = std::min(least, r->load());
    return least;
}

void BenchScene::streamOnce() {
    const auto target = receivedByEveryPhone() + static_cast<std::size_t>(images_);
    services.run(services.coordinator->sendSlideImages(folder_));
    while (receivedByEveryPhone() < target) std::this_thread::sleep_for(std::chrono::microseconds(200));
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
