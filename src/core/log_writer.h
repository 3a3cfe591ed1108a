#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/async/serial_queue.h"
#include "core/log.h"

namespace vt {

// The application's log on disk: one JSON object per line, one file per UTC day
// named "<prefix>-YYYYMMDD.jsonl", files older than fourteen days deleted. A day
// file stops growing at a size limit, its last line saying so.
// Every operation but the constructor runs on `queue()`; the caller puts it there.
class JsonLinesFileLogWriter {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    using TimePoint = std::chrono::system_clock::time_point;

    // Today's file and the fourteen days before it survive pruning.
    static constexpr std::chrono::seconds kRetention{1'209'600};
    // A peer that makes the application log in a loop must not fill the disk: 64 MiB
    // holds several hundred thousand lines, far more than a busy day writes.
    static constexpr std::uint64_t kMaxDayFileBytes = 64ull * 1024 * 1024;
    // The last line of a day file that reached kMaxDayFileBytes (level Warning, category "logging").
    static constexpr const char* kDayFileFullMessage =
        "Log file reached its size limit of 64 MiB; further lines of this day are dropped";

    JsonLinesFileLogWriter(std::filesystem::path directory, std::string filePrefix, AppLogLevel minLevel,
                           std::shared_ptr<SerialQueue> queue, Clock now,
                           std::uint64_t maxDayFileBytes = kMaxDayFileBytes);
    ~JsonLinesFileLogWriter();

    // "Logs" in the application's data folder, else in the temporary folder. Computes only.
    static std::filesystem::path defaultLogDirectory();

    const std::filesystem::path& directory() const { return directory_; }
    const std::string& filePrefix() const { return filePrefix_; }
    AppLogLevel minLevel() const { return minLevel_; }
    SerialQueue& queue() const { return *queue_; }

    void write(AppLogLevel level, std::string_view category, std::string_view message,
               const std::optional<std::string>& exception, TimePoint date);
    // Copies the newest day files (at most maxFiles) into `target`; the copies' paths, newest first.
    std::vector<std::filesystem::path> snapshotLogFiles(std::size_t maxFiles, const std::filesystem::path& target);
    // The day files as (day key, path), newest day first.
    std::vector<std::pair<std::string, std::filesystem::path>> logFiles() const;

    std::optional<std::string> parseDay(std::string_view fileName) const;
    static std::string dayKey(TimePoint date);
    // "2025-01-31T14:05:09.123Z"
    static std::string timestamp(TimePoint date);

private:
    static std::string formatLine(AppLogLevel level, std::string_view category, std::string_view message,
                                  const std::optional<std::string>& exception, TimePoint date);
    void append(const std::string& line);
    bool endsWithFullNote() const;
    void openFile(const std::string& day);
    void closeFile();
    void pruneOldFiles(TimePoint now);
    void reportFailureOnce(const std::string& message);

    const std::filesystem::path directory_;
    const std::string filePrefix_;
    const AppLogLevel minLevel_;
    const std::shared_ptr<SerialQueue> queue_;
    const Clock now_;
    const std::uint64_t maxDayFileBytes_;
    const std::size_t fullNoteSize_;  // every note line has this length: its timestamp has a fixed width

    // Confined to queue_.
    int fd_ = -1;
    std::optional<std::string> currentDay_;
    std::uint64_t fileSize_ = 0;
    bool dayFull_ = false;  // the open file holds its note; lines are dropped
    bool didReportFailure_ = false;
};

}  // namespace vt
