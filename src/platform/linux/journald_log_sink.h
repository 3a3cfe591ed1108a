#pragma once

#include <memory>

#include "core/log.h"

namespace vt::platform {

// The system log: journald when the journal's socket exists, otherwise stderr.
std::shared_ptr<SystemLogSink> makeSystemLogSink();

// Sends every entry to journald with the subsystem as SYSLOG_IDENTIFIER and the
// category in a field of its own. Debug entries only with VANTORELLE_LOG_DEBUG set.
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
