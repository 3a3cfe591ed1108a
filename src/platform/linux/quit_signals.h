#pragma once

#include <asio/any_io_executor.hpp>
#include <functional>
#include <memory>

#include "core/async/main_actor.h"

namespace vt::platform {

// Turns SIGTERM, SIGINT and SIGHUP into a call on the main actor. asio's
// signal set waits for them on `executor` (its handler only writes to a pipe
// that executor's context already watches), so no thread of its own and no
// wake-up while no signal comes. The default handling comes back once the
// executor has run the teardown that the destructor posts; the executor's
// context must outlive this object. One instance per process.
class QuitSignals {
public:
    QuitSignals(asio::any_io_executor executor, MainActor& main, std::function<void(int signalNumber)> onSignal);
    ~QuitSignals();  // nothing is called after it returns
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

private:
    struct Watch;
    std::shared_ptr<Watch> watch_;
    // The only owner of the callback: the calls posted to the main actor hold it weakly.
    std::shared_ptr<std::function<void(int)>> onSignal_;
};

}  // namespace vt::platform
