#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

namespace vt::test {

// Generous: tests run on a loaded 2-core machine; a pass returns as soon as it can.
inline constexpr std::chrono::seconds kWaitTimeout{20};

// Polls `condition` until it holds or `timeout` passes; true when it held.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kWaitTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Runs an awaitable on `executor` and blocks the test thread for its result.
template <class T>
T runAwaitable(const asio::any_io_executor& executor, asio::awaitable<T> awaitable,
               std::chrono::milliseconds timeout = kWaitTimeout) {
    auto future = asio::co_spawn(executor, std::move(awaitable), asio::use_future);
    if (future.wait_for(timeout) != std::future_status::ready)
        throw std::runtime_error("awaitable did not finish in time");
    return future.get();
}

}  // namespace vt::test
