#include "core/log_writer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace vt {
namespace {

using namespace std::chrono;
using TimePoint = JsonLinesFileLogWriter::TimePoint;

// 2025-01-31T00:00:00Z
const TimePoint kJan31 = TimePoint(seconds(1738281600));

std::vector<std::string> readLines(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class WriterTest : public ::testing::Test {
protected:
    std::shared_ptr<JsonLinesFileLogWriter> makeWriter(std::filesystem::path dir) {
        return std::make_shared<JsonLinesFileLogWriter>(std::move(dir), "mac-app", AppLogLevel::information,
                                                        std::make_shared<SerialQueue>("test.writer"),
                                                        [this] { return now; });
    }
    // Runs one writer operation on its queue, as the facade does.
    void write(JsonLinesFileLogWriter& w, TimePoint date, std::string message = "m",
               std::optional<std::string> exception = std::nullopt) {
        w.queue().runSync([&] { w.write(AppLogLevel::information, "general", message, exception, date); });
    }
    void touch(const std::string& name) {
        std::filesystem::create_directories(dir);
        std::ofstream(dir / name) << "x\n";
    }

    test::TempDir tmp;
    std::filesystem::path dir = tmp / "Logs";
    TimePoint now = kJan31 + hours(12);
};

TEST_F(WriterTest, DayChangeClosesTheFileAndOpensTheNextOne) {
    auto w = makeWriter(dir);
    write(*w, kJan31 - milliseconds(1), "last of the 30th");
    write(*w, kJan31, "first of the 31st");
    write(*w, kJan31 - hours(1), "late record of the 30th");  // an earlier day goes to the open file
    const auto day30 = readLines(dir / "mac-app-20250130.jsonl");
    const auto day31 = readLines(dir / "mac-app-20250131.jsonl");
    ASSERT_EQ(day30.size(), 1u);
    ASSERT_EQ(day31.size(), 2u);
    EXPECT_EQ(day30[0],
              R"({"timestampUtc":"2025-01-30T23:59:59.999Z","level":"Information","category":"general","message":"last of the 30th"})");
    EXPECT_NE(day31[1].find("late record of the 30th"), std::string::npos);
    EXPECT_NE(day31[1].find("2025-01-30T23:00:00.000Z"), std::string::npos);
}

TEST_F(WriterTest, LineFormatQuotingAndKeyOrder) {
    auto w = makeWriter(dir);
    write(*w, kJan31, "a\"b\\c\nd/e\xC3\xA9");
    write(*w, kJan31, "with error", "E: failed");
    write(*w, kJan31, std::string("bad \xFF utf8 \x01 ctl"));
    const auto lines = readLines(dir / "mac-app-20250131.jsonl");
    ASSERT_EQ(lines.size(), 3u) << "a line feed in a message must never split a line";
    EXPECT_EQ(lines[0],
              "{\"timestampUtc\":\"2025-01-31T00:00:00.000Z\",\"level\":\"Information\",\"category\":\"general\","
              "\"message\":\"a\\\"b\\\\c\\nd/e\xC3\xA9\"}");
    EXPECT_EQ(lines[1].substr(lines[1].find(",\"message\"")),
              R"(,"message":"with error","exception":"E: failed"})");
    for (const auto& line : lines) {
        const auto j = nlohmann::json::parse(line);  // every line is valid JSON, even from bad input
        std::vector<std::string> keys;
        for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
        EXPECT_GE(keys.size(), 4u);
    }
    EXPECT_EQ(nlohmann::json::parse(lines[2])["message"], "bad \xEF\xBF\xBD utf8 \x01 ctl");
}

TEST_F(WriterTest, OpeningPrunesFilesOlderThanFourteenDays) {
    // Day files for the 31 days up to and including today.
    for (int back = 0; back <= 30; ++back) touch("mac-app-" + JsonLinesFileLogWriter::dayKey(now - days(back)) + ".jsonl");
    touch("mac-app-20000101.json");  // not a day file: left alone
    auto w = makeWriter(dir);
    write(*w, now);
    std::vector<std::string> days;
    w->queue().runSync([&] {
        for (const auto& [day, path] : w->logFiles()) days.push_back(day);
    });
    ASSERT_EQ(days.size(), 15u);
    EXPECT_EQ(days.front(), "20250131");
    EXPECT_EQ(days.back(), "20250117");
    EXPECT_TRUE(std::filesystem::exists(dir / "mac-app-20000101.json"));
}

TEST_F(WriterTest, ParseDayAcceptsOnlyPrefixHyphenEightDigitsJsonl) {
    auto w = makeWriter(dir);
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"mac-app-20250131.jsonl", "20250131"},
        {"mac-app-2025013.jsonl", std::nullopt},
        {"mac-app-2025013a.jsonl", std::nullopt},
        {"mac-app-20250131.json", std::nullopt},
        {"mac-app-20250131.jsonl.gz", std::nullopt},
        {"MAC-APP-20250131.jsonl", std::nullopt},
        {"mac-app20250131.jsonl", std::nullopt},
        {"mac-app-202501311.jsonl", std::nullopt},
    };
    for (const auto& [name, day] : cases) EXPECT_EQ(w->parseDay(name), day) << name;
}

TEST_F(WriterTest, UncreatableDirectoryReportsOnceAndDropsRecords) {
    test::LogCapture logs;
    std::ofstream(tmp / "blocker") << "a file where a folder should be";
    auto w = makeWriter(tmp / "blocker" / "Logs");
    write(*w, now, "one");
    write(*w, now, "two");
    const auto entries = logs.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].category, "logging");
    EXPECT_EQ(entries[0].subsystem, "vantorelle-desktop");
    EXPECT_EQ(entries[0].type, SystemLogSink::EntryType::error);
    EXPECT_EQ(entries[0].text.rfind("File logging is failing (further failures are silent): "
                                    "Failed to prepare log directory: ", 0),
              0u)
        << entries[0].text;
}

TEST_F(WriterTest, UnopenableFileReportsErrno) {
    test::LogCapture logs;
    std::filesystem::create_directories(dir / "mac-app-20250131.jsonl");  // a folder in the file's place
    auto w = makeWriter(dir);
    write(*w, kJan31);
    ASSERT_EQ(logs.entries().size(), 1u);
    EXPECT_EQ(logs.entries()[0].text, "File logging is failing (further failures are silent): "
                                      "open() failed for mac-app-20250131.jsonl, errno=21");
}

TEST_F(WriterTest, SnapshotCopiesNewestFirstAndReplacesOlderCopies) {
    touch("mac-app-20250129.jsonl");
    touch("mac-app-20250131.jsonl");
    touch("mac-app-20250130.jsonl");
    const auto target = tmp / "Support";
    std::filesystem::create_directories(target);
    std::ofstream(target / "mac-app-20250131.jsonl") << "stale copy";
    auto w = makeWriter(dir);
    std::vector<std::filesystem::path> copies;
    w->queue().runSync([&] { copies = w->snapshotLogFiles(8, target); });
    ASSERT_EQ(copies.size(), 3u);
    EXPECT_EQ(copies[0].filename(), "mac-app-20250131.jsonl");
    EXPECT_EQ(copies[2].filename(), "mac-app-20250129.jsonl");
    EXPECT_EQ(readLines(copies[0]), std::vector<std::string>{"x"});

    w->queue().runSync([&] { copies = w->snapshotLogFiles(2, target); });
    EXPECT_EQ(copies.size(), 2u);
}

}  // namespace
}  // namespace vt
