/*
 * Exercises the paired phones window, the about window and the alert dialogs through their real
 * widgets, found by object name. A change to the phone store reaches the cards in two stages: the
 * asio context runs the queued model work, then Qt's event loop updates and lays out the widgets.
 * Tests therefore poll the context before they process events. Recording doubles stand in for the
 * alerts and the launcher, so clicks can be checked without a dialog or a browser opening. The
 * alert tests at the end use the real presenter.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <asio/io_context.hpp>

#include "app/localizer.h"
#include "app/view_models/phone_name.h"
#include "app/views/about_window.h"
#include "app/views/alert_dialogs.h"
#include "app/views/paired_devices_window.h"
#include "qt_app.h"
#include "recording_alerts.h"
#include "recording_launcher.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace vt {
namespace {

// Ids differ in their last byte alone, so phoneId(1) and phoneId(2) are distinct and the same n
// gives the same id again.
Uuid phoneId(std::uint8_t n) {
    Uuid::Storage bytes{0x10, 0x21, 0xE1, 0xF8, 0xC3, 0x6C, 0x49, 0x5A, 0x93, 0xFC, 0x0C, 0x24, 0x7A, 0x3E, 0x6E, n};
    return Uuid(bytes);
}

TEST(PairedDevicesTexts, CountAndEmptyStateTexts) {
    EXPECT_EQ(deviceCountText(1), localized("device_count_one"));
    EXPECT_EQ(deviceCountText(3), formatChecked(localized("device_count_other"), {"3"}));
    EXPECT_NE(deviceCountText(3).find('3'), std::string::npos);
    EXPECT_NE(deviceCountText(0).find('0'), std::string::npos);
    // A translation with a missing or an extra placeholder is filled as far as it goes.
    EXPECT_EQ(formatChecked("%d of %d phones", {"3"}), "3 of %d phones");
    EXPECT_EQ(formatChecked("Phones", {"3"}), "Phones");

    // The split is at the first line break: "Title" is cut off and the later break stays inside
    // the description. Without a break the whole text is the title.
    EXPECT_EQ(titleAndDescription("Title\nLine one\nLine two"),
              std::make_pair(std::string("Title"), std::string("Line one\nLine two")));
    EXPECT_EQ(titleAndDescription("Only a title"), std::make_pair(std::string("Only a title"), std::string()));
}

// Holds a real store in a temporary directory and a main actor that runs on a context the test
// polls by hand. Nothing posted to that actor runs until the test says so, which makes the order
// of updates predictable.
class PairedDevicesWindowTest : public ::testing::Test {
protected:
    PairedDevicesWindowTest() { test::qtApp(); }
    // Phones already in the store have their cards when this returns, without a poll of the
    // context. Showing the view and processing events gives the widgets their geometry, which
    // rows() needs for sorting.
    std::unique_ptr<PairedDevicesView> makeView() {
        auto view = std::make_unique<PairedDevicesView>(PairedDevicesViewModel::create(store, main, alerts));
        view->show();
        test::processEvents();
        return view;
    }
    // The cards in their order (DeviceRow has no meta-object of its own: found by name).
    std::vector<DeviceRow*> rows(QWidget& view) {
        // The name must match exactly, so a card renamed "device-row-leaving" for its exit is not
        // counted. Sorting by y gives the order on screen, which need not be the order in which
        // findChildren() returns the widgets.
        std::vector<DeviceRow*> found;
        for (auto* widget : view.findChildren<QWidget*>("device-row")) found.push_back(static_cast<DeviceRow*>(widget));
        std::sort(found.begin(), found.end(), [](auto* a, auto* b) { return a->y() < b->y(); });
        return found;
    }

    // Members are built in this order and destroyed in reverse: the directory outlasts the store
    // kept in it, and the context outlasts the actor that refers to it.
    test::TempDir tmp;
    PairedDeviceStore store{tmp / "data"};
    asio::io_context context;
    IoContextMainActor main{context};
    std::shared_ptr<test::RecordingAlerts> alerts = std::make_shared<test::RecordingAlerts>();
};

TEST_F(PairedDevicesWindowTest, EmptyStateThenCardsAsPhonesArrive) {
    auto view = makeView();
    EXPECT_EQ(view->width(), kPairedDevicesWidth);
    EXPECT_GE(view->height(), kPairedDevicesMinHeight);
    auto* empty = view->findChild<QWidget*>("empty-state");
    auto* list = view->findChild<QWidget*>("device-list");
    ASSERT_TRUE(empty && list);
    EXPECT_TRUE(empty->isVisible());
    EXPECT_FALSE(list->isVisible()) << "no explanation, divider or footer without phones";
    const auto [title, description] = titleAndDescription(localized("no_allowed_devices"));
    EXPECT_EQ(view->findChild<QLabel*>("empty-title")->text().toStdString(), title);
    EXPECT_EQ(view->findChild<QLabel*>("empty-description")->text().toStdString(), description);

    // The store's changing calls return a value that tests true on failure, so ASSERT_FALSE means
    // the phone was stored.
    ASSERT_FALSE(store.insertDevice(phoneId(1), "Ada's phone"));
    context.poll();
    test::processEvents();
    EXPECT_TRUE(list->isVisible());
    ASSERT_EQ(rows(*view).size(), 1u);
    EXPECT_EQ(view->findChild<QLabel*>("device-count")->text().toStdString(), localized("device_count_one"));

    ASSERT_FALSE(store.insertDevice(phoneId(2), "<b>Grace</b>"));
    ASSERT_FALSE(store.insertDevice(phoneId(3), "Linus"));
    // A poll that runs out of work leaves an asio context stopped, and a later poll would return
    // at once without running anything. restart() is needed before each poll after the first.
    context.restart();
    context.poll();
    test::processEvents();
    const auto cards = rows(*view);
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_EQ(view->findChild<QLabel*>("device-count")->text().toStdString(), deviceCountText(3));
    auto* name = cards[1]->findChild<QLabel*>("device-name");
    // The name is wrapped in the Unicode characters for first strong isolate and pop directional
    // isolate, which keep a right-to-left name from reordering the text around it. The tags stay
    // as literal characters.
    EXPECT_EQ(name->text(), QString::fromUtf8("\u2068<b>Grace</b>\u2069"));
    EXPECT_EQ(name->textFormat(), Qt::PlainText) << "a phone's name is never markup";
}

TEST_F(PairedDevicesWindowTest, CardButtonsAskTheModelAndHoverChangesOnlyTheLook) {
    ASSERT_FALSE(store.insertDevice(phoneId(1), "Ada's phone"));
    // 300 wide letters cannot fit the card, which forces the name to be shortened or clipped.
    ASSERT_FALSE(store.insertDevice(phoneId(2), std::string(300, 'W')));
    auto view = makeView();
    const auto cards = rows(*view);
    ASSERT_EQ(cards.size(), 2u);

    // A long name stays on one line and leaves the buttons where they were.
    auto* shortDelete = cards[0]->findChild<QToolButton*>("delete-button");
    auto* longDelete = cards[1]->findChild<QToolButton*>("delete-button");
    // Geometry is relative to the parent widget, so equal rectangles mean the button has the same
    // place in both cards, although the cards lie at different heights.
    EXPECT_EQ(shortDelete->geometry(), longDelete->geometry());
    EXPECT_EQ(cards[0]->height(), cards[1]->height());
    EXPECT_LE(cards[1]->findChild<QLabel*>("device-name")->geometry().right(), longDelete->geometry().left());

    EXPECT_FALSE(cards[0]->isHovering());
    // The card is painted to an image in three states: at rest, hovered and at rest again. The
    // last must equal the first pixel for pixel, so leaving the hover state may not leave a trace.
    const auto before = cards[0]->grab().toImage();
    cards[0]->setHovering(true);
    EXPECT_NE(cards[0]->grab().toImage(), before) << "the shadow and the button colours change";
    cards[0]->setHovering(false);
    EXPECT_EQ(cards[0]->grab().toImage(), before);

    cards[0]->findChild<QToolButton*>("rename-button")->click();
    shortDelete->click();
    view->findChild<QPushButton*>("delete-all")->click();
    // The clicks queue their requests on the main actor, so the three alerts are recorded during
    // this poll and in the order of the clicks.
    context.poll();
    ASSERT_EQ(alerts->shown.size(), 3u);
    EXPECT_TRUE(alerts->shown[0].isTextInput);
    EXPECT_EQ(alerts->shown[1].title, localized("delete_title"));
    EXPECT_EQ(alerts->shown[2].title, localized("delete_all_title"));
    alerts->cancel();
    alerts->confirm();  // deletes Ada's phone
    context.restart();
    context.poll();
    test::processEvents();
    // Of two phones one is left. Had the request to delete all been the one confirmed, the count
    // would be 0.
    EXPECT_EQ(rows(*view).size(), 1u);
}

TEST_F(PairedDevicesWindowTest, CardsAreKeptByRecordAndTransitionsLandInTheirEndState) {
    ASSERT_FALSE(store.insertDevice(phoneId(1), "Ada's phone"));
    ASSERT_FALSE(store.insertDevice(phoneId(2), "Grace's phone"));
    ASSERT_FALSE(store.insertDevice(phoneId(3), "Linus's phone"));
    // Deleting and renaming go by the store's own objectId, not by the phone's Uuid, so the
    // records are read back to get it.
    const auto ids = std::get<std::vector<Device>>(store.fetchAllDevices());
    ASSERT_EQ(ids.size(), 3u);
    auto view = makeView();
    const auto before = rows(*view);
    ASSERT_EQ(before.size(), 3u);
    for (auto* card : before) EXPECT_EQ(card->graphicsEffect(), nullptr) << "the first cards show without a transition";
    // Carries store changes to the screen: it runs the queued model work, then the widget updates
    // that follow from it. Several changes made before one call arrive together.
    auto deliver = [&] {
        context.restart();
        context.poll();
        test::processEvents();
    };
    // Animations advance through the event loop, so events are processed before each look at the
    // condition. Waiting without that would leave a transition where it stands.
    auto settles = [&](const std::function<bool()>& condition) {
        return test::waitUntil([&] {
            test::processEvents();
            return condition();
        });
    };

    // A removed card leaves the list at once and is deleted once its exit has run.
    QPointer<DeviceRow> removed = before[0];
    ASSERT_FALSE(store.deleteDevice(ids[0].objectId));
    deliver();
    // The check comes straight after delivery, while the old card may still be on its way out: the
    // list already has two cards, and QPointer turns null later, when the widget is deleted.
    EXPECT_EQ(rows(*view), (std::vector<DeviceRow*>{before[1], before[2]}));
    EXPECT_TRUE(settles([&] { return removed.isNull(); })) << "no card is left behind";

    // A new card ends plainly painted; the others are the same widgets, a renamed one relabelled.
    ASSERT_FALSE(store.insertDevice(phoneId(4), "Margaret's phone"));
    ASSERT_FALSE(store.renameDevice(ids[1].objectId, "Grace's tablet"));
    deliver();
    auto after = rows(*view);
    ASSERT_EQ(after.size(), 3u);
    // Comparing pointers shows that the widgets were reused. The first phone is gone, so the old
    // cards 1 and 2 are now at 0 and 1, and the new phone is at 2.
    EXPECT_EQ(after[0], before[1]);
    EXPECT_EQ(after[1], before[2]);
    EXPECT_EQ(after[0]->name(), QString::fromStdString(shownPhoneName("Grace's tablet")));
    EXPECT_EQ(after[2]->name(), QString::fromStdString(shownPhoneName("Margaret's phone")));
    QPointer<DeviceRow> inserted = after[2];
    // A graphics effect is present while the card blends in and must be gone at the end. Testing
    // the QPointer first avoids touching a card that has been deleted.
    EXPECT_TRUE(settles([&] { return inserted && !inserted->graphicsEffect(); })) << "fully opaque, full size";

    // A change in the middle of a transition lands the earlier one first.
    ASSERT_FALSE(store.insertDevice(phoneId(5), "Ken's phone"));
    deliver();
    ASSERT_EQ(rows(*view).size(), 4u);
    // The list now holds the two old cards, the fourth phone and the fifth, so index 3 is the card
    // that has just begun to arrive.
    QPointer<DeviceRow> shortLived = rows(*view)[3];
    const auto fifth = std::get<std::vector<Device>>(store.fetchAllDevices()).back();
    ASSERT_FALSE(store.deleteDevice(fifth.objectId));
    // Both deletions happen before one delivery, so the fifth card must go from arriving to
    // leaving within a single update, together with the three others.
    ASSERT_FALSE(store.deleteAllDevices());
    deliver();
    EXPECT_TRUE(rows(*view).empty());
    EXPECT_TRUE(view->findChild<QWidget*>("empty-state")->isVisible());
    // The list counts as empty as soon as the cards are renamed for their exit. This waits until
    // the renamed widgets are gone too, so none is left hidden in the view.
    EXPECT_TRUE(settles([&] { return view->findChildren<QWidget*>("device-row-leaving").isEmpty(); }));
    EXPECT_TRUE(shortLived.isNull());

    // The pointer's arrival blends the hover in; setHovering lands at once.
    ASSERT_FALSE(store.insertDevice(phoneId(6), "Barbara's phone"));
    deliver();
    auto* card = rows(*view).at(0);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    // sendEvent() delivers at once and does not take ownership, so the event can live on the
    // stack. No real pointer has to move.
    QApplication::sendEvent(card, &enter);
    EXPECT_TRUE(card->isHovering());
    // The comparison is exact, so the blend has to finish on its end value and not merely come
    // near it.
    EXPECT_TRUE(settles([&] { return card->hoverProgress() == 1.0; }));
    card->setHovering(false);
    EXPECT_EQ(card->hoverProgress(), 0.0);
}

TEST(AboutWindowTest, ShowsTheBuildAndOpensAndClosesTheLicencesSheet) {
    test::qtApp();
    auto launcher = std::make_shared<test::RecordingLauncher>();
    AboutView view(launcher);
    view.show();
    test::processEvents();
    EXPECT_EQ(view.width(), kAboutWidth);
    EXPECT_EQ(view.findChild<QLabel*>("app-version")->text().toStdString(), AboutBundleValues::current().versionLine());
    EXPECT_EQ(view.findChild<QLabel*>("copyright")->text().toStdString(),
              AboutViewModel::copyrightLine(AboutViewModel::currentYear()));

    // The components this executable links, each with its notice.
    const auto& licenses = view.model().licenses();
    ASSERT_GE(licenses.size(), 5u);
    std::vector<std::string> titles;
    for (const auto& item : licenses) {
        titles.push_back(item.title);
        EXPECT_FALSE(item.text.empty()) << item.title;
    }
    for (const char* expected : {"Qt", "SQLite", "OpenSSL", "libzip", "libqrencode"})
        EXPECT_NE(std::find(titles.begin(), titles.end(), expected), titles.end()) << expected;

    // The recording launcher stores the address, so no browser is started.
    view.findChild<QPushButton*>("visit-website")->click();
    EXPECT_EQ(launcher->urls.size(), 1u);

    // Two rounds cover both ways out, Escape first and the done button second. They also show that
    // the sheet can be opened again after closing.
    for (int round = 0; round < 2; ++round) {
        view.findChild<QPushButton*>("licenses")->click();
        test::processEvents();
        ASSERT_TRUE(view.model().isShowingLicenses());
        auto* sheet = view.licensesSheet();
        ASSERT_TRUE(sheet && sheet->isVisible());
        auto* list = sheet->findChild<QListWidget*>("licenses-list");
        ASSERT_TRUE(list);
        EXPECT_EQ(list->count(), int(licenses.size()));
        // Round 0 starts at row 0 and then picks row 2. Round 1 must open at row 2, although the
        // sheet was closed in between.
        EXPECT_EQ(list->currentRow(), round == 0 ? 0 : 2) << "the selection lives in the model";
        if (round == 0) {
            list->setCurrentRow(2);
            EXPECT_EQ(view.model().selectedLicense()->title, licenses[2].title);
            EXPECT_EQ(sheet->findChild<QLabel*>("license-title")->text().toStdString(), licenses[2].title);
            EXPECT_EQ(sheet->findChild<QPlainTextEdit*>("license-text")->toPlainText().toStdString(), licenses[2].text);
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            // The key goes straight to the sheet, so the result does not depend on which window
            // has the keyboard focus.
            QApplication::sendEvent(sheet, &escape);
        } else {
            sheet->findChild<QPushButton*>("done")->click();
        }
        test::processEvents();
        EXPECT_FALSE(view.model().isShowingLicenses());
        // Passes whether the closed sheet has been deleted or is merely hidden.
        EXPECT_FALSE(view.licensesSheet() && view.licensesSheet()->isVisible());
    }
}

TEST(AboutWindowTest, AnEmptyLicenceListShowsTheFailureState) {
    test::qtApp();
    // The loader finds no text for any name it is asked for, which leaves the licence list empty.
    // The launcher may be null because the website button is not pressed here.
    AboutView view(nullptr, [](const std::string&) -> std::optional<std::string> { return std::nullopt; });
    view.show();
    // The sheet is opened through the model instead of the button, which shows that the view
    // follows the model's flag.
    view.model().setShowingLicenses(true);
    test::processEvents();
    ASSERT_TRUE(view.licensesSheet());
    EXPECT_TRUE(view.licensesSheet()->findChild<QWidget*>("licenses-failed"));
    EXPECT_FALSE(view.licensesSheet()->findChild<QListWidget*>());
    view.licensesSheet()->reject();
    test::processEvents();
}

TEST(AboutWindowTest, ClosingTheWindowWithTheSheetOpenIsSafe) {
    test::qtApp();
    // Held by pointer so that the test chooses the moment of destruction, while the sheet is still
    // open. The events processed afterwards run whatever was still queued at that point.
    auto view = std::make_unique<AboutView>(nullptr);
    view->show();
    view->model().setShowingLicenses(true);
    test::processEvents();
    ASSERT_TRUE(view->licensesSheet());
    view.reset();  // the sheet reads the model: it must go first
    test::processEvents();
}

TEST(AlertDialogsTest, AnsweredThroughTheirButtonsWithPlainText) {
    test::qtApp();
    QtAlertPresenter alerts;
    // Looks among visible windows because an answered alert may still exist for a while after it
    // is hidden. The cast on the null result gives both returns the same type, which the lambda
    // needs.
    auto findAlert = [] {
        for (auto* widget : QApplication::topLevelWidgets())
            if (widget->objectName().endsWith("-alert") && widget->isVisible()) return qobject_cast<QDialog*>(widget);
        return static_cast<QDialog*>(nullptr);
    };

    int confirmed = 0;
    // The tags in the message would turn into italics if the label guessed its format, hence the
    // check for plain text below.
    alerts.showConfirmation("Remove?", "<i>Ada</i> will pair again.", "Remove", std::string(""), [&] { ++confirmed; });
    test::processEvents();
    auto* alert = findAlert();
    ASSERT_TRUE(alert);
    EXPECT_FALSE(alert->findChild<QPushButton*>("cancel")) << "an empty cancel title gives one button";
    EXPECT_EQ(alert->findChild<QLabel*>("alert-message")->textFormat(), Qt::PlainText);
    alert->findChild<QPushButton*>("confirm")->click();
    test::processEvents();
    EXPECT_EQ(confirmed, 1);

    std::vector<std::optional<std::string>> answers;
    for (int i = 0; i < 2; ++i) {
        // The current name is passed as a placeholder, so the field starts out empty and
        // confirming at once does not return the old name.
        alerts.showTextInput("Rename", "New name", "Rename", "Cancel", std::string("Ada's phone"),
                             [&](std::optional<std::string> text) { answers.push_back(text); });
        test::processEvents();
        alert = findAlert();
        ASSERT_TRUE(alert);
        auto* field = alert->findChild<QLineEdit*>("text-input");
        EXPECT_TRUE(field->text().isEmpty());
        EXPECT_EQ(field->placeholderText(), "Ada's phone");
        if (i == 0) {
            alert->findChild<QPushButton*>("confirm")->click();  // an empty field is an empty text
        } else {
            field->setText("Work phone");
            alert->findChild<QPushButton*>("cancel")->click();
        }
        test::processEvents();
    }
    // Confirming an empty field gives an empty string, while cancelling gives no value even though
    // "Work phone" had been typed. Callers can therefore tell the two answers apart.
    EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{std::string(""), std::nullopt}));
}

}  // namespace
}  // namespace vt
