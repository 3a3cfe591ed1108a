#pragma once

#include <asio/error.hpp>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/async/main_actor.h"
#include "core/async/one_shot.h"
#include "guide/model/guide_services.h"
#include "presentation/presenter_setup_service.h"
#include "support/counting_main_actor.h"

namespace vt::test {

// The setup service as a test drives it: every call is recorded and ends with
// `outcome` (none: success), or, while `hold` is set, waits until the test
// releases it. A held call ignores cancellation, like a script already sent.
// Safe to drive from the test thread while calls run on the runtime.
class FakeGuideSetupService final : public PresenterSetupServicing {
public:
    enum class Kind { automation, preflight };
    struct Call {
        Kind kind;
        PresenterAppType app;
    };

    static std::exception_ptr cancellation() {
        return std::make_exception_ptr(std::system_error(asio::error::make_error_code(asio::error::operation_aborted)));
    }

    void succeedNext() { setOutcome(nullptr); }
    void failNext(std::exception_ptr error) { setOutcome(std::move(error)); }
    void setHold(bool hold) {
        std::lock_guard lock(mutex_);
        hold_ = hold;
    }
    // Ends the held call `index` (in call order) with `outcome`.
    void release(std::size_t index, std::exception_ptr outcome = nullptr) {
        std::lock_guard lock(mutex_);
        held_.at(index).complete(std::move(outcome));
    }

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::size_t heldCount() const {
        std::lock_guard lock(mutex_);
        return held_.size();
    }
    // Calls that have returned or thrown.
    std::size_t finished() const { return finished_.load(); }

    asio::awaitable<void> requestAutomationAccess(PresenterAppType app) override {
        return run({Kind::automation, app});
    }
    asio::awaitable<void> preparePowerPointSlideImages() override {
        return run({Kind::preflight, PresenterAppType::powerPoint});
    }

private:
    void setOutcome(std::exception_ptr outcome) {
        std::lock_guard lock(mutex_);
        outcome_ = std::move(outcome);
    }

    asio::awaitable<void> run(Call call) {
        std::exception_ptr outcome;
        std::optional<OneShot<std::exception_ptr>> gate;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(call);
            outcome = outcome_;
            if (hold_) {
                gate.emplace();
                held_.push_back(gate->completer());
            }
        }
        if (gate) {
            auto released = co_await gate->wait();
            outcome = released.value_or(nullptr);
        }
        ++finished_;
        if (outcome) std::rethrow_exception(outcome);
    }

    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::exception_ptr outcome_;
    bool hold_ = false;
    std::vector<OneShot<std::exception_ptr>::Completer> held_;
    std::atomic<std::size_t> finished_{0};
};

// The guide window's host as the model sees it: raises and closes counted.
class RecordingGuideWindow final : public GuideWindowActivating, public GuideWindowClosing {
public:
    void activateGuideWindow() override { ++activations; }
    void closeGuideWindow() override { ++closes; }
    int activations = 0;
    int closes = 0;
};

// The settings links: counted, and answering whether they could open.
class RecordingGuideSettings final : public GuideSettingsOpening {
public:
    bool openAccessibilitySettings() override {
        ++accessibility;
        return canOpen;
    }
    bool openBluetoothSettings() override {
        ++bluetooth;
        return canOpen;
    }
    bool canOpen = true;
    int accessibility = 0;
    int bluetooth = 0;
};

}  // namespace vt::test
