/*
 * Checks how the root window's _XKB_RULES_NAMES value becomes a list of layout names, first on
 * literal strings, then through a property set on a private Xvfb server. The value is a run of
 * NUL-separated fields, of which the third holds the layouts and the fourth their variants.
 */
#include "platform/linux/x11_keyboard_layouts.h"

#include <gtest/gtest.h>

#include "platform/linux/x11_display.h"
#include "support/xvfb_server.h"

// Last: Xlib's macros (None, Bool) would break the headers above.
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
// clang-format on

namespace vt::platform {
namespace {

using namespace std::string_literals;

struct RulesCase {
    const char* label;
    // Holds NUL bytes inside, so its length has to travel with it; a plain C string would end
    // after "evdev".
    std::string value;
    std::vector<std::string> layouts;
};

class XkbRulesNamesTest : public ::testing::TestWithParam<RulesCase> {};

TEST_P(XkbRulesNamesTest, Parses) { EXPECT_EQ(parseXkbRulesNames(GetParam().value), GetParam().layouts); }

// Variants pair with layouts by comma position: "us,de,fr" with ",nodeadkeys," gives only de a
// variant. Labels become test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, XkbRulesNamesTest,
    ::testing::Values(RulesCase{"OneLayout", "evdev\0pc105\0us\0\0"s, {"us"}},
                      RulesCase{"VariantsPairedByPosition",
                                "evdev\0pc105\0us,de,fr\0,nodeadkeys,\0grp:alt_shift_toggle"s,
                                {"us", "de(nodeadkeys)", "fr"}},
                      RulesCase{"FewerVariantsThanLayouts", "evdev\0pc105\0gb,de\0extd\0"s, {"gb(extd)", "de"}},
                      RulesCase{"NoVariantField", "evdev\0pc105\0us"s, {"us"}},
                      RulesCase{"EmptyLayoutsAreSkipped", "evdev\0pc105\0us,,de\0\0"s, {"us", "de"}},
                      RulesCase{"NoLayouts", "evdev\0pc105\0\0\0"s, {}}, RulesCase{"Truncated", "evdev"s, {}},
                      RulesCase{"InvalidUtf8Replaced", "evdev\0pc105\0u\xFFs\0\0"s, {"u\xEF\xBF\xBDs"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(X11KeyboardLayouts, ReadsTheLayoutsInUseFromTheServer) {
    if (!test::XvfbServer::isInstalled()) GTEST_SKIP() << "Xvfb is not installed";
    test::XvfbServer server;
    ASSERT_TRUE(server.isRunning()) << server.error();

    // What setxkbmap leaves on the root window after "-layout us,de -variant ,nodeadkeys".
    auto connection = X11Connection::open(server.displayName());
    ASSERT_TRUE(connection);
    Display* display = connection->display();
    const auto value = "evdev\0pc105\0us,de\0,nodeadkeys\0"s;
    // Format 8 makes the element count a byte count, so size() carries the embedded NULs too.
    XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, "_XKB_RULES_NAMES", False), XA_STRING, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(value.data()), int(value.size()));
    // Xlib buffers requests; without this the lookup below, which gets only the display name,
    // could run before the property exists.
    XSync(display, False);

    EXPECT_EQ(x11KeyboardLayouts(server.displayName()), (std::vector<std::string>{"us", "de(nodeadkeys)"}));
}

// A display that cannot be opened yields an empty list.
TEST(X11KeyboardLayouts, NoDisplayGivesNoLayouts) { EXPECT_TRUE(x11KeyboardLayouts(":9999").empty()); }

}  // namespace
}  // namespace vt::platform
