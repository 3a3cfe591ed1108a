#include "support/log_capture.h"

namespace vt::test {

class LogCapture::Sink final : public SystemLogSink {
public:
    bool isEnabled(EntryType) const override { return true; }
    void emit(EntryType type, const std::string& subsystem, const std::string& category,
              const std::string& text) override {
        record({type, std::nullopt, subsystem, category, text});
    }
    void emitEntry(AppLogLevel level, EntryType type, const std::string& subsystem, const std::string& category,
                   const std::string& text) override {
        record({type, level, subsystem, category, text});
    }
    void record(Entry entry) {
        std::lock_guard lock(mutex);
        entries.push_back(std::move(entry));
    }
    mutable std::mutex mutex;
    std::vector<Entry> entries;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()), previous_(Log::systemSink()) { Log::setSystemSink(sink_); }

LogCapture::~LogCapture() { Log::setSystemSink(previous_); }

std::vector<LogCapture::Entry> LogCapture::entries() const {
    std::lock_guard lock(sink_->mutex);
    return sink_->entries;
}

std::vector<std::string> LogCapture::texts() const {
    std::vector<std::string> out;
    for (const auto& e : entries()) out.push_back(e.text);
    return out;
}

std::vector<LogCapture::Entry> LogCapture::matching(const std::string& needle) const {
    std::vector<Entry> out;
    for (const auto& e : entries())
        if (e.text.find(needle) != std::string::npos) out.push_back(e);
    return out;
}

std::size_t LogCapture::countExact(AppLogLevel level, const LogChannel& channel, std::string_view text) const {
    std::size_t n = 0;
    for (const auto& e : entries())
        if (e.level == level && e.category == channel.category() && e.text == text) ++n;
    return n;
}

std::vector<LogCapture::Entry> LogCapture::withPrefix(AppLogLevel level, const LogChannel& channel,
                                                      std::string_view prefix) const {
    std::vector<Entry> out;
    for (const auto& e : entries())
        if (e.level == level && e.category == channel.category() && std::string_view(e.text).starts_with(prefix))
            out.push_back(e);
    return out;
}

std::string LogCapture::dump() const {
    std::string out;
    for (const auto& e : entries()) {
        out += e.level ? levelText(*e.level) : "(no level)";
        out += ' ';
        out += e.category;
        out += ": ";
        out += e.text;
        out += '\n';
    }
    return out;
}

void LogCapture::clear() {
    std::lock_guard lock(sink_->mutex);
    sink_->entries.clear();
}

}  // namespace vt::test
