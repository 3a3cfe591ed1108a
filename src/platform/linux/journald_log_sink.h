#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/log.h"

namespace vt::platform {

// The system log: journald when the journal's socket exists, otherwise stderr.
std::shared_ptr<SystemLogSink> makeSystemLogSink();

// The journal identifier of every line, so `journalctl -t vantorelle-desktop`
// finds them: the executable's name, as syslog and journald expect.
inline constexpr const char* kJournalIdentifier = "vantorelle-desktop";

// The fields of one journal entry: the message, its priority, the identifier
// above, and the subsystem and category in fields of their own.
std::vector<std::string> journalFields(SystemLogSink::EntryType type, const std::string& subsystem,
                                       const std::string& category, const std::string& text);

// Sends every entry to journald with the fields above. Debug entries only with
// VANTORELLE_LOG_DEBUG set.
class JournaldLogSink final : public SystemLogSink {
public:
    JournaldLogSink();
    bool isEnabled(EntryType type) const override;
    void emit(EntryType type, const std::string& subsystem, const std::string& category,
              const std::string& text) override;

    static bool journalAvailable();

private:
    bool debugEnabled_;
};

}  // namespace vt::platform
