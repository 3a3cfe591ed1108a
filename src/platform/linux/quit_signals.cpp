#include "platform/linux/quit_signals.h"

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <csignal>
#include <thread>

namespace vt::platform {

struct QuitSignals::Watch {
    Watch(MainActor& main, std::function<void(int)> onSignal)
        : main(main), onSignal(std::make_shared<std::function<void(int)>>(std::move(onSignal))) {}

    void wait() {
        signals.async_wait([this](const asio::error_code& error, int number) {
            if (error) return;
            main.post([weak = std::weak_ptr(onSignal), number] {
                if (auto call = weak.lock(); call && *call) (*call)(number);
            });
            wait();
        });
    }

    MainActor& main;
    // Shared with the calls posted to the main actor, which run only while it lives.
    std::shared_ptr<std::function<void(int)>> onSignal;
    asio::io_context context;
    asio::signal_set signals{context, SIGTERM, SIGINT, SIGHUP};
    std::thread thread;
};

QuitSignals::QuitSignals(MainActor& main, std::function<void(int)> onSignal)
    : watch_(std::make_unique<Watch>(main, std::move(onSignal))) {
    watch_->wait();
    watch_->thread = std::thread([watch = watch_.get()] { watch->context.run(); });
}

QuitSignals::~QuitSignals() {
    // The thread ends before the signal set goes, so nothing runs on it meanwhile;
    // the set's destruction restores the default handling.
    watch_->context.stop();
    watch_->thread.join();
    watch_->onSignal.reset();
}

}  // namespace vt::platform
