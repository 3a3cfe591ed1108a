#include "core/log_rate_limiter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vt {
namespace {

using namespace std::chrono_literals;

class LogRateLimiterTest : public ::testing::Test {
protected:
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    LogRateLimiter limiter{3, 60s, [this] { return now; }};

    // The lines written for `count` events of `kind`, numbered from `first`.
    std::vector<std::string> events(const std::string& kind, int count, int first = 0) {
        std::vector<std::string> written;
        for (int i = first; i < first + count; ++i) {
            if (auto line = limiter.filter(kind, kind + " " + std::to_string(i))) written.push_back(*line);
        }
        return written;
    }
};

TEST_F(LogRateLimiterTest, AFloodWritesItsBurstThenOneSummaryLinePerInterval) {
    EXPECT_EQ(events("accept", 100), (std::vector<std::string>{"accept 0", "accept 1", "accept 2"}));

    now += 59s;
    EXPECT_TRUE(events("accept", 10, 100).empty()) << "the window has not ended yet";

    now += 1s;
    EXPECT_EQ(events("accept", 50, 110),
              (std::vector<std::string>{"accept 110 (107 more suppressed in the last minute)"}));

    now += 60s;
    EXPECT_EQ(events("accept", 1, 160),
              (std::vector<std::string>{"accept 160 (49 more suppressed in the last minute)"}));
}

TEST_F(LogRateLimiterTest, KindsAreCountedApart) {
    EXPECT_EQ(events("accept", 5).size(), 3u);
    EXPECT_EQ(events("emptyFrame", 5).size(), 3u);
    now += 60s;
    EXPECT_EQ(events("accept", 1), (std::vector<std::string>{"accept 0 (2 more suppressed in the last minute)"}));
    EXPECT_EQ(events("emptyFrame", 1),
              (std::vector<std::string>{"emptyFrame 0 (2 more suppressed in the last minute)"}));
}

TEST_F(LogRateLimiterTest, AQuietWindowGivesTheKindAFreshBurst) {
    events("accept", 3);  // the whole burst, nothing suppressed
    now += 60s;
    EXPECT_EQ(events("accept", 4).size(), 3u);

    // After a flood has been summed up and a whole window passed with nothing held back, the burst is back.
    now += 60s;
    EXPECT_EQ(events("accept", 1).size(), 1u);  // summary of the one held back
    now += 60s;
    EXPECT_EQ(events("accept", 5), (std::vector<std::string>{"accept 0", "accept 1", "accept 2"}));
}

TEST_F(LogRateLimiterTest, DueSummariesReportAFloodThatStopped) {
    events("accept", 10);
    events("emptyFrame", 2);  // within its burst: nothing to report
    EXPECT_TRUE(limiter.takeDueSummaries().empty()) << "the window is still open";

    now += 60s;
    EXPECT_EQ(limiter.takeDueSummaries(),
              (std::vector<std::string>{"accept 9 (7 more suppressed in the last minute)"}));
    EXPECT_TRUE(limiter.takeDueSummaries().empty()) << "a count is reported once";

    // The kind stays limited for the window that the summary opened.
    EXPECT_TRUE(events("accept", 1).empty());
}

TEST_F(LogRateLimiterTest, AdmitGivesTheSameDecisionsWithoutText) {
    std::vector<std::optional<std::uint64_t>> verdicts;
    for (int i = 0; i < 5; ++i) verdicts.push_back(limiter.admit("accept"));
    now += 60s;
    verdicts.push_back(limiter.admit("accept"));
    const std::vector<std::optional<std::uint64_t>> expected{0, 0, 0, std::nullopt, std::nullopt, 2};
    EXPECT_EQ(verdicts, expected);

    limiter.admit("accept");
    now += 60s;
    EXPECT_EQ(limiter.takeDueSummaries(), (std::vector<std::string>{"accept (1 more suppressed in the last minute)"}));
}

TEST(LogRateLimiterDefaults, FiveLinesThenOneAMinuteOnTheSteadyClock) {
    LogRateLimiter limiter;
    int written = 0;
    for (int i = 0; i < 1000; ++i) written += limiter.admit("accept").has_value() ? 1 : 0;
    EXPECT_EQ(written, 5);
    EXPECT_EQ(LogRateLimiter::summarySuffix(12), " (12 more suppressed in the last minute)");
}

}  // namespace
}  // namespace vt
