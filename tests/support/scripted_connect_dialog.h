#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "connection/connect_request_dialog.h"
#include "support/manual_steady_clock.h"

namespace vt::test {

// The connect-request dialog for tests. Each dialog takes the next scripted
// reply: "yes" or "no" at once, a time-out ("no" once the clock has moved on by
// the dialog's nine seconds), or none, which leaves it open for answerOpen().
class ScriptedConnectDialog final : public ConnectRequestDialog {
public:
    enum class Reply { yes, no, timeout, open };

    explicit ScriptedConnectDialog(ManualSteadyClock& clock);

    // Replies for the coming dialogs, in order; once used up, dialogs stay open.
    void script(std::vector<Reply> replies);
    void show(const std::string& name, ConnectDialogAnswer answer) override;

    // Answers the oldest dialog still open; false when none is.
    bool answerOpen(bool allowed);
    std::vector<std::string> shownNames() const;
    std::size_t shownCount() const;
    std::size_t openCount() const;
    bool waitForShownCount(std::size_t count) const;

private:
    struct Open {
        ConnectDialogAnswer answer;
        std::optional<ManualSteadyClock::TimePoint> deadline;
    };
    void expire();

    ManualSteadyClock& clock_;
    mutable std::mutex mutex_;
    std::deque<Reply> script_;
    std::vector<std::string> shown_;
    std::deque<Open> open_;
};

}  // namespace vt::test
