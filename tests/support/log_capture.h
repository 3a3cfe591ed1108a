#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"

namespace vt::test {

// Captures every system-log entry (debug included) while it lives, and puts the
// previous sink back when it goes. Log lines are behaviour, so tests read them here.
class LogCapture {
public:
    struct Entry {
        SystemLogSink::EntryType type;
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
    // Entries whose text contains `needle`.
    std::vector<Entry> matching(const std::string& needle) const;
    bool contains(const std::string& needle) const { return !matching(needle).empty(); }
    std::size_t count(const std::string& needle) const { return matching(needle).size(); }
    void clear();

private:
    class Sink;
    std::shared_ptr<Sink> sink_;
    std::shared_ptr<SystemLogSink> previous_;
};

}  // namespace vt::test
