#include "platform/linux/journald_log_sink.h"

#include <sys/stat.h>
#include <syslog.h>
#include <systemd/sd-journal.h>

#include <cstdlib>

namespace vt::platform {

namespace {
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

JournaldLogSink::JournaldLogSink() : debugEnabled_(std::getenv("VANTORELLE_LOG_DEBUG") != nullptr) {}

bool JournaldLogSink::journalAvailable() {
    struct stat st {};
    return ::stat("/run/systemd/journal/socket", &st) == 0 && S_ISSOCK(st.st_mode);
}

bool JournaldLogSink::isEnabled(EntryType type) const { return type != EntryType::debug || debugEnabled_; }

void JournaldLogSink::emit(EntryType type, const std::string& subsystem, const std::string& category,
                           const std::string& text) {
    sd_journal_send("MESSAGE=%s", text.c_str(), "PRIORITY=%d", priorityFor(type), "SYSLOG_IDENTIFIER=%s",
                    subsystem.c_str(), "VANTORELLE_CATEGORY=%s", category.c_str(), nullptr);
}

std::shared_ptr<SystemLogSink> makeSystemLogSink() {
    if (JournaldLogSink::journalAvailable()) return std::make_shared<JournaldLogSink>();
    return std::make_shared<StderrLogSink>();
}

}  // namespace vt::platform
