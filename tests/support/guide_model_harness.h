#pragma once

#include <QApplication>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <memory>

#include "app/views/qt_main_actor.h"
#include "core/user_defaults.h"
#include "guide/model/guide_view_model.h"
#include "support/fake_permissions.h"
#include "support/manual_guide_clock.h"
#include "support/temp_dir.h"

namespace vt::test {

// The guide's two setup steps as a test scripts them: each call succeeds,
// fails, or waits until it is cancelled.
class ScriptedSetupService final : public PresenterSetupServicing {
public:
    enum class Outcome { succeed, fail, hang };
    Outcome automation = Outcome::succeed;
    Outcome preflight = Outcome::succeed;
    int automationCalls = 0;
    int preflightCalls = 0;

    asio::awaitable<void> requestAutomationAccess(PresenterAppType) override {
        ++automationCalls;
        co_await finish(automation, PresenterSetupError::automationPermissionMissing());
    }
    asio::awaitable<void> preparePowerPointSlideImages() override {
        ++preflightCalls;
        co_await finish(preflight, PresenterSetupError::invalidPreflightPDF());
    }

private:
    static asio::awaitable<void> finish(Outcome outcome, PresenterSetupError error) {
        if (outcome == Outcome::fail) throw error;
        if (outcome == Outcome::hang) {
            asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::hours(24));
            co_await forever.async_wait(asio::use_awaitable);
        }
    }
};

// Records the settings links and the programmatic close.
struct HarnessGuideWindow final : GuideWindowClosing, GuideSettingsOpening {
    int closes = 0;
    int accessibilityOpens = 0;
    int bluetoothOpens = 0;
    void closeGuideWindow() override { ++closes; }
    bool openAccessibilitySettings() override { return ++accessibilityOpens, true; }
    bool openBluetoothSettings() override { return ++bluetoothOpens, true; }
};

// A guide view model on fakes: permissions as the test sets them, scripted
// setup steps on an io_context the test pumps, settings in a private file,
// the manual guide clock. Needs the test's QApplication (step outcomes come
// back through the Qt event loop).
struct GuideModelHarness {
    TempDir dir;
    UserDefaults defaults{dir / "settings.json"};
    asio::io_context io;
    QtMainActor main;
    std::shared_ptr<ManualGuideClock> clock = std::make_shared<ManualGuideClock>();
    // The model's clock when set (a real one for tests on a real display); else `clock`.
    std::shared_ptr<GuideClock> modelClock;
    std::shared_ptr<FakePermissionProvider> permissions = std::make_shared<FakePermissionProvider>();
    std::shared_ptr<ScriptedSetupService> setup = std::make_shared<ScriptedSetupService>();
    std::shared_ptr<HarnessGuideWindow> window = std::make_shared<HarnessGuideWindow>();
    int menuShows = 0;
    std::shared_ptr<GuideViewModel> model;

    // Both permissions missing unless the test says otherwise before make().
    GuideModelHarness() {
        permissions->accessibilityTrusted = false;
        permissions->bluetooth = BluetoothAuthorization::notDetermined;
    }

    std::shared_ptr<GuideViewModel> make() {
        GuideViewModel::Dependencies deps;
        deps.permissions = permissions;
        deps.setupService = setup;
        deps.windowCloser = window;
        deps.settingsOpener = window;
        deps.showMenuBar = [this] { ++menuShows; };
        deps.defaults = &defaults;
        deps.main = &main;
        deps.executor = io.get_executor();
        deps.clock = modelClock ? modelClock : std::static_pointer_cast<GuideClock>(clock);
        model = GuideViewModel::create(std::move(deps));
        return model;
    }

    void grant(bool accessibility, bool bluetooth) {
        permissions->accessibilityTrusted = accessibility;
        permissions->bluetooth =
            bluetooth ? BluetoothAuthorization::allowedAlways : BluetoothAuthorization::notDetermined;
    }

    // Runs the steps' work and the Qt events they post until both are quiet.
    void pump() {
        for (int i = 0; i < 5; ++i) {
            io.poll();
            io.restart();
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QApplication::processEvents();
        }
    }
};

}  // namespace vt::test
