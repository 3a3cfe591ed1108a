#include "core/log_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "core/standard_folders.h"
#include "core/text.h"

namespace vt {

namespace {
// The writer's own failure report goes to the system log under this subsystem and category.
constexpr const char* kInternalSubsystem = "vantorelle-desktop";
constexpr const char* kInternalCategory = "logging";

std::tm utcTime(std::time_t t) {
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    return tm;
}
}  // namespace

JsonLinesFileLogWriter::JsonLinesFileLogWriter(std::filesystem::path directory, std::string filePrefix,
                                               AppLogLevel minLevel, std::shared_ptr<SerialQueue> queue, Clock now,
                                               std::uint64_t maxDayFileBytes)
    : directory_(std::move(directory)),
      filePrefix_(std::move(filePrefix)),
      minLevel_(minLevel),
      queue_(std::move(queue)),
      now_(std::move(now)),
      maxDayFileBytes_(maxDayFileBytes),
      fullNoteSize_(
          formatLine(AppLogLevel::warning, kInternalCategory, kDayFileFullMessage, std::nullopt, TimePoint{}).size()) {}

JsonLinesFileLogWriter::~JsonLinesFileLogWriter() { closeFile(); }

std::filesystem::path JsonLinesFileLogWriter::defaultLogDirectory() {
    auto support = folders::applicationSupportDirectory();
    if (!support.empty()) return support / "Logs";
    return std::filesystem::temp_directory_path() / "Logs";
}

std::string JsonLinesFileLogWriter::dayKey(TimePoint date) {
    const auto secs = std::chrono::floor<std::chrono::seconds>(date);
    const auto tm = utcTime(static_cast<std::time_t>(secs.time_since_epoch().count()));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return buf;
}

std::string JsonLinesFileLogWriter::timestamp(TimePoint date) {
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(date);
    const auto secs = std::chrono::floor<std::chrono::seconds>(ms);
    const auto millis = (ms - secs).count();
    const auto tm = utcTime(static_cast<std::time_t>(secs.time_since_epoch().count()));
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(millis));
    return buf;
}

std::string JsonLinesFileLogWriter::formatLine(AppLogLevel level, std::string_view category, std::string_view message,
                                               const std::optional<std::string>& exception, TimePoint date) {
    std::string line;
    line.reserve(96 + message.size());
    line += "{\"timestampUtc\":";
    line += jsonQuoted(timestamp(date));
    line += ",\"level\":";
    line += jsonQuoted(levelText(level));
    line += ",\"category\":";
    line += jsonQuoted(category);
    line += ",\"message\":";
    line += jsonQuoted(message);
    if (exception) {
        line += ",\"exception\":";
        line += jsonQuoted(*exception);
    }
    line += "}\n";
    return line;
}

void JsonLinesFileLogWriter::write(AppLogLevel level, std::string_view category, std::string_view message,
                                   const std::optional<std::string>& exception, TimePoint date) {
    const auto key = dayKey(date);
    if (fd_ >= 0 && currentDay_ && *currentDay_ < key) closeFile();
    if (fd_ < 0) openFile(key);
    if (fd_ < 0 || dayFull_) return;

    const auto line = formatLine(level, category, message, exception, date);
    // Room for the note is always kept, so a full file ends with it and never passes the limit.
    if (fileSize_ + line.size() + fullNoteSize_ > maxDayFileBytes_) {
        dayFull_ = true;
        if (fileSize_ + fullNoteSize_ <= maxDayFileBytes_)
            append(formatLine(AppLogLevel::warning, kInternalCategory, kDayFileFullMessage, std::nullopt, date));
        return;
    }
    append(line);
}

void JsonLinesFileLogWriter::append(const std::string& line) {
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const auto n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            reportFailureOnce(std::string("Failed to write log line: ") + std::strerror(errno));
            return;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
        fileSize_ += static_cast<std::uint64_t>(n);
    }
}

// True when the open file ends with the note of a full day, written before this process (or writer) began.
bool JsonLinesFileLogWriter::endsWithFullNote() const {
    if (fileSize_ < fullNoteSize_) return false;
    std::string tail(fullNoteSize_, '\0');
    const auto n = ::pread(fd_, tail.data(), tail.size(), static_cast<off_t>(fileSize_ - fullNoteSize_));
    if (n != static_cast<ssize_t>(tail.size())) return false;
    const std::string ending = ",\"message\":" + jsonQuoted(kDayFileFullMessage) + "}\n";
    return tail.size() >= ending.size() && tail.compare(tail.size() - ending.size(), ending.size(), ending) == 0;
}

void JsonLinesFileLogWriter::openFile(const std::string& day) {
    std::error_code ec;
    std::filesystem::create_directories(directory_, ec);
    if (ec) {
        reportFailureOnce("Failed to prepare log directory: " + ec.message());
        return;
    }
    const std::string name = filePrefix_ + "-" + day + ".jsonl";
    const auto path = directory_ / name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        reportFailureOnce("open() failed for " + name + ", errno=" + std::to_string(errno));
        return;
    }
    fd_ = fd;
    currentDay_ = day;
    struct stat st {};
    fileSize_ = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    dayFull_ = endsWithFullNote();
    pruneOldFiles(now_());
}

void JsonLinesFileLogWriter::closeFile() {
    if (fd_ >= 0) ::close(fd_);  // a close error is of no use here
    fd_ = -1;
    currentDay_.reset();
    fileSize_ = 0;
    dayFull_ = false;
}

void JsonLinesFileLogWriter::pruneOldFiles(TimePoint now) {
    const auto cutoff = dayKey(now - kRetention);
    for (const auto& [day, path] : logFiles()) {
        if (day < cutoff) {
            std::error_code ec;
            std::filesystem::remove(path, ec);
        }
    }
}

std::vector<std::pair<std::string, std::filesystem::path>> JsonLinesFileLogWriter::logFiles() const {
    std::vector<std::pair<std::string, std::filesystem::path>> files;
    std::error_code ec;
    std::filesystem::directory_iterator it(directory_, ec);
    if (ec) return files;
    for (const auto& entry : it) {
        const auto name = entry.path().filename().string();
        if (name.empty() || name.front() == '.') continue;
        if (auto day = parseDay(name)) files.emplace_back(*day, entry.path());
    }
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    return files;
}

std::optional<std::string> JsonLinesFileLogWriter::parseDay(std::string_view fileName) const {
    const std::string head = filePrefix_ + "-";
    constexpr std::string_view tail = ".jsonl";
    if (fileName.size() != head.size() + 8 + tail.size()) return std::nullopt;
    if (fileName.substr(0, head.size()) != head) return std::nullopt;
    if (fileName.substr(fileName.size() - tail.size()) != tail) return std::nullopt;
    const auto digits = fileName.substr(head.size(), 8);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    return std::string(digits);
}

std::vector<std::filesystem::path> JsonLinesFileLogWriter::snapshotLogFiles(std::size_t maxFiles,
                                                                            const std::filesystem::path& target) {
    std::vector<std::filesystem::path> copies;
    auto files = logFiles();
    if (files.size() > maxFiles) files.resize(maxFiles);
    for (const auto& [day, path] : files) {
        const auto name = path.filename();
        const auto dest = target / name;
        std::error_code statusError, ec;
        if (std::filesystem::exists(std::filesystem::symlink_status(dest, statusError)))
            std::filesystem::remove_all(dest, ec);
        if (!ec) std::filesystem::copy_file(path, dest, ec);
        if (ec) {
            reportFailureOnce("Failed to snapshot log file " + name.string() + ": " + ec.message());
            continue;
        }
        copies.push_back(dest);
    }
    return copies;
}

void JsonLinesFileLogWriter::reportFailureOnce(const std::string& message) {
    if (didReportFailure_) return;
    didReportFailure_ = true;
    if (auto sink = Log::systemSink()) {
        sink->emit(SystemLogSink::EntryType::error, kInternalSubsystem, kInternalCategory,
                   logSafeText("File logging is failing (further failures are silent): " + message));
    }
}

}  // namespace vt
