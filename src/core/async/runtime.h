#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <thread>
#include <vector>

namespace vt {

// The io_context that runs every actor's strand, with a small thread pool.
class Runtime {
public:
    // Two threads serve the actors; blocking work has its own serial queues.
    static constexpr unsigned kDefaultThreads = 2;

    explicit Runtime(unsigned threads = kDefaultThreads);
    ~Runtime();  // stops and joins
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& context() { return context_; }
    asio::any_io_executor executor() { return context_.get_executor(); }
    void stop();

private:
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::vector<std::thread> threads_;
};

}  // namespace vt
