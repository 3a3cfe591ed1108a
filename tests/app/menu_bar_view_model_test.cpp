/*
 * Checks the state behind the tray icon, the menu and the QR code popover without any real window.
 * Each origin reports its own icon level and the model shows the highest one. Requests to show or
 * close something go to a recording presenter, and the popover also needs a status bar button to
 * take its anchor from. Two free functions then decide the anchor and the popover's place on the
 * screen, and are checked with plain numbers.
 */
#include "app/view_models/menu_bar_view_model.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/log_capture.h"

namespace vt::test {
namespace {

using Origin = MenuBarIconTypeOrigin;
using Level = MenuBarIconType;

struct IconStep {
    Level level;
    Origin origin;
};
// The steps are applied in order to a new model; entries is how many origins still hold a level
// afterwards.
struct IconCase {
    const char* name;
    std::vector<IconStep> steps;
    Level expected;
    std::size_t entries;
};

class IconMergeTest : public ::testing::TestWithParam<IconCase> {};

TEST_P(IconMergeTest, TheIconShowsTheHighestLevelAnyOriginHolds) {
    MenuBarViewModel model;
    int changes = 0;
    // Connected before the first step, so that the count covers each call.
    model.changed.connect([&] { ++changes; });
    for (const auto& step : GetParam().steps) model.setIconType(step.level, step.origin);
    EXPECT_EQ(model.iconType(), GetParam().expected);
    EXPECT_EQ(model.iconTypes().size(), GetParam().entries);
    // Normal is never stored: setting it removes the origin's entry, so the map holds only origins
    // with something to report.
    for (const auto& [origin, level] : model.iconTypes()) EXPECT_NE(level, Level::normal);
    EXPECT_EQ(changes, static_cast<int>(GetParam().steps.size())) << "every call publishes, changed or not";
}

// In the yellow case the network sets yellow and the presenter red, so red shows. When the
// presenter returns to normal its entry goes, and the network's yellow is the highest left, with
// one entry. A level replaces the same origin's earlier one even when it is lower.
INSTANTIATE_TEST_SUITE_P(
    Levels, IconMergeTest,
    ::testing::Values(
        IconCase{
            "PresenterRedSurvivesTransportNormals",
            {{Level::red, Origin::presenter}, {Level::normal, Origin::network}, {Level::normal, Origin::bluetooth}},
            Level::red,
            1},
        IconCase{
            "AllNormalEmptiesTheMap",
            {{Level::red, Origin::presenter}, {Level::normal, Origin::network}, {Level::normal, Origin::presenter}},
            Level::normal,
            0},
        IconCase{"NormalWithoutAnEntryChangesNothing", {{Level::normal, Origin::bluetooth}}, Level::normal, 0},
        IconCase{
            "YellowShowsOnceRedIsCleared",
            {{Level::yellow, Origin::network}, {Level::red, Origin::presenter}, {Level::normal, Origin::presenter}},
            Level::yellow,
            1},
        IconCase{"AnOriginsLaterLevelReplacesItsEarlierOne",
                 {{Level::red, Origin::network}, {Level::yellow, Origin::network}},
                 Level::yellow,
                 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Only records the requests and never reports back, so a change in the model's own state cannot
// come from here.
struct RecordingPresenter final : MenuBarPresenter {
    std::vector<bool> menuStates;
    std::vector<ScreenRect> popovers;
    int closes = 0;
    void setMenuPresented(bool presented) override { menuStates.push_back(presented); }
    void showPopover(const ScreenRect& anchor) override { popovers.push_back(anchor); }
    void closePopover() override { ++closes; }
};

struct FixedButton final : StatusBarButton {
    ScreenRect rect;
    explicit FixedButton(ScreenRect r) : rect(r) {}
    ScreenRect anchorRect() const override { return rect; }
};

TEST(MenuBarViewModelTest, ThePopoverNeedsTheButtonFirst) {
    LogCapture logs;
    MenuBarViewModel model;
    RecordingPresenter presenter;
    model.setPresenter(&presenter);
    // With a presenter but no button there is nothing to anchor to: the request ends in an error
    // line, without the debug line and without reaching the presenter.
    model.showQRCodePopover();
    EXPECT_TRUE(logs.hasExact(AppLogLevel::error, LogChannel::general(),
                              "MenuBarViewModel: Failed to show qr code popover, status bar button is nil"));
    EXPECT_FALSE(logs.hasExact(AppLogLevel::debug, LogChannel::general(), "MenuBarViewModel: Showing qr code popover"));
    EXPECT_TRUE(presenter.popovers.empty());

    model.updateStatusBarButton(std::make_shared<FixedButton>(ScreenRect{900, 0, 24, 24}));
    EXPECT_TRUE(logs.hasExact(AppLogLevel::debug, LogChannel::general(),
                              "MenuBarViewModel: Updating menu bar view models status bar button"));
    // Showing twice is not merged. Each call logs and asks the presenter again, with the anchor
    // read from the button.
    model.showQRCodePopover();
    model.showQRCodePopover();
    EXPECT_EQ(logs.countExact(AppLogLevel::debug, LogChannel::general(), "MenuBarViewModel: Showing qr code popover"),
              2);
    ASSERT_EQ(presenter.popovers.size(), 2u);
    EXPECT_EQ(presenter.popovers[0], (ScreenRect{900, 0, 24, 24}));
}

TEST(MenuBarViewModelTest, AStatusItemWithoutButtonKeepsTheEarlierButton) {
    LogCapture logs;
    MenuBarViewModel model;
    auto button = std::make_shared<FixedButton>(ScreenRect{1, 2, 3, 4});
    model.updateStatusBarButton(button);
    // A null button is logged as an error and ignored, so the popover keeps a usable anchor.
    model.updateStatusBarButton(nullptr);
    EXPECT_TRUE(logs.hasExact(AppLogLevel::error, LogChannel::general(),
                              "MenuBarViewModel: Failed to get status bar button from status item"));
    EXPECT_EQ(model.statusBarButton(), button);
}

TEST(MenuBarViewModelTest, ProgrammaticShowAndCloseDriveTheMenuAndLog) {
    LogCapture logs;
    MenuBarViewModel model;
    RecordingPresenter presenter;
    model.setPresenter(&presenter);
    int changes = 0;
    model.changed.connect([&] { ++changes; });
    model.showMenuBar();
    EXPECT_TRUE(model.isMenuBarPresented());
    model.closeMenuBar();
    EXPECT_FALSE(model.isMenuBarPresented());
    // The model passes each request on once and in order, and publishes one change for each.
    EXPECT_EQ(presenter.menuStates, (std::vector<bool>{true, false}));
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(logs.hasExact(AppLogLevel::debug, LogChannel::general(),
                              "MenuBarViewModel: Programmatically showing menu bar"));
    EXPECT_TRUE(logs.hasExact(AppLogLevel::debug, LogChannel::general(),
                              "MenuBarViewModel: Programmatically closing menu bar"));

    // The user opening the menu is published without asking the presenter again.
    model.menuBarPresentedChanged(true);
    EXPECT_TRUE(model.isMenuBarPresented());
    EXPECT_EQ(presenter.menuStates.size(), 2u);

    model.closeQRCodePopover();  // nothing shown: only the line and the request
    EXPECT_TRUE(logs.hasExact(AppLogLevel::debug, LogChannel::general(), "MenuBarViewModel: Closing qr code popover"));
    EXPECT_EQ(presenter.closes, 1);
}

// Either source may be absent, which an empty optional stands for; expected is the rectangle the
// popover should hang from.
struct AnchorCase {
    const char* name;
    std::optional<ScreenRect> tray;
    std::optional<ScreenPoint> click;
    ScreenRect expected;
};

class PopoverAnchorTest : public ::testing::TestWithParam<AnchorCase> {};

TEST_P(PopoverAnchorTest, TrayGeometryThenClickThenTopRightOfTheScreen) {
    const ScreenRect screen{0, 0, 1280, 800};
    EXPECT_EQ(popoverAnchorRect(GetParam().tray, GetParam().click, screen), GetParam().expected);
}

// A tray rectangle of zero size counts as unknown, so the click at 640, 790 is used as a rectangle
// of one by one. With neither source the anchor is the last pixel of the top row, x = 1280 - 1 =
// 1279.
INSTANTIATE_TEST_SUITE_P(
    Anchors, PopoverAnchorTest,
    ::testing::Values(
        AnchorCase{"Tray", ScreenRect{1200, 0, 24, 24}, ScreenPoint{5, 5}, {1200, 0, 24, 24}},
        AnchorCase{"EmptyTrayGeometryFallsToClick", ScreenRect{0, 0, 0, 0}, ScreenPoint{640, 790}, {640, 790, 1, 1}},
        AnchorCase{"Click", std::nullopt, ScreenPoint{100, 200}, {100, 200, 1, 1}},
        AnchorCase{"Nothing", std::nullopt, std::nullopt, {1279, 0, 1, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PopoverPositionTest, BelowTheAnchorAboveItWhenNoRoomAndAlwaysOnScreen) {
    const ScreenRect screen{0, 0, 1280, 800};
    // The popover is centred under the anchor: 600 + 24 / 2 - 360 / 2 = 432, and its top is the
    // anchor's lower edge, 0 + 24.
    EXPECT_EQ(popoverPosition({600, 0, 24, 24}, 360, 500, screen), (ScreenPoint{432, 24}));
    // Below would end at 776 + 24 + 500 = 1300, past the screen's 800, so it goes above: 776 - 500
    // = 276.
    EXPECT_EQ(popoverPosition({600, 776, 24, 24}, 360, 500, screen), (ScreenPoint{432, 276})) << "a bottom panel";
    // Centring would put the left edge near 1099 and the right one off the screen, so it moves
    // back to 1280 - 360 = 920.
    EXPECT_EQ(popoverPosition({1279, 0, 1, 1}, 360, 500, screen), (ScreenPoint{920, 1})) << "kept on screen";
    // Neither side has room and the size exceeds the screen, so the top left corner is the one
    // kept visible.
    EXPECT_EQ(popoverPosition({10, 10, 1, 1}, 2000, 2000, screen), (ScreenPoint{0, 0})) << "larger than the screen";
}

}  // namespace
}  // namespace vt::test
