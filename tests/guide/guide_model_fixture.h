#pragma once

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <vector>

#include "app/view_models/app_entry.h"
#include "core/async/runtime.h"
#include "core/setting_keys.h"
#include "guide/model/guide_view_model.h"
#include "presentation/guide_state.h"
#include "support/fake_permissions.h"
#include "support/guide_fakes.h"
#include "support/log_capture.h"
#include "support/manual_guide_clock.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace vt {

inline void PrintTo(GuidePage page, std::ostream* os) { *os << caseName(page); }
inline void PrintTo(GuideSetupStatus status, std::ostream* os) { *os << caseName(status); }
inline void PrintTo(GuideField field, std::ostream* os) { *os << caseName(field); }

namespace test {

// One guide model with every collaborator faked: the main thread is an
// io_context the test runs, the setup steps run on a one-thread runtime, the
// poll on a manual clock. Records the fields the model announces, the presenter
// choices it hands on and the menus it opens.
class GuideModelTest : public ::testing::Test {
protected:
    GuideModelTest() {
        registerApplicationDefaults(defaults);
        setGuideShowing(false);
    }
    ~GuideModelTest() override {
        // The model cancels its step through the runtime, so it goes first.
        model.reset();
        runtime.stop();
    }

    GuideViewModel::Dependencies dependencies() {
        GuideViewModel::Dependencies deps;
        deps.permissions = permissions;
        deps.setupService = service;
        deps.windowActivator = window;
        deps.windowCloser = window;
        deps.showMenuBar = [this] { ++menuShows; };
        deps.settingsOpener = settings;
        deps.choosePresenter = [this](PresenterAppType app) {
            chosen.push_back(app);
            defaults.setInteger(setting_keys::kSelectedProfile, static_cast<int>(app));
        };
        deps.defaults = &defaults;
        deps.main = &main;
        deps.executor = runtime.executor();
        deps.clock = clock;
        return deps;
    }

    GuideViewModel& make() { return make(dependencies()); }
    GuideViewModel& make(GuideViewModel::Dependencies deps) {
        model = GuideViewModel::create(std::move(deps));
        model->changed.connect([this](GuideField field) { fields.push_back(field); });
        return *model;
    }

    void setPermissions(bool accessibility, bool bluetooth) {
        permissions->accessibilityTrusted = accessibility;
        permissions->bluetooth = bluetooth ? BluetoothAuthorization::allowedAlways : BluetoothAuthorization::denied;
    }

    // Runs what is queued on the main thread.
    void runMain() {
        mainContext.restart();
        mainContext.poll();
    }
    // Waits until `total` items have been posted to the main thread, then runs them.
    void runMainAfterPosts(std::size_t total) {
        ASSERT_TRUE(waitUntil([&] { return main.posts.load() >= total; })) << "posts: " << main.posts.load();
        runMain();
    }

    // Brings the model to the automation page for `app` (PowerPoint or Keynote).
    void toAutomationPage(PresenterAppType app) {
        model->selectPresenterApp(app);
        model->continueFromPresenterSelection();
        ASSERT_EQ(model->currentPage(), GuidePage::automation);
    }

    std::string settingsBytes() const {
        std::ifstream in(defaults.file(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    TempDir dir;
    UserDefaults defaults{dir / "settings.json"};
    asio::io_context mainContext;
    CountingMainActor main{mainContext};
    std::shared_ptr<FakePermissionProvider> permissions = std::make_shared<FakePermissionProvider>();
    std::shared_ptr<FakeGuideSetupService> service = std::make_shared<FakeGuideSetupService>();
    std::shared_ptr<RecordingGuideWindow> window = std::make_shared<RecordingGuideWindow>();
    std::shared_ptr<RecordingGuideSettings> settings = std::make_shared<RecordingGuideSettings>();
    std::shared_ptr<ManualGuideClock> clock = std::make_shared<ManualGuideClock>();
    int menuShows = 0;
    std::vector<PresenterAppType> chosen;
    std::vector<GuideField> fields;
    LogCapture logs;
    // Last but the model: destroyed first, so no step runs against the fakes after them.
    Runtime runtime{1};
    std::shared_ptr<GuideViewModel> model;
};

}  // namespace test
}  // namespace vt
