#include "core/async/runtime.h"

namespace vt {

Runtime::Runtime(unsigned threads) : guard_(asio::make_work_guard(context_)) {
    if (threads == 0) threads = 1;
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { context_.run(); });
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
    guard_.reset();
    context_.stop();
    for (auto& t : threads_) {
        if (t.joinable()) {
            if (t.get_id() == std::this_thread::get_id()) {
                t.detach();
            } else {
                t.join();
            }
        }
    }
    threads_.clear();
}

}  // namespace vt
