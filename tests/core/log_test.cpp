#include "core/log.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <thread>

#include "core/log_writer.h"
#include "core/notification_center.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace vt {
namespace {

// The file's lines, without the session-start lines that every bootstrap writes.
std::vector<nlohmann::json> fileLines(const std::filesystem::path& dir) {
    std::vector<nlohmann::json> lines;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            auto j = nlohmann::json::parse(line);
            if (j["message"].get<std::string>().rfind("Session start; ", 0) != 0) lines.push_back(std::move(j));
        }
    }
    return lines;
}

class LogFacadeTest : public ::testing::Test {
protected:
    void SetUp() override {
        writer = std::make_shared<JsonLinesFileLogWriter>(tmp / "Logs", "mac-app", AppLogLevel::information,
                                                          std::make_shared<SerialQueue>("test.file-writer"),
                                                          [] { return std::chrono::system_clock::now(); });
        Log::bootstrap(writer);
        logs.clear();
    }
    std::vector<nlohmann::json> drain() {
        writer->queue().runSync([] {});
        return fileLines(tmp / "Logs");
    }

    test::TempDir tmp;
    test::LogCapture logs;
    std::shared_ptr<JsonLinesFileLogWriter> writer;
};

TEST_F(LogFacadeTest, LevelsMapToSystemLogTypesAndOnlyInformationAndAboveReachTheFile) {
    struct Case {
        AppLogLevel level;
        SystemLogSink::EntryType type;
        const char* fileLevel;
    };
    const Case cases[] = {{AppLogLevel::debug, SystemLogSink::EntryType::debug, nullptr},
                          {AppLogLevel::information, SystemLogSink::EntryType::info, "Information"},
                          {AppLogLevel::warning, SystemLogSink::EntryType::error, "Warning"},
                          {AppLogLevel::error, SystemLogSink::EntryType::error, "Error"},
                          {AppLogLevel::critical, SystemLogSink::EntryType::fault, "Critical"}};
    for (const auto& c : cases) LogChannel::network().log(c.level, std::string("at ") + levelText(c.level));
    const auto entries = logs.entries();
    ASSERT_EQ(entries.size(), 5u);
    const auto lines = drain();
    ASSERT_EQ(lines.size(), 4u);  // no "Debug" line ever reaches the file
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(entries[i].type, cases[i].type);
        EXPECT_EQ(entries[i].category, "network");
        EXPECT_EQ(entries[i].subsystem, "voz.odedoriroverazura.divod");
    }
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(lines[i]["level"], cases[i + 1].fileLevel);
        EXPECT_EQ(lines[i]["category"], "network");
    }
}

TEST_F(LogFacadeTest, ErrorTextGoesIntoTheSystemEntryAndAFieldOfTheFileLine) {
    LogChannel::transport().log(AppLogLevel::warning, "SocketConnection: Send failed",
                                LogError(std::make_error_code(std::errc::connection_reset)));
    const auto entries = logs.entries();
    ASSERT_EQ(entries.size(), 1u);
    const auto errorText = std::make_error_code(std::errc::connection_reset).message();
    EXPECT_EQ(entries[0].text, "SocketConnection: Send failed exception=" + errorText);
    const auto lines = drain();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["message"], "SocketConnection: Send failed");
    EXPECT_EQ(lines[0]["exception"], errorText);
}

TEST_F(LogFacadeTest, OutsideTextNeverBreaksASystemLogLine) {
    LogChannel::bluetooth().log(AppLogLevel::information, "Name: evil\nFAKE ENTRY\x1b[31m \xC0\xAF");
    const auto entries = logs.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text, "Name: evil\\nFAKE ENTRY\\u001b[31m \xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(drain()[0]["message"], "Name: evil\nFAKE ENTRY\x1b[31m \xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST_F(LogFacadeTest, BootstrapLogsSessionStartEachTimeAndObservesTerminationOnce) {
    Log::bootstrap();
    Log::bootstrap();
    const auto starts = logs.withPrefix(AppLogLevel::information, LogChannel::general(), "Session start; app=");
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_NE(starts[0].text.find("; distribution=Direct; os="), std::string::npos);
    EXPECT_NE(starts[0].text.find("; device="), std::string::npos);
    EXPECT_NE(starts[0].text.find("; locale="), std::string::npos);
    EXPECT_EQ(starts[0].category, "general");

    NotificationCenter::defaultCenter().post(kApplicationWillTerminateNotification);
    EXPECT_EQ(logs.countExact(AppLogLevel::information, LogChannel::general(), "App terminating"), 1u);
    // The termination handler returns only after the file has the line.
    const auto lines = fileLines(tmp / "Logs");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["message"], "App terminating");
}

TEST_F(LogFacadeTest, ANewWriterTakesAllLaterLines) {
    LogChannel::general().log(AppLogLevel::information, "before");
    test::TempDir other;
    auto second = std::make_shared<JsonLinesFileLogWriter>(other / "Logs", "mac-app", AppLogLevel::information,
                                                           std::make_shared<SerialQueue>("test.second"),
                                                           [] { return std::chrono::system_clock::now(); });
    Log::bootstrap(second);
    EXPECT_EQ(Log::currentWriter(), second);
    LogChannel::general().log(AppLogLevel::information, "after");
    second->queue().runSync([] {});
    const auto lines = fileLines(other / "Logs");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["message"], "after");
}

TEST_F(LogFacadeTest, LinesFromManyThreadsArriveWholeAndInEachThreadsOrder) {
    constexpr int kThreads = 8, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                LogChannel::general().log(AppLogLevel::information,
                                          "T" + std::to_string(t) + " " + std::to_string(i) + std::string(100, 'x'));
        });
    }
    for (auto& th : threads) th.join();
    const auto lines = drain();  // parse() throws on any torn line
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    std::vector<int> next(kThreads, 0);
    for (const auto& line : lines) {
        const std::string m = line["message"];
        const int t = std::stoi(m.substr(1));
        const int i = std::stoi(m.substr(m.find(' ') + 1));
        ASSERT_EQ(i, next[t]++) << "thread " << t;
    }
}

TEST(LogLevelTest, RawValues) {
    EXPECT_EQ(appLogLevelFromRaw(0), AppLogLevel::debug);
    EXPECT_EQ(appLogLevelFromRaw(4), AppLogLevel::critical);
    EXPECT_EQ(appLogLevelFromRaw(5), std::nullopt);
    EXPECT_EQ(appLogLevelFromRaw(-1), std::nullopt);
    EXPECT_LT(AppLogLevel::warning, AppLogLevel::error);
}

TEST(LogChannelTest, SixChannelsWithTheirCategories) {
    EXPECT_EQ(LogChannel::transport().category(), "transport");
    EXPECT_EQ(LogChannel::general().category(), "general");
    EXPECT_EQ(LogChannel::permission().category(), "permission");
    EXPECT_EQ(LogChannel::bluetooth().category(), "bluetooth");
    EXPECT_EQ(LogChannel::network().category(), "network");
    EXPECT_EQ(LogChannel::presentation().category(), "presentation");
}

}  // namespace
}  // namespace vt
