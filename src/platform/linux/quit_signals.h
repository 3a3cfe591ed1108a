#pragma once

#include <functional>
#include <memory>

#include "core/async/main_actor.h"

namespace vt::platform {

// Turns SIGTERM, SIGINT and SIGHUP into a call on the main actor. asio's
// signal set catches them on a thread of its own (its handler only writes to a
// pipe); the default handling comes back when this object goes. One instance
// per process.
class QuitSignals {
public:
    QuitSignals(MainActor& main, std::function<void(int signalNumber)> onSignal);
    ~QuitSignals();  // nothing is called after it returns
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

private:
    struct Watch;
    std::unique_ptr<Watch> watch_;
};

}  // namespace vt::platform
