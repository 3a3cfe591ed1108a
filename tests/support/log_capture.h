#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"

namespace vt::test {

// Captures every system-log entry (debug included) while it lives, and puts the
// previous sink back when it goes. Log lines are behaviour, so tests read them here:
// prefer the exact forms, which check the level and the channel as well as the text.
class LogCapture {
public:
    struct Entry {
        SystemLogSink::EntryType type;
        // The channel level; no value for the writer's own failure reports, which have none.
        std::optional<AppLogLevel> level;
        std::string subsystem;
        std::string category;
        std::string text;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Entry> entries() const;
    std::vector<std::string> texts() const;
    // Entries whose text contains `needle`, at any level and on any channel.
    std::vector<Entry> matching(const std::string& needle) const;
    bool contains(const std::string& needle) const { return !matching(needle).empty(); }
    std::size_t count(const std::string& needle) const { return matching(needle).size(); }

    // Entries whose whole text is `text`, logged at `level` on `channel`.
    std::size_t countExact(AppLogLevel level, const LogChannel& channel, std::string_view text) const;
    bool hasExact(AppLogLevel level, const LogChannel& channel, std::string_view text) const {
        return countExact(level, channel, text) > 0;
    }
    // Entries at `level` on `channel` whose text starts with `prefix` (for lines that end in an
    // address or an error text the test cannot know).
    std::vector<Entry> withPrefix(AppLogLevel level, const LogChannel& channel, std::string_view prefix) const;
    // Every entry as "<Level> <category>: <text>", for failure messages.
    std::string dump() const;
    void clear();

private:
    class Sink;
    std::shared_ptr<Sink> sink_;
    std::shared_ptr<SystemLogSink> previous_;
};

}  // namespace vt::test
