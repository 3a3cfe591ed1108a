#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace vt {

class JsonLinesFileLogWriter;

enum class AppLogLevel : int { debug = 0, information = 1, warning = 2, error = 3, critical = 4 };

std::optional<AppLogLevel> appLogLevelFromRaw(int raw);
// "Debug", "Information", "Warning", "Error", "Critical"
const char* levelText(AppLogLevel level);

// The error attached to a log call; only its text is kept.
struct LogError {
    std::string text;
    explicit LogError(std::string t) : text(std::move(t)) {}
    LogError(const std::exception& e) : text(e.what()) {}        // NOLINT(google-explicit-constructor)
    LogError(const std::error_code& ec) : text(ec.message()) {}  // NOLINT(google-explicit-constructor)
};

// Where the system-log leg of every call goes: journald in the application,
// stderr without a journal, a capturing double in tests.
class SystemLogSink {
public:
    // The entry types of the unified log, which the levels map onto.
    enum class EntryType { debug, info, error, fault };

    virtual ~SystemLogSink() = default;
    virtual bool isEnabled(EntryType type) const = 0;
    // `text` is the whole entry (the message, then " exception=" and the error text when there is one).
    virtual void emit(EntryType type, const std::string& subsystem, const std::string& category,
                      const std::string& text) = 0;
    // A channel's entry, with the level it was logged at; sinks that keep only the entry type
    // need not override it.
    virtual void emitEntry(AppLogLevel /*level*/, EntryType type, const std::string& subsystem,
                           const std::string& category, const std::string& text) {
        emit(type, subsystem, category, text);
    }
};

SystemLogSink::EntryType systemLogEntryType(AppLogLevel level);

// Writes to stderr; debug entries only when VANTORELLE_LOG_DEBUG is set.
class StderrLogSink final : public SystemLogSink {
public:
    StderrLogSink();
    bool isEnabled(EntryType type) const override;
    void emit(EntryType type, const std::string& subsystem, const std::string& category,
              const std::string& text) override;

private:
    bool debugEnabled_;
    std::mutex mutex_;
};

// One of the six process-wide log channels.
class LogChannel {
public:
    explicit LogChannel(std::string category) : category_(std::move(category)) {}
    const std::string& category() const { return category_; }

    // Queues the file record (information and above), then writes the system-log entry.
    // Never fails towards its caller; callable from any thread.
    void log(AppLogLevel level, std::string_view message, const std::optional<LogError>& error = std::nullopt) const;
    // Whether a line of `level` goes anywhere (the file or the system log); a hot path
    // asks before it builds a debug line that is usually dropped.
    bool isEnabled(AppLogLevel level) const;

    static const LogChannel& transport();
    static const LogChannel& general();
    static const LogChannel& permission();
    static const LogChannel& bluetooth();
    static const LogChannel& network();
    static const LogChannel& presentation();

private:
    std::string category_;
};

// Process-wide logging state: the file writer slot, start-up and termination.
class Log {
public:
    static constexpr const char* kFallbackSubsystem = "voz.odedoriroverazura.divod";
    // How long a line logged to the default file writer waits at most for its batch to be written.
    static constexpr std::chrono::milliseconds kFileLogBatchDelay{20};

    // The system log's subsystem: the bundle identifier, which a Linux build does not have.
    static const std::string& subsystem();

    // Starts logging (session-start line, will-terminate observer once); installs `writer` when given.
    static void bootstrap(std::shared_ptr<JsonLinesFileLogWriter> writer = nullptr);
    // The process-wide writer, made on first use.
    static std::shared_ptr<JsonLinesFileLogWriter> currentWriter();
    // The machine's model text, or no value.
    static std::optional<std::string> hardwareModel();
    // The system's name and version with the kernel's, "Debian GNU/Linux 12 (bookworm) (Linux 6.1.0)".
    static std::string operatingSystemVersion();
    // Logs "App terminating" and waits until every queued file line is written.
    static void handleAppWillTerminate();
    static void logSessionStart();

    static void setSystemSink(std::shared_ptr<SystemLogSink> sink);
    static std::shared_ptr<SystemLogSink> systemSink();
};

}  // namespace vt
