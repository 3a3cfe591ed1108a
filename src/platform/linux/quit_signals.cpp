#include "platform/linux/quit_signals.h"

#include <asio/post.hpp>
#include <asio/signal_set.hpp>
#include <asio/strand.hpp>
#include <csignal>

namespace vt::platform {

// Touched only on its strand, once the constructor has armed it.
struct QuitSignals::Watch : std::enable_shared_from_this<Watch> {
    Watch(asio::any_io_executor executor, MainActor& main, std::weak_ptr<std::function<void(int)>> onSignal)
        : main(main), onSignal(std::move(onSignal)), strand(asio::make_strand(std::move(executor))) {}

    void wait() {
        signals.async_wait([self = shared_from_this()](const asio::error_code& error, int number) {
            if (error) return;
            self->main.post([weak = self->onSignal, number] {
                if (auto call = weak.lock(); call && *call) (*call)(number);
            });
            self->wait();
        });
    }

    MainActor& main;
    const std::weak_ptr<std::function<void(int)>> onSignal;
    asio::strand<asio::any_io_executor> strand;
    asio::signal_set signals{strand, SIGTERM, SIGINT, SIGHUP};
};

QuitSignals::QuitSignals(asio::any_io_executor executor, MainActor& main, std::function<void(int)> onSignal)
    : onSignal_(std::make_shared<std::function<void(int)>>(std::move(onSignal))) {
    watch_ = std::make_shared<Watch>(std::move(executor), main, onSignal_);
    // Armed before any other thread can see the set; from here on it is touched on its strand only.
    watch_->wait();
}

QuitSignals::~QuitSignals() {
    // A call already posted to the main actor finds the callback gone.
    onSignal_.reset();
    // Cleared on its strand: the default handling comes back, and the wait under way
    // ends cancelled and lets the watch go.
    auto strand = watch_->strand;
    asio::post(strand, [watch = std::move(watch_)] {
        asio::error_code ignored;
        watch->signals.clear(ignored);
        watch->signals.cancel(ignored);
    });
}

}  // namespace vt::platform
