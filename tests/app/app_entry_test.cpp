#include "app/view_models/app_entry.h"

#include <gtest/gtest.h>

#include "app/view_models/main_view_model.h"
#include "app/view_models/window_type.h"
#include "core/setting_keys.h"
#include "support/fake_permissions.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace vt::test {
namespace {

TEST(ApplicationDefaultsTest, FirstStartReadsTheRegisteredValuesAndStoredValuesWin) {
    TempDir dir;
    UserDefaults defaults(dir / "settings.json");
    registerApplicationDefaults(defaults);
    EXPECT_TRUE(defaults.boolForKey("AllowRequests"));
    EXPECT_EQ(defaults.integerForKey("SelectedProfile"), 0);
    EXPECT_FALSE(defaults.boolForKey("OnboardingCompletedV2"));
    EXPECT_FALSE(defaults.boolForKey("PowerPointSlideImagesPrepared"));

    defaults.setBool("AllowRequests", false);
    defaults.setInteger("SelectedProfile", 2);
    UserDefaults restarted(dir / "settings.json");
    registerApplicationDefaults(restarted);
    EXPECT_FALSE(restarted.boolForKey("AllowRequests"));
    EXPECT_EQ(restarted.integerForKey("SelectedProfile"), 2);
}

struct GuideCase {
    const char* name;
    bool onboarded;
    bool trusted;
    BluetoothAuthorization bluetooth;
    bool opens;
};

class GuideCheckTest : public ::testing::TestWithParam<GuideCase> {};

TEST_P(GuideCheckTest, TheGuideOpensWhenAnythingIsMissing) {
    TempDir dir;
    UserDefaults defaults(dir / "settings.json");
    registerApplicationDefaults(defaults);
    defaults.setBool(setting_keys::kOnboardingCompleted, GetParam().onboarded);
    auto permissions = std::make_shared<FakePermissionProvider>();
    permissions->accessibilityTrusted = GetParam().trusted;
    permissions->bluetooth = GetParam().bluetooth;
    int opened = 0;
    AppEntry entry(defaults, permissions, [&] { ++opened; }, {});
    LogCapture logs;

    entry.openGuideIfNeeded();
    EXPECT_EQ(opened, GetParam().opens ? 1 : 0);
    EXPECT_EQ(logs.countExact(AppLogLevel::information, LogChannel::permission(), "Main: Opening guide"),
              GetParam().opens ? 1u : 0u);
    EXPECT_EQ(logs.entries().size(), GetParam().opens ? 1u : 0u);
    // The checks stop at the first that fails: no trust query before onboarding.
    if (!GetParam().onboarded) {
        EXPECT_EQ(permissions->accessibilityChecks.load(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Checks, GuideCheckTest,
    ::testing::Values(GuideCase{"AllHold", true, true, BluetoothAuthorization::allowedAlways, false},
                      GuideCase{"NotOnboarded", false, true, BluetoothAuthorization::allowedAlways, true},
                      GuideCase{"NotTrusted", true, false, BluetoothAuthorization::allowedAlways, true},
                      GuideCase{"BluetoothDenied", true, true, BluetoothAuthorization::denied, true},
                      GuideCase{"BluetoothUndetermined", true, true, BluetoothAuthorization::notDetermined, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GuideWindowDelegateTest, AHandCloseBeforeOnboardingQuitsAndAProgrammaticOneDoesNot) {
    TempDir dir;
    UserDefaults defaults(dir / "settings.json");
    registerApplicationDefaults(defaults);
    GuideWindowDelegate delegate;
    int quits = 0;
    delegate.setDefaults(&defaults);
    delegate.setTerminate([&] { ++quits; });

    delegate.ignoreNextClose = true;
    delegate.windowWillClose();
    EXPECT_EQ(quits, 0);
    EXPECT_FALSE(delegate.ignoreNextClose);
    delegate.windowWillClose();
    EXPECT_EQ(quits, 1);
    defaults.setBool(setting_keys::kOnboardingCompleted, true);
    delegate.windowWillClose();
    EXPECT_EQ(quits, 1);
}

TEST(WindowTypeTest, IdentifiersRoundTripAndOtherTextsNameNoWindow) {
    for (auto type : {WindowType::pairedDevices, WindowType::guide, WindowType::about})
        EXPECT_EQ(windowTypeFromRaw(rawValue(type)), type);
    EXPECT_STREQ(rawValue(WindowType::guide), "guide-window");
    EXPECT_STREQ(rawValue(WindowType::pairedDevices), "paired-devices-window");
    EXPECT_FALSE(windowTypeFromRaw("Guide-Window"));
    EXPECT_FALSE(windowTypeFromRaw(""));
}

}  // namespace
}  // namespace vt::test
