#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <string>
#include <utility>

#include "connection/connection_coordinator_delegate.h"

namespace vt {

// What the connection view model asks of the connection services: the
// coordinator's lifecycle and the user's interface choice. Every operation
// hops onto the coordinator and is awaited by the caller.
class ConnectionCoordinating {
public:
    virtual ~ConnectionCoordinating() = default;
    virtual asio::awaitable<void> setViewModelDelegate(std::weak_ptr<ConnectionCoordinatorDelegate> delegate) = 0;
    virtual asio::awaitable<void> start() = 0;
    virtual asio::awaitable<void> startPresentationObservationIfReady() = 0;
    virtual asio::awaitable<void> stop() = 0;
    virtual asio::awaitable<void> selectNetworkInterface(std::string interfaceName) = 0;
};

// Presents a coordinator type with these operations as ConnectionCoordinating.
template <class Coordinator>
class CoordinatorAdapter final : public ConnectionCoordinating {
public:
    explicit CoordinatorAdapter(std::shared_ptr<Coordinator> coordinator) : coordinator_(std::move(coordinator)) {}

    asio::awaitable<void> setViewModelDelegate(std::weak_ptr<ConnectionCoordinatorDelegate> delegate) override {
        co_await coordinator_->setViewModelDelegate(std::move(delegate));
    }
    asio::awaitable<void> start() override { co_await coordinator_->start(); }
    asio::awaitable<void> startPresentationObservationIfReady() override {
        co_await coordinator_->startPresentationObservationIfReady();
    }
    asio::awaitable<void> stop() override { co_await coordinator_->stop(); }
    asio::awaitable<void> selectNetworkInterface(std::string interfaceName) override {
        co_await coordinator_->selectNetworkInterface(std::move(interfaceName));
    }

    const std::shared_ptr<Coordinator>& coordinator() const { return coordinator_; }

private:
    std::shared_ptr<Coordinator> coordinator_;
};

}  // namespace vt
