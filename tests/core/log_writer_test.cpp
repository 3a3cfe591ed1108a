/*
 * Writes records through JsonLinesFileLogWriter into a temporary folder and reads the day files
 * back as raw lines, so the checks cover what reaches the disk. Records go through the writer's
 * serial queue with blocking calls, and a file can be read as soon as the call returns. Two times
 * matter: the date a record carries, which decides when a new day file starts, and the fixture's
 * `now`, which the writer gets through a callback. The failure tests look at captured system log
 * entries instead.
 */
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
    // The clock callback captures the fixture and reads `now` at each call, so the writer must be
    // gone before the fixture is; tests keep it in a local variable. Each writer gets a queue of
    // its own.
    std::shared_ptr<JsonLinesFileLogWriter> makeWriter(
        std::filesystem::path dir, std::uint64_t maxDayFileBytes = JsonLinesFileLogWriter::kMaxDayFileBytes) {
        return std::make_shared<JsonLinesFileLogWriter>(
            std::move(dir), "mac-app", AppLogLevel::information, std::make_shared<SerialQueue>("test.writer"),
            [this] { return now; }, maxDayFileBytes);
    }
    // Runs one writer operation on its queue, as the facade does.
    void write(JsonLinesFileLogWriter& w, TimePoint date, std::string message = "m",
               std::optional<std::string> exception = std::nullopt) {
        // The lambda holds references to the parameters, which works only because runSync returns
        // after the work has run.
        w.queue().runSync([&] { w.write(AppLogLevel::information, "general", message, exception, date); });
    }
    void touch(const std::string& name) {
        std::filesystem::create_directories(dir);
        std::ofstream(dir / name) << "x\n";
    }

    test::TempDir tmp;
    // Declared after `tmp` because its initialiser uses it. The folder isn't created here: the
    // writer has to make it when it first writes.
    std::filesystem::path dir = tmp / "Logs";
    TimePoint now = kJan31 + hours(12);
};

TEST_F(WriterTest, DayChangeClosesTheFileAndOpensTheNextOne) {
    auto w = makeWriter(dir);
    // The two dates are one millisecond apart across midnight UTC while `now` stays at noon on the
    // 31st, so the file must follow the record's date and not the clock.
    write(*w, kJan31 - milliseconds(1), "last of the 30th");
    write(*w, kJan31, "first of the 31st");
    write(*w, kJan31 - hours(1), "late record of the 30th");  // an earlier day goes to the open file
    const auto day30 = readLines(dir / "mac-app-20250130.jsonl");
    const auto day31 = readLines(dir / "mac-app-20250131.jsonl");
    ASSERT_EQ(day30.size(), 1u);
    ASSERT_EQ(day31.size(), 2u);
    EXPECT_EQ(
        day30[0],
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
    // Raw lines: a JSON parser would sort the keys and hide their order.
    EXPECT_EQ(lines[0],
              "{\"timestampUtc\":\"2025-01-31T00:00:00.000Z\",\"level\":\"Information\",\"category\":\"general\","
              "\"message\":\"a\\\"b\\\\c\\nd/e\xC3\xA9\"}");
    EXPECT_EQ(lines[1], R"({"timestampUtc":"2025-01-31T00:00:00.000Z","level":"Information","category":"general",)"
                        R"("message":"with error","exception":"E: failed"})");
    EXPECT_EQ(lines[2],
              "{\"timestampUtc\":\"2025-01-31T00:00:00.000Z\",\"level\":\"Information\",\"category\":\"general\","
              "\"message\":\"bad \xEF\xBF\xBD utf8 \\u0001 ctl\"}");
    for (const auto& line : lines) EXPECT_TRUE(nlohmann::json::accept(line)) << line;
}

TEST_F(WriterTest, ADayFileStopsGrowingAtItsLimitWithOneLineSayingSo) {
    constexpr std::uint64_t kLimit = 1000;
    // The text says 64 MiB even under the 1000-byte limit used here: it is fixed wording. The
    // timestamp is the record's date, midnight, not the clock's noon.
    const std::string fullNote =
        R"({"timestampUtc":"2025-01-31T00:00:00.000Z","level":"Warning","category":"logging",)"
        R"("message":"Log file reached its size limit of 64 MiB; further lines of this day are dropped"})";
    const auto file = dir / "mac-app-20250131.jsonl";
    {
        auto w = makeWriter(dir, kLimit);
        // A line takes 106 or 107 bytes with its line feed and the note 176, so 100 lines would
        // need over ten times the limit. Seven lines and the note come to 918 bytes; an eighth
        // line would leave no room for the note (848 + 176 = 1024), and the size check below
        // counts the note within the limit.
        for (int i = 0; i < 100; ++i) write(*w, kJan31, "line " + std::to_string(i));
    }
    const auto lines = readLines(file);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), fullNote);
    EXPECT_NE(lines[lines.size() - 2].find("\"message\":\"line "), std::string::npos);
    EXPECT_LE(std::filesystem::file_size(file), kLimit);

    // A writer opening the full file later (a restart) neither writes nor notes it again.
    const auto size = std::filesystem::file_size(file);
    {
        auto w = makeWriter(dir, kLimit);
        write(*w, kJan31 + hours(1), "x");
        write(*w, kJan31 + hours(2), std::string(2000, 'y'));
    }
    EXPECT_EQ(std::filesystem::file_size(file), size);

    // The next day starts a file of its own.
    auto w = makeWriter(dir, kLimit);
    write(*w, kJan31 + days(1), "next day");
    EXPECT_EQ(readLines(dir / "mac-app-20250201.jsonl").size(), 1u);
}

TEST_F(WriterTest, OpeningPrunesFilesOlderThanFourteenDays) {
    // Day files for the 31 days up to and including today.
    for (int back = 0; back <= 30; ++back)
        touch("mac-app-" + JsonLinesFileLogWriter::dayKey(now - days(back)) + ".jsonl");
    touch("mac-app-20000101.json");  // not a day file: left alone
    auto w = makeWriter(dir);
    write(*w, now);
    std::vector<std::string> days;
    w->queue().runSync([&] {
        for (const auto& [day, path] : w->logFiles()) days.push_back(day);
    });
    // Today and the 14 days before it stay: 31 - 14 = 17, so 20250117 is the oldest kept and
    // 20250116 the newest removed. The list runs from newest to oldest.
    ASSERT_EQ(days.size(), 15u);
    EXPECT_EQ(days.front(), "20250131");
    EXPECT_EQ(days.back(), "20250117");
    EXPECT_TRUE(std::filesystem::exists(dir / "mac-app-20000101.json"));
}

TEST_F(WriterTest, ParseDayAcceptsOnlyPrefixHyphenEightDigitsJsonl) {
    auto w = makeWriter(dir);
    // Each refused name breaks the pattern in one place: seven or nine digits, a letter among
    // them, another ending, something after the ending, upper case, or no hyphen after the prefix.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"mac-app-20250131.jsonl", "20250131"},      {"mac-app-2025013.jsonl", std::nullopt},
        {"mac-app-2025013a.jsonl", std::nullopt},    {"mac-app-20250131.json", std::nullopt},
        {"mac-app-20250131.jsonl.gz", std::nullopt}, {"MAC-APP-20250131.jsonl", std::nullopt},
        {"mac-app20250131.jsonl", std::nullopt},     {"mac-app-202501311.jsonl", std::nullopt},
    };
    for (const auto& [name, day] : cases) EXPECT_EQ(w->parseDay(name), day) << name;
}

TEST_F(WriterTest, UncreatableDirectoryReportsOnceAndDropsRecords) {
    test::LogCapture logs;
    // A plain file as the parent makes creating the folder fail whatever rights the user has,
    // which a read-only folder would not do for root.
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
                                    "Failed to prepare log directory: ",
                                    0),
              0u)
        << entries[0].text;
}

TEST_F(WriterTest, UnopenableFileReportsErrno) {
    test::LogCapture logs;
    std::filesystem::create_directories(dir / "mac-app-20250131.jsonl");  // a folder in the file's place
    auto w = makeWriter(dir);
    write(*w, kJan31);
    ASSERT_EQ(logs.entries().size(), 1u);
    // 21 is EISDIR on Linux and macOS: open() refuses a folder when asked to write.
    EXPECT_EQ(logs.entries()[0].text,
              "File logging is failing (further failures are silent): "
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
    // touch() writes the single line "x", so this shows that the copy replaced the stale text.
    EXPECT_EQ(readLines(copies[0]), std::vector<std::string>{"x"});

    w->queue().runSync([&] { copies = w->snapshotLogFiles(2, target); });
    EXPECT_EQ(copies.size(), 2u);
}

}  // namespace
}  // namespace vt
