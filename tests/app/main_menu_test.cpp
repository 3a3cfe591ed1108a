/*
 * Builds the menu in a real QMenu from a plain state value and compares the result with the
 * expected order of rows, separators and commands. The menu reads the state through a callback, so
 * a test changes the state first and then asks for a rebuild, either at once with rebuildNow() or
 * through refresh() and the event loop. Handlers write into the fixture's lists, which lets a test
 * see what a click or a trigger has caused.
 */
#include "app/views/main_menu.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QWidgetAction>

#include "app/localizer.h"
#include "qt_app.h"

namespace vt::test {
namespace {

class MainMenuTest : public ::testing::Test {
protected:
    // The application object has to exist before the first widget, so qtApp() comes before the
    // QMenu. The callbacks capture this and read or write the fixture's members directly.
    MainMenuTest() {
        qtApp();
        menu = std::make_unique<QMenu>();
        MenuHandlers handlers;
        handlers.statusRow = [this](StatusRowAction a) { rowActions.push_back(a); };
        handlers.setAllowNewRequests = [this](bool allow) { allowed.push_back(allow); };
        handlers.choosePresenter = [this](PresenterAppType type) { chosen.push_back(type); };
        handlers.quit = [this] { ++quits; };
        mainMenu = new MainMenu(
            menu.get(), [this] { return state; }, std::move(handlers));
    }
    // Members are destroyed in reverse order, so the recording lists would go before the menu
    // whose handlers point at them. Resetting the menu here ends it while they all still exist,
    // and pending events get their turn before that too.
    ~MainMenuTest() override {
        menu.reset();
        processEvents();
    }

    // The rendered menu as lines: "|" for a separator, else the action's name.
    std::vector<std::string> rendered() const {
        std::vector<std::string> lines;
        for (auto* action : menu->actions())
            lines.push_back(action->isSeparator() ? "|" : action->objectName().toStdString());
        return lines;
    }
    // Gives null for an unknown name. Tests that dereference the result directly rely on the name
    // being in the menu as it stands now, since a rebuild may replace the actions.
    QAction* action(const char* name) const {
        for (auto* a : menu->actions())
            if (a->objectName() == QLatin1String(name)) return a;
        return nullptr;
    }
    // Null covers both a missing action and one that carries no widget, because qobject_cast
    // passes a null pointer through.
    QWidget* rowWidget(const char* name) const {
        auto* a = qobject_cast<QWidgetAction*>(action(name));
        return a ? a->defaultWidget() : nullptr;
    }
    // Sends the events straight to the widget, so the menu need not be open, and any handler has
    // run by the time this returns. The release reports no button held, as Qt does once the last
    // button is up.
    void click(QWidget* widget) {
        const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
        QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(widget, &press);
        QApplication::sendEvent(widget, &release);
    }

    MenuState state;
    std::unique_ptr<QMenu> menu;
    MainMenu* mainMenu = nullptr;
    std::vector<StatusRowAction> rowActions;
    std::vector<bool> allowed;
    std::vector<PresenterAppType> chosen;
    int quits = 0;
};

// The part of the menu that follows the status rows and does not depend on the state. The names
// are the actions' object names, so the order is checked without depending on the translated
// texts.
const std::vector<std::string> kCommands = {"show_qr_code",
                                            "allow_new_requests",
                                            "manage_paired_devices",
                                            "|",
                                            "select_presenter_app",
                                            "powerpoint",
                                            "keynote",
                                            "google_slides",
                                            "|",
                                            "help",
                                            "contact_support",
                                            "about_title",
                                            "|",
                                            "check_for_updates",
                                            "quit"};

// Each status row brings its own separator. For one row "wifi_error_other" the lines are "header",
// "|", "row:wifi_error_other", "|" and then the commands; with no rows the commands follow the
// first separator directly.
std::vector<std::string> expected(std::vector<std::string> rows) {
    std::vector<std::string> lines{"header", "|"};
    for (auto& row : rows) {
        lines.push_back("row:" + row);
        lines.push_back("|");
    }
    lines.insert(lines.end(), kCommands.begin(), kCommands.end());
    return lines;
}

TEST_F(MainMenuTest, RendersTheModelInOrderAndRebuildsWhileOpen) {
    EXPECT_EQ(rendered(), expected({}));
    menu->popup(QPoint(10, 10));
    processEvents();
    ASSERT_TRUE(menu->isVisible());

    // One problem from each source: the presenter row must come first, then the network and then
    // Bluetooth.
    state.presenterFetchState = PresenterFetchState::permissionMissing();
    state.transportStates = {{TransportType::network, TransportState::other("Address already in use")},
                             {TransportType::bluetooth, TransportState::poweredOff()}};
    mainMenu->refresh();
    mainMenu->refresh();  // coalesced
    // refresh() does its work through the event loop, so the new rows are looked at only after the
    // events have run.
    processEvents();
    EXPECT_TRUE(menu->isVisible()) << "the open menu stays open";
    EXPECT_EQ(rendered(), expected({"powerpoint_permission_missing", "wifi_error_other", "bluetooth_powered_off"}));
    EXPECT_GE(menu->height(), menu->sizeHint().height()) << "the open menu grew to its new content";

    // The missing permission stays in the state on purpose. Its row must still go, because the
    // chosen presenter is now Google Slides and the row belonged to PowerPoint.
    state.transportStates.clear();
    state.presenterAppType = PresenterAppType::googleSlides;
    mainMenu->refresh();
    processEvents();
    EXPECT_EQ(rendered(), expected({}));
    menu->hide();
}

TEST_F(MainMenuTest, StatusRowsShowTheirTextAsPlainTextAndRunTheirActionOnAClick) {
    // The error text holds markup, a run of spaces and a tab. The markup must appear literally,
    // and each run of white space must shrink to one space.
    state.transportStates = {{TransportType::network, TransportState::other("<b>too many</b>   open\tfiles")},
                             {TransportType::bluetooth, TransportState::permissionMissing()}};
    mainMenu->rebuildNow();
    auto* wifi = rowWidget("row:wifi_error_other");
    ASSERT_NE(wifi, nullptr);
    auto* label = wifi->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text().toStdString(), "The network is not working.\n<b>too many</b> open files");
    EXPECT_EQ(label->font().weight(), QFont::DemiBold);

    click(wifi);
    EXPECT_TRUE(rowActions.empty()) << "a row without action is inactive text";
    auto* bluetooth = rowWidget("row:bluetooth_permission_missing");
    ASSERT_NE(bluetooth, nullptr);
    click(bluetooth);
    // Comparing the whole list also proves that one click runs the action once and that the
    // earlier click on the network row added nothing.
    EXPECT_EQ(rowActions, std::vector<StatusRowAction>{StatusRowAction::openBluetoothPermissionSettings});
}

TEST_F(MainMenuTest, OnlyRowsWithAnActionAreKeyboardStopsAndTheActiveOneIsHighlighted) {
    state.transportStates = {{TransportType::network, TransportState::other("Address already in use")},
                             {TransportType::bluetooth, TransportState::permissionMissing()}};
    mainMenu->rebuildNow();
    EXPECT_FALSE(action("header")->isEnabled()) << "text only: the arrow keys pass it by";
    EXPECT_FALSE(action("row:wifi_error_other")->isEnabled());
    // The label of a disabled action is drawn with the disabled colours, so these must equal the
    // active ones or the message would look greyed out.
    auto* text = rowWidget("row:wifi_error_other")->findChild<QLabel*>();
    EXPECT_EQ(text->palette().color(QPalette::Disabled, QPalette::WindowText),
              text->palette().color(QPalette::Active, QPalette::WindowText))
        << "yet drawn as normal text";

    auto* row = rowWidget("row:bluetooth_permission_missing");
    ASSERT_TRUE(action("row:bluetooth_permission_missing")->isEnabled());
    menu->popup(QPoint(10, 10));
    processEvents();
    // Taken while the menu is open but before the row is active, to give the later picture
    // something to differ from.
    const auto before = row->grab().toImage();
    menu->setActiveAction(action("row:bluetooth_permission_missing"));  // as the arrow keys do
    processEvents();
    EXPECT_EQ(row->findChild<QLabel*>()->foregroundRole(), QPalette::HighlightedText);
    EXPECT_NE(row->grab().toImage(), before) << "the active row shows its highlight";
    // Moving on to another action must take the highlight away again, not only add it to the new
    // one.
    menu->setActiveAction(action("help"));
    processEvents();
    EXPECT_EQ(row->findChild<QLabel*>()->foregroundRole(), QPalette::WindowText);
    menu->hide();
}

TEST_F(MainMenuTest, CommandsToggleAndPickerFollowTheStateAndCallTheirHandlers) {
    state.allowNewRequests = true;
    state.presenterAppType = PresenterAppType::keynote;
    mainMenu->rebuildNow();
    EXPECT_TRUE(action("allow_new_requests")->isChecked());
    EXPECT_TRUE(action("keynote")->isChecked());
    EXPECT_FALSE(action("powerpoint")->isChecked());
    EXPECT_FALSE(action("select_presenter_app")->isEnabled()) << "the picker's label is not a command";
    EXPECT_EQ(action("quit")->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    EXPECT_FALSE(action("help")->icon().isNull());
    EXPECT_EQ(action("show_qr_code")->toolTip().toStdString(), localized("show_qr_code_tooltip"));

    // The entry starts out checked, so triggering it switches it off and the handler receives
    // false.
    action("allow_new_requests")->trigger();
    action("google_slides")->trigger();
    action("quit")->trigger();
    EXPECT_EQ(allowed, std::vector<bool>{false});
    EXPECT_EQ(chosen, std::vector<PresenterAppType>{PresenterAppType::googleSlides});
    EXPECT_EQ(quits, 1);
}

}  // namespace
}  // namespace vt::test
