#pragma once

#include <asio/io_context.hpp>
#include <atomic>
#include <cstddef>
#include <functional>

#include "core/async/main_actor.h"

namespace vt::test {

// A main actor on an io_context that counts what is posted to it, so a test can
// wait for work sent from another thread before it runs the context.
class CountingMainActor final : public MainActor {
public:
    explicit CountingMainActor(asio::io_context& context) : inner_(context) {}
    void post(std::function<void()> work) override {
        inner_.post(std::move(work));
        ++posts;
    }
    bool isMainThread() const override { return inner_.isMainThread(); }
    std::atomic<std::size_t> posts{0};

private:
    IoContextMainActor inner_;
};

}  // namespace vt::test
