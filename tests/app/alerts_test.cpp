/*
 * Drives the connect request dialog and the general alert helpers through real Qt widgets, found
 * by object name, and checks what they show, log and answer. The connect tests share a fixture
 * that records answers and presenter calls, and mostly advance the countdown by calling tick()
 * instead of waiting. Clicks, keys and window changes are followed by processEvents(), so that
 * queued closing and deletion are done before the next check.
 */
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "app/localizer.h"
#include "app/views/alert_helper.h"
#include "app/views/connect_request_alert.h"
#include "app/views/support_notice.h"
#include "qt_app.h"
#include "recording_launcher.h"
#include "support/log_capture.h"

namespace vt::test {
namespace {

// Keeps the calls in one list so that a test can compare their order as well as their number.
// Showing the popover is not recorded.
class RecordingPresenter final : public MenuBarPresenter {
public:
    std::vector<std::string> calls;
    void setMenuPresented(bool presented) override { calls.push_back(presented ? "open menu" : "close menu"); }
    void showPopover(const ScreenRect&) override {}
    void closePopover() override { calls.push_back("close popover"); }
};

// Each answer is appended to a vector instead of stored in a flag, so a dialog that answered twice
// would show up as a second element.
class ConnectDialogTest : public ::testing::Test {
protected:
    ConnectDialogTest() {
        qtApp();
        menuBar->setPresenter(&presenter);
        // Marks the menu as open, so that showing the dialog has something to close. This goes to
        // the view model and not through the presenter, so it adds nothing to the recorded calls.
        menuBar->menuBarPresentedChanged(true);
    }
    // Members are destroyed in reverse order, which would take answers away before alert.
    // Resetting the alert first means that an answer given while it goes down still finds the
    // vector.
    ~ConnectDialogTest() override {
        alert.reset();
        processEvents();
    }
    void show(const std::string& name = "Ann's phone") {
        alert->show(name, ConnectDialogAnswer([this](bool allowed) { answers.push_back(allowed); }));
        processEvents();
    }
    // Gives null once the dialog is closed, so callers must have it open before they use the
    // result.
    QPushButton* button(const char* name) const {
        return alert->window() ? alert->window()->findChild<QPushButton*>(name) : nullptr;
    }
    // Sends the press to the focused widget, or to the window itself if none has focus, without
    // relying on the platform's keyboard focus. The dialog must be open.
    void key(Qt::Key k) {
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
        QApplication::sendEvent(alert->window()->focusWidget() ? alert->window()->focusWidget() : alert->window(),
                                &press);
        processEvents();
    }

    LogCapture log;
    RecordingPresenter presenter;
    std::shared_ptr<MenuBarViewModel> menuBar = std::make_shared<MenuBarViewModel>();
    std::unique_ptr<ConnectRequestAlert> alert =
        std::make_unique<ConnectRequestAlert>(menuBar, ConnectRequestAlert::Options{false});
    std::vector<bool> answers;
};

TEST_F(ConnectDialogTest, ClosesMenuAndPopoverFirstAndShowsTheNameAsPlainText) {
    show("<b>Eve</b>\n");
    EXPECT_EQ(presenter.calls, (std::vector<std::string>{"close menu", "close popover"}));
    const auto texts = log.texts();
    const auto closing = std::find(texts.begin(), texts.end(), "MenuBarViewModel: Programmatically closing menu bar");
    const auto popover = std::find(texts.begin(), texts.end(), "MenuBarViewModel: Closing qr code popover");
    // The comparison also proves that the first line was logged: a missing one would give end(),
    // which is not less than any position.
    EXPECT_TRUE(closing < popover && popover != texts.end()) << log.dump();
    EXPECT_TRUE(log.hasExact(AppLogLevel::information, LogChannel::general(),
                             "AlertHelper: Showing connect dialog as modal alert"))
        << log.dump();
    auto* window = alert->window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowModality(), Qt::ApplicationModal);
    auto* message = window->findChild<QLabel*>("alert-message");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    // The tags must appear literally, which shows the name is not read as rich text.
    EXPECT_TRUE(message->text().contains(QStringLiteral("<b>Eve</b>")));
    EXPECT_EQ(button("yes")->text().toStdString(), "Yes");
    EXPECT_EQ(button("no")->text().toStdString(), "No (9)");
}

// The name starts with a right-to-left override, goes on with 272 wide letters and ends in a line
// break. Unescaped, the override could turn the rest of the question around, and the unbroken run
// could stretch the window.
TEST_F(ConnectDialogTest, AHostileNameNeitherReordersTheQuestionNorWidensTheDialog) {
    show("\u202E" + std::string(272, 'W') + "END\n");
    auto* window = alert->window();
    ASSERT_NE(window, nullptr);
    // Resizes to what the content asks for, so the width check below measures the effect of the
    // long name.
    window->adjustSize();
    processEvents();
    auto message = window->findChild<QLabel*>("alert-message")->text();
    // Zero-width spaces are removed before comparing, since one inside a run such as "WWW" would
    // break the match.
    message.remove(QChar(0x200B));
    EXPECT_TRUE(message.contains(QString::fromUtf8("\u2068\\u202eWWW"))) << message.toStdString();
    EXPECT_TRUE(message.contains(QString::fromUtf8("WWEND\\n\u2069"))) << "the end of the name shows";
    EXPECT_TRUE(message.endsWith(QString::fromStdString(localized("allow_request_description2"))));
    EXPECT_LE(window->width(), 520);
    // The size hint is checked as well, because the actual width could be held down while the
    // layout still asks for more.
    EXPECT_LE(window->sizeHint().width(), 520);
}

TEST_F(ConnectDialogTest, TheCountdownRunsOnAPreciseTimer) {
    // Uses the default options, unlike the fixture's alert, because this test needs the real
    // timer.
    ConnectRequestAlert timed(menuBar);
    timed.show("Ann's phone", ConnectDialogAnswer([](bool) {}));
    auto* timer = timed.window()->findChild<QTimer*>("countdown-timer");
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->timerType(), Qt::PreciseTimer) << "a coarse timer ends the nine seconds up to half a second off";
    // One tick a second, and nine ticks make up the whole countdown.
    EXPECT_EQ(timer->interval(), 1000);
}

// The label starts at 9, so three ticks leave 6. The nine further ticks after closing would run a
// leftover countdown to its end and add a "no" to the answers.
TEST_F(ConnectDialogTest, YesAfterThreeTicksAnswersTrueOnce) {
    show();
    for (int i = 0; i < 3; ++i) alert->tick();
    EXPECT_EQ(button("no")->text().toStdString(), "No (6)");
    button("yes")->click();
    processEvents();
    EXPECT_EQ(answers, std::vector<bool>{true});
    EXPECT_EQ(alert->window(), nullptr) << "the dialog closed";
    for (int i = 0; i < 9; ++i) alert->tick();
    EXPECT_EQ(answers, std::vector<bool>{true});
}

// Eight ticks bring the label to 1 with no answer yet; the ninth answers instead of showing 0.
TEST_F(ConnectDialogTest, NineTicksAnswerNoAndClose) {
    show();
    for (int i = 0; i < 8; ++i) alert->tick();
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(button("no")->text().toStdString(), "No (1)");
    alert->tick();
    processEvents();
    EXPECT_EQ(answers, std::vector<bool>{false});
    EXPECT_EQ(alert->window(), nullptr);
}

// The same alert object is shown three times, so this also checks that it can be used again after
// it has closed.
TEST_F(ConnectDialogTest, ReturnAndEscapeAnswerNo) {
    for (auto k : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        answers.clear();
        show();
        // Without keyboard focus on "Yes", a stray Return cannot accept a request.
        EXPECT_EQ(button("yes")->focusPolicy(), Qt::NoFocus);
        key(k);
        EXPECT_EQ(answers, std::vector<bool>{false}) << k;
        EXPECT_EQ(alert->window(), nullptr) << k;
    }
}

TEST_F(ConnectDialogTest, OnAnActiveWindowItIsASheetAndItsHostGoingAwayAnswersNo) {
    auto host = std::make_unique<QWidget>();
    host->show();
    // Activation is set by hand, since a test run cannot count on the window system to give it.
    // The ASSERT below stops the test if it did not take effect.
    QApplication::setActiveWindow(host.get());
    processEvents();
    ASSERT_EQ(QApplication::activeWindow(), host.get());
    show();
    EXPECT_TRUE(
        log.hasExact(AppLogLevel::information, LogChannel::general(), "AlertHelper: Showing connect dialog as sheet"));
    ASSERT_NE(alert->window(), nullptr);
    EXPECT_EQ(alert->window()->parentWidget(), host.get());
    EXPECT_EQ(alert->window()->windowModality(), Qt::WindowModal);
    host->hide();
    processEvents();
    EXPECT_EQ(answers, std::vector<bool>{false});
    // Hiding has already answered, so destroying the host afterwards must not add a second "no".
    host.reset();
    processEvents();
    EXPECT_EQ(answers, std::vector<bool>{false});

    // Destroyed outright, the answer is "no" as well.
    host = std::make_unique<QWidget>();
    host->show();
    QApplication::setActiveWindow(host.get());
    processEvents();
    show();
    // The dialog is a child of the host, so Qt deletes it along with the host and no normal close
    // takes place. The second false in the list comes from this path, the first from hiding.
    host.reset();
    processEvents();
    EXPECT_EQ(answers, (std::vector<bool>{false, false}));
}

// With the only other window minimised and none active, the dialog must stand alone; as a child of
// a minimised window it could stay out of sight.
TEST_F(ConnectDialogTest, AMinimisedWindowIsNoHost) {
    auto host = std::make_unique<QWidget>();
    host->showMinimized();
    processEvents();
    QApplication::setActiveWindow(nullptr);
    show();
    ASSERT_NE(alert->window(), nullptr);
    EXPECT_EQ(alert->window()->parentWidget(), nullptr);
    button("no")->click();
    processEvents();
    EXPECT_EQ(answers, std::vector<bool>{false});
}

class AlertHelperTest : public ::testing::Test {
protected:
    AlertHelperTest() { qtApp(); }
    // A failed ASSERT can leave an alert open, and find() in a later test would then pick up the
    // wrong one. Only widgets whose name ends in "-alert" are deleted.
    ~AlertHelperTest() override {
        for (auto* w : QApplication::topLevelWidgets())
            if (w->objectName().endsWith(QLatin1String("-alert"))) delete w;
        processEvents();
    }
    // Hidden widgets are skipped, because a closed alert may still exist while its deletion is
    // pending.
    static QWidget* find(const char* name) {
        for (auto* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String(name) && w->isVisible()) return w;
        return nullptr;
    }
};

// The counter stays at 0 after the cancel and reaches 1 after the confirm, so the cancelled
// alert's action has not run late either.
TEST_F(AlertHelperTest, ConfirmationRunsItsActionOnlyOnConfirm) {
    int confirmed = 0;
    AlertHelper::showConfirmation("Remove?", "Gone for good.", "Remove", std::string("Cancel"), [&] { ++confirmed; });
    auto* alert = find("confirmation-alert");
    ASSERT_NE(alert, nullptr);
    alert->findChild<QPushButton*>("cancel")->click();
    processEvents();
    EXPECT_EQ(confirmed, 0);

    AlertHelper::showConfirmation("Remove?", "Gone for good.", "Remove", std::string(""), [&] { ++confirmed; });
    alert = find("confirmation-alert");
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->findChildren<QPushButton*>().size(), 1) << "an empty cancel title gives one button";
    alert->findChild<QPushButton*>("confirm")->click();
    processEvents();
    EXPECT_EQ(confirmed, 1);
}

// The launcher records URLs instead of opening them. The expected one is the folder holding b.zip,
// not the archive itself, and the notice stays open after that click until "ok" closes it.
TEST_F(AlertHelperTest, TheSupportNoticeShowsAddressAndBundleSelectableAndOpensTheFolder) {
    auto launcher = std::make_shared<RecordingLauncher>();
    showSupportNotice("support@vantorelle.app",
                      std::filesystem::path("/run/user/1000/vantorelle-desktop/Support/b.zip"), launcher);
    auto* notice = find("support-notice-alert");
    ASSERT_NE(notice, nullptr);
    for (const char* name : {"support-address", "support-bundle-path"}) {
        auto* label = notice->findChild<QLabel*>(name);
        ASSERT_NE(label, nullptr) << name;
        EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse) << name;
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
    EXPECT_EQ(notice->findChild<QLabel*>("support-address")->text(), "support@vantorelle.app");
    EXPECT_EQ(notice->findChild<QLabel*>("support-bundle-path")->text(),
              "/run/user/1000/vantorelle-desktop/Support/b.zip");
    notice->findChild<QPushButton*>("open-folder")->click();
    EXPECT_EQ(launcher->urls, std::vector<std::string>{"file:///run/user/1000/vantorelle-desktop/Support"});
    notice->findChild<QPushButton*>("ok")->click();
    processEvents();
    EXPECT_EQ(find("support-notice-alert"), nullptr);

    showSupportNotice("support@vantorelle.app", std::nullopt, launcher);
    notice = find("support-notice-alert");
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->findChild<QPushButton*>("open-folder"), nullptr) << "no bundle, no folder to open";
}

// Three outcomes are told apart: confirming an empty field gives an empty string, cancelling gives
// nullopt, and confirming typed text gives that text. The results are compared once at the end, so
// their order and number count too.
TEST_F(AlertHelperTest, TextInputHandsTheTextEvenEmptyAndNoneOnCancel) {
    std::vector<std::optional<std::string>> results;
    const auto record = [&](std::optional<std::string> text) { results.push_back(std::move(text)); };
    AlertHelper::showTextInput("Rename", "New name:", "Rename", "Cancel", std::string("Name"), record);
    auto* alert = find("text-input-alert");
    ASSERT_NE(alert, nullptr);
    auto* field = alert->findChild<QLineEdit*>("text-input");
    // "Name" is only a placeholder, so confirming the untouched field gives "" and not "Name".
    EXPECT_EQ(field->placeholderText().toStdString(), "Name");
    alert->findChild<QPushButton*>("confirm")->click();
    processEvents();

    AlertHelper::showTextInput("Rename", "New name:", "Rename", "Cancel", std::nullopt, record);
    alert = find("text-input-alert");
    alert->findChild<QLineEdit*>("text-input")->setText("Bob");
    // Text was typed before this click, so the nullopt shows that cancelling discards it.
    alert->findChild<QPushButton*>("cancel")->click();
    processEvents();

    AlertHelper::showTextInput("Rename", "New name:", "Rename", "Cancel", std::nullopt, record);
    alert = find("text-input-alert");
    alert->findChild<QLineEdit*>("text-input")->setText("Bob");
    alert->findChild<QPushButton*>("confirm")->click();
    processEvents();
    EXPECT_EQ(results, (std::vector<std::optional<std::string>>{std::string(), std::nullopt, std::string("Bob")}));
}

}  // namespace
}  // namespace vt::test
