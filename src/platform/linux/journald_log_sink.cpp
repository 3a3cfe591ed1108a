/*
 * Turns a log entry into journald fields and sends them in one call, or falls back to a stderr
 * sink chosen once at creation. emit does not consult isEnabled, so debug entries are held back
 * only where the caller asks first.
 */
#include "platform/linux/journald_log_sink.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <syslog.h>
#include <systemd/sd-journal.h>

#include <cstdlib>

namespace vt::platform {

namespace {
// An error, for example, becomes LOG_ERR and so "PRIORITY=3"; a value outside the four cases
// counts as info.
int priorityFor(SystemLogSink::EntryType type) {
    switch (type) {
        case SystemLogSink::EntryType::debug: return LOG_DEBUG;
        case SystemLogSink::EntryType::info: return LOG_INFO;
        case SystemLogSink::EntryType::error: return LOG_ERR;
        case SystemLogSink::EntryType::fault: return LOG_CRIT;
    }
    return LOG_INFO;
}
}  // namespace

std::vector<std::string> journalFields(SystemLogSink::EntryType type, const std::string& subsystem,
                                       const std::string& category, const std::string& text) {
    return {"MESSAGE=" + text, "PRIORITY=" + std::to_string(priorityFor(type)),
            std::string("SYSLOG_IDENTIFIER=") + kJournalIdentifier, "VANTORELLE_SUBSYSTEM=" + subsystem,
            "VANTORELLE_CATEGORY=" + category};
}

// Only the variable's presence counts, so an empty value or "0" also turns debug on. It is read
// once: a later change does not reach this sink.
JournaldLogSink::JournaldLogSink() : debugEnabled_(std::getenv("VANTORELLE_LOG_DEBUG") != nullptr) {}

bool JournaldLogSink::journalAvailable() {
    struct stat st {};
    return ::stat("/run/systemd/journal/socket", &st) == 0 && S_ISSOCK(st.st_mode);
}

bool JournaldLogSink::isEnabled(EntryType type) const { return type != EntryType::debug || debugEnabled_; }

void JournaldLogSink::emit(EntryType type, const std::string& subsystem, const std::string& category,
                           const std::string& text) {
    // Each field goes as it is (no printf formatting), so a message may hold any byte but NUL.
    const auto fields = journalFields(type, subsystem, category, text);
    // The iovecs point into the strings of `fields`, which must stay alive and unchanged until the
    // send returns.
    std::vector<iovec> parts;
    parts.reserve(fields.size());
    for (const auto& field : fields) parts.push_back({const_cast<char*>(field.data()), field.size()});
    sd_journal_sendv(parts.data(), static_cast<int>(parts.size()));
}

std::shared_ptr<SystemLogSink> makeSystemLogSink() {
    if (JournaldLogSink::journalAvailable()) return std::make_shared<JournaldLogSink>();
    return std::make_shared<StderrLogSink>();
}

}  // namespace vt::platform
