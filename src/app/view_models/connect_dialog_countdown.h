#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "connection/connect_request_dialog.h"

namespace vt {

// The state of one connect-request dialog: the countdown its "no" button shows
// and the answer, delivered exactly once, by whichever comes first: the user's
// choice, the last tick, or the dialog going away. The dialog's timer calls
// tick() once a second; tests call it by hand.
class ConnectDialogCountdown {
public:
    static constexpr std::chrono::seconds kTickInterval{1};
    static constexpr int kTicks = static_cast<int>(ConnectRequestDialog::kTimeout / kTickInterval);

    explicit ConnectDialogCountdown(ConnectDialogAnswer answer) : answer_(std::move(answer)) {}

    // Seconds left before the dialog answers "no" by itself.
    int remaining() const { return remaining_; }
    bool isFinished() const { return finished_; }

    // `no` with the seconds left: "No (9)".
    static std::string noButtonTitle(std::string_view no, int remaining) {
        return std::string(no) + " (" + std::to_string(remaining) + ")";
    }

    enum class Tick {
        counting,  // the "no" button shows the new count
        expired,   // the count reached zero: answered "no", the dialog closes
        ignored,   // the dialog had already finished
    };
    Tick tick() {
        if (finished_) return Tick::ignored;
        --remaining_;
        if (remaining_ > 0) return Tick::counting;
        finish(false);
        return Tick::expired;
    }

    // The user's choice; false when the dialog had already answered.
    bool choose(bool allowed) {
        if (finished_) return false;
        finish(allowed);
        return true;
    }

private:
    void finish(bool allowed) {
        finished_ = true;
        answer_(allowed);
    }

    ConnectDialogAnswer answer_;
    int remaining_ = kTicks;
    bool finished_ = false;
};

}  // namespace vt
