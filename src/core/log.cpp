/*
 * Sends each log line to two independent outputs: the file writer, through its serial queue, and
 * the system sink, on the calling thread. The current writer, the bootstrap state and the sink
 * each sit behind a mutex of their own, and callers work on shared pointers copied out under it.
 * Logging works before bootstrap(), because the first use creates a default writer and the sink
 * starts as stderr. bootstrap() can swap the writer, logs the session start and registers the
 * termination handler, which waits for the queue to run.
 */
#include "core/log.h"

#include <sys/utsname.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/build_info.h"
#include "core/log_writer.h"
#include "core/notification_center.h"
#include "core/text.h"

namespace vt {

// The range check must follow the enum: a level added beyond 4 would be refused here until the
// bound is raised.
std::optional<AppLogLevel> appLogLevelFromRaw(int raw) {
    if (raw < 0 || raw > 4) return std::nullopt;
    return static_cast<AppLogLevel>(raw);
}

const char* levelText(AppLogLevel level) {
    switch (level) {
        case AppLogLevel::debug: return "Debug";
        case AppLogLevel::information: return "Information";
        case AppLogLevel::warning: return "Warning";
        case AppLogLevel::error: return "Error";
        case AppLogLevel::critical: return "Critical";
    }
    return "Debug";
}

SystemLogSink::EntryType systemLogEntryType(AppLogLevel level) {
    switch (level) {
        case AppLogLevel::debug: return SystemLogSink::EntryType::debug;
        case AppLogLevel::information: return SystemLogSink::EntryType::info;
        // The sink's entry types used here have no warning, so warnings share the error type.
        case AppLogLevel::warning:
        case AppLogLevel::error: return SystemLogSink::EntryType::error;
        case AppLogLevel::critical: return SystemLogSink::EntryType::fault;
    }
    return SystemLogSink::EntryType::debug;
}

// ---- stderr sink ----

StderrLogSink::StderrLogSink() : debugEnabled_(std::getenv("VANTORELLE_LOG_DEBUG") != nullptr) {}

// Only debug entries can be switched off. The variable is read once, at construction, and its mere
// presence counts, even with an empty value.
bool StderrLogSink::isEnabled(EntryType type) const { return type != EntryType::debug || debugEnabled_; }

void StderrLogSink::emit(EntryType type, const std::string& subsystem, const std::string& category,
                         const std::string& text) {
    // Indexed by the numeric value of EntryType, so the order here must match the enum's.
    static constexpr const char* names[] = {"debug", "info", "error", "fault"};
    const auto stamp = JsonLinesFileLogWriter::timestamp(std::chrono::system_clock::now());
    std::lock_guard lock(mutex_);
    std::fprintf(stderr, "%s %s[%s] %s: %s\n", stamp.c_str(), subsystem.c_str(), category.c_str(),
                 names[static_cast<int>(type)], text.c_str());
}

// ---- process-wide state ----

namespace {

struct WriterBox {
    std::mutex lock;
    std::shared_ptr<JsonLinesFileLogWriter> writer;
};

// The logging state is never destroyed: the file writer's thread and late log
// calls from other threads may still use it while the process exits.
WriterBox& writerBox() {
    static auto* box = new WriterBox;
    return *box;
}

// Its lock guards the started flag and the observer token. bootstrap() takes the writer's lock
// while holding this one; taking them in the opposite order elsewhere could deadlock.
struct BootstrapState {
    std::mutex lock;
    bool started = false;
    std::optional<NotificationCenter::Token> willTerminateObserver;
};

BootstrapState& bootstrapState() {
    static auto* state = new BootstrapState;
    return *state;
}

struct SinkSlot {
    std::mutex lock;
    std::shared_ptr<SystemLogSink> sink = std::make_shared<StderrLogSink>();
};

SinkSlot& sinkSlot() {
    static auto* slot = new SinkSlot;
    return *slot;
}

// Joins the distribution's name and the kernel, as in "Name 12 (Linux 6.1.0)". Either part stands
// alone when the other can't be read, and "unknown" is left when both are missing.
std::string operatingSystemText() {
    std::string pretty;
    std::ifstream release("/etc/os-release");
    for (std::string line; std::getline(release, line);) {
        if (line.rfind("PRETTY_NAME=", 0) == 0) {
            // Skips the 12 characters of the key. Quotes are removed only as a pair, so an
            // unquoted value stays whole.
            pretty = line.substr(12);
            if (pretty.size() >= 2 && pretty.front() == '"' && pretty.back() == '"')
                pretty = pretty.substr(1, pretty.size() - 2);
        }
    }
    struct utsname u {};
    std::string kernel;
    if (::uname(&u) == 0) kernel = std::string(u.sysname) + " " + u.release;
    if (pretty.empty()) return kernel.empty() ? "unknown" : kernel;
    return kernel.empty() ? pretty : pretty + " (" + kernel + ")";
}

// The first variable that is set and not empty decides, even if it is "C" and a later one names a
// real locale. The encoding and modifier are cut off: "de_DE.UTF-8" gives "de_DE", and "C.UTF-8"
// becomes "C" and so "en_US_POSIX".
std::string localeIdentifier() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(var);
        if (!value || !*value) continue;
        std::string id(value);
        if (auto dot = id.find_first_of(".@"); dot != std::string::npos) id.resize(dot);
        if (id == "C" || id == "POSIX") return "en_US_POSIX";
        return id;
    }
    return "en_US_POSIX";
}

}  // namespace

// ---- channels ----

void LogChannel::log(AppLogLevel level, std::string_view message, const std::optional<LogError>& error) const {
    std::optional<std::string> exceptionText;
    if (error) exceptionText = error->text;

    auto writer = Log::currentWriter();
    // Taken on the calling thread, so a line that waits in the queue still carries the time it was
    // logged.
    const auto date = std::chrono::system_clock::now();

    if (writer && level >= writer->minLevel()) {
        // The item owns copies of the text, since the caller's view may be gone when it runs, and
        // a reference to the writer, which keeps it alive if bootstrap() replaces it meanwhile.
        writer->queue().submit([writer, level, category = category_, msg = std::string(message), exceptionText, date] {
            writer->write(level, category, msg, exceptionText, date);
        });
    }

    auto sink = Log::systemSink();
    const auto type = systemLogEntryType(level);
    // The writer's minimum level has no say here: a line too low for the file can still reach the
    // sink. The text is only built once the sink wants it.
    if (!sink || !sink->isEnabled(type)) return;
    std::string text(message);
    if (exceptionText) text += " exception=" + *exceptionText;
    // Cleaned after the exception text is appended, so both parts pass through logSafeText.
    sink->emitEntry(level, type, Log::subsystem(), category_, logSafeText(text));
}

// Applies the same two tests as log(), so a caller can skip building a message that neither output
// would take. A change to the conditions in one belongs in the other too.
bool LogChannel::isEnabled(AppLogLevel level) const {
    if (const auto writer = Log::currentWriter(); writer && level >= writer->minLevel()) return true;
    const auto sink = Log::systemSink();
    return sink && sink->isEnabled(systemLogEntryType(level));
}

// Like the other channels, created on first use and never freed, so the reference stays valid for
// calls made during exit.
const LogChannel& LogChannel::transport() {
    static const auto* c = new LogChannel("transport");
    return *c;
}
const LogChannel& LogChannel::general() {
    static const auto* c = new LogChannel("general");
    return *c;
}
const LogChannel& LogChannel::permission() {
    static const auto* c = new LogChannel("permission");
    return *c;
}
const LogChannel& LogChannel::bluetooth() {
    static const auto* c = new LogChannel("bluetooth");
    return *c;
}
const LogChannel& LogChannel::network() {
    static const auto* c = new LogChannel("network");
    return *c;
}
const LogChannel& LogChannel::presentation() {
    static const auto* c = new LogChannel("presentation");
    return *c;
}

// ---- Log ----

const std::string& Log::subsystem() {
    static const auto* s = new std::string(kFallbackSubsystem);  // no bundle identifier on Linux
    return *s;
}

// Creation happens under the lock, so threads racing for the first line get the same writer. The
// constructor therefore must not log through a LogChannel, which would come back here and lock the
// same mutex again.
std::shared_ptr<JsonLinesFileLogWriter> Log::currentWriter() {
    auto& box = writerBox();
    std::lock_guard lock(box.lock);
    if (!box.writer) {
        box.writer = std::make_shared<JsonLinesFileLogWriter>(
            JsonLinesFileLogWriter::defaultLogDirectory(), "mac-app", AppLogLevel::information,
            // In the background and in batches: while the writer's thread lives, logging a line
            // wakes nothing; the thread wakes once per batch, a short while after its first line,
            // and never preempts the thread that logged it. Termination and support bundles still
            // reach the file at once (runSync).
            std::make_shared<SerialQueue>("vantorelle.logging.file-writer", SerialQueue::kIdleLinger,
                                          SerialQueue::Scheduling::background, kFileLogBatchDelay),
            [] { return std::chrono::system_clock::now(); });
    }
    return box.writer;
}

// A null writer keeps the current one. Each call logs a session start, but only the first
// registers the termination observer.
void Log::bootstrap(std::shared_ptr<JsonLinesFileLogWriter> writer) {
    bool wasStarted;
    std::shared_ptr<JsonLinesFileLogWriter> replaced;
    {
        auto& state = bootstrapState();
        std::lock_guard lock(state.lock);
        if (writer) {
            auto& box = writerBox();
            std::lock_guard boxLock(box.lock);
            // Moved out rather than overwritten, so that the old writer's last reference is not
            // dropped while both locks are held.
            replaced = std::move(box.writer);
            box.writer = std::move(writer);
        }
        // Read and set under one lock, so of several concurrent calls exactly one sees false.
        wasStarted = state.started;
        state.started = true;
    }
    replaced.reset();  // outside the locks: releasing a writer may join its queue
    // Comes after the swap, so that the session line goes to the new writer.
    logSessionStart();
    if (!wasStarted) {
        auto& state = bootstrapState();
        auto token = NotificationCenter::defaultCenter().addObserver(kApplicationWillTerminateNotification,
                                                                     [] { Log::handleAppWillTerminate(); });
        std::lock_guard lock(state.lock);
        state.willTerminateObserver = token;
    }
}

void Log::logSessionStart() {
    std::ostringstream s;
    s << "Session start; app=" << build_info::version << " (" << build_info::build << ")"
      << "; distribution=Direct; os=" << operatingSystemText() << "; device=" << hardwareModel().value_or("unknown")
      << "; locale=" << localeIdentifier();
    LogChannel::general().log(AppLogLevel::information, s.str());
}

void Log::handleAppWillTerminate() {
    LogChannel::general().log(AppLogLevel::information, "App terminating");
    auto writer = currentWriter();
    // The queue runs in order, so once this empty item has run, the line above and everything
    // queued before it have been handed to the file writer.
    writer->queue().runSync([] {});
}

std::string Log::operatingSystemVersion() { return operatingSystemText(); }

// Reads the product name the firmware reports. Gives nullopt when the file can't be opened or when
// nothing usable is left after trimming.
std::optional<std::string> Log::hardwareModel() {
    std::ifstream in("/sys/devices/virtual/dmi/id/product_name", std::ios::binary);
    if (!in) return std::nullopt;
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Trims the line break at the end along with other control characters; spaces (0x20) are not
    // trimmed.
    auto isControl = [](unsigned char c) { return c < 0x20 || c == 0x7F; };
    std::size_t b = 0, e = raw.size();
    while (b < e && isControl(static_cast<unsigned char>(raw[b]))) ++b;
    while (e > b && isControl(static_cast<unsigned char>(raw[e - 1]))) --e;
    raw = raw.substr(b, e - b);
    // Text that sanitizing would alter is refused as a whole instead of being reported in a
    // changed form.
    if (raw.empty() || sanitizedUtf8(raw) != raw) return std::nullopt;
    return raw;
}

// A null sink turns this output off while the file writer carries on. The old sink may be
// destroyed under the lock here, so its destructor must not log.
void Log::setSystemSink(std::shared_ptr<SystemLogSink> sink) {
    auto& slot = sinkSlot();
    std::lock_guard lock(slot.lock);
    slot.sink = std::move(sink);
}

// Returns a shared copy, so the sink is used without holding the lock and survives being replaced
// during an emit.
std::shared_ptr<SystemLogSink> Log::systemSink() {
    auto& slot = sinkSlot();
    std::lock_guard lock(slot.lock);
    return slot.sink;
}

}  // namespace vt
