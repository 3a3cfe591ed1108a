#include "app/view_models/connect_dialog_countdown.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace vt {
namespace {

struct Answers {
    std::vector<bool> delivered;
    ConnectDialogAnswer answer() {
        return ConnectDialogAnswer([this](bool allowed) { delivered.push_back(allowed); });
    }
};

TEST(ConnectDialogCountdownTest, NineTicksAnswerNoOnTheNinth) {
    Answers answers;
    ConnectDialogCountdown countdown(answers.answer());
    EXPECT_EQ(countdown.remaining(), 9);
    std::vector<std::string> titles{ConnectDialogCountdown::noButtonTitle("No", countdown.remaining())};
    for (int i = 1; i <= 8; ++i) {
        EXPECT_EQ(countdown.tick(), ConnectDialogCountdown::Tick::counting) << i;
        titles.push_back(ConnectDialogCountdown::noButtonTitle("No", countdown.remaining()));
    }
    EXPECT_TRUE(answers.delivered.empty());
    EXPECT_EQ(countdown.tick(), ConnectDialogCountdown::Tick::expired);
    EXPECT_EQ(countdown.remaining(), 0);
    EXPECT_EQ(answers.delivered, std::vector<bool>{false});
    EXPECT_EQ(titles.front(), "No (9)");
    EXPECT_EQ(titles.back(), "No (1)");
    // A late click and further ticks deliver nothing more.
    EXPECT_FALSE(countdown.choose(true));
    EXPECT_EQ(countdown.tick(), ConnectDialogCountdown::Tick::ignored);
    EXPECT_EQ(answers.delivered, std::vector<bool>{false});
}

TEST(ConnectDialogCountdownTest, YesAfterThreeTicksStopsTheCountdown) {
    Answers answers;
    ConnectDialogCountdown countdown(answers.answer());
    for (int i = 0; i < 3; ++i) countdown.tick();
    EXPECT_EQ(ConnectDialogCountdown::noButtonTitle("No", countdown.remaining()), "No (6)");
    EXPECT_TRUE(countdown.choose(true));
    EXPECT_TRUE(countdown.isFinished());
    for (int i = 0; i < 9; ++i) EXPECT_EQ(countdown.tick(), ConnectDialogCountdown::Tick::ignored);
    EXPECT_FALSE(countdown.choose(false));
    EXPECT_EQ(answers.delivered, std::vector<bool>{true});
}

TEST(ConnectDialogCountdownTest, NoAtOnce) {
    Answers answers;
    ConnectDialogCountdown countdown(answers.answer());
    EXPECT_TRUE(countdown.choose(false));
    EXPECT_EQ(answers.delivered, std::vector<bool>{false});
}

TEST(ConnectDialogCountdownTest, DroppedUnansweredItAnswersNo) {
    Answers answers;
    {
        ConnectDialogCountdown countdown(answers.answer());
        countdown.tick();
    }
    EXPECT_EQ(answers.delivered, std::vector<bool>{false});
}

TEST(ConnectDialogCountdownTest, TimeOutMatchesTheDialogsNineSeconds) {
    EXPECT_EQ(ConnectDialogCountdown::kTicks * ConnectDialogCountdown::kTickInterval, ConnectRequestDialog::kTimeout);
}

}  // namespace
}  // namespace vt
