#pragma once

#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "connection/connection_coordinator_delegate.h"

namespace vt::test {

// Stands in for the connection view model: records every update in order, and
// the thread each came on (the view model is only ever called on the main actor).
class RecordingCoordinatorDelegate final : public ConnectionCoordinatorDelegate {
public:
    void updateTransportState(TransportState state, TransportType type) override {
        std::lock_guard lock(mutex_);
        callingThreads_.push_back(std::this_thread::get_id());
        states_.emplace_back(std::move(state), type);
    }
    void updateNetworkAddress(std::optional<SocketAddress> address) override {
        std::lock_guard lock(mutex_);
        callingThreads_.push_back(std::this_thread::get_id());
        addresses_.push_back(std::move(address));
    }
    void updateNetworkInterfaces(NetworkInterfaceSelectionState state) override {
        std::lock_guard lock(mutex_);
        callingThreads_.push_back(std::this_thread::get_id());
        interfaces_.push_back(std::move(state));
    }
    void updatePresenterFetchState(PresenterFetchState state) override {
        std::lock_guard lock(mutex_);
        callingThreads_.push_back(std::this_thread::get_id());
        fetchStates_.push_back(std::move(state));
    }

    std::vector<std::pair<TransportState, TransportType>> states() const {
        std::lock_guard lock(mutex_);
        return states_;
    }
    std::vector<std::optional<SocketAddress>> addresses() const {
        std::lock_guard lock(mutex_);
        return addresses_;
    }
    std::vector<NetworkInterfaceSelectionState> interfaces() const {
        std::lock_guard lock(mutex_);
        return interfaces_;
    }
    std::vector<PresenterFetchState> fetchStates() const {
        std::lock_guard lock(mutex_);
        return fetchStates_;
    }

    // The thread of every update so far, in order.
    std::vector<std::thread::id> callingThreads() const {
        std::lock_guard lock(mutex_);
        return callingThreads_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::thread::id> callingThreads_;
    std::vector<std::pair<TransportState, TransportType>> states_;
    std::vector<std::optional<SocketAddress>> addresses_;
    std::vector<NetworkInterfaceSelectionState> interfaces_;
    std::vector<PresenterFetchState> fetchStates_;
};

}  // namespace vt::test
