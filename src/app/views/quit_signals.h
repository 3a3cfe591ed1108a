#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace vt {

// Turns SIGTERM, SIGINT and SIGHUP into a call on the main actor: the handler
// only writes the signal number into a socket pair whose other end the event
// loop watches. One instance per process.
class QuitSignals {
public:
    explicit QuitSignals(std::function<void(int signalNumber)> onSignal);
    ~QuitSignals();
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

private:
    std::function<void(int)> onSignal_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace vt
