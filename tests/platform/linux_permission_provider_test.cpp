#include "platform/linux/linux_permission_provider.h"

#include <gtest/gtest.h>

#include "support/xvfb_server.h"

namespace vt::platform {
namespace {

TEST(LinuxPermissionProviderTest, AccessibilityMeansADisplayWithXTestAndBluetoothIsAlwaysAllowed) {
    LinuxPermissionProvider noDisplay(":65000");
    EXPECT_FALSE(noDisplay.isAccessibilityTrusted());
    EXPECT_EQ(noDisplay.bluetoothAuthorization(), BluetoothAuthorization::allowedAlways);
    EXPECT_TRUE(noDisplay.isBluetoothAllowed());

    if (!test::XvfbServer::isInstalled()) GTEST_SKIP() << "Xvfb is not installed";
    test::XvfbServer server(640, 480);
    ASSERT_TRUE(server.isRunning()) << server.error();
    LinuxPermissionProvider provider(server.displayName());
    EXPECT_TRUE(provider.isAccessibilityTrusted());
    EXPECT_TRUE(provider.isAccessibilityTrusted());
}

}  // namespace
}  // namespace vt::platform
