#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace vt {

// Process-wide named notifications ("VantorelleGuideDidComplete", the
// application's will-terminate). Observers run on the posting thread.
class NotificationCenter {
public:
    using Token = std::uint64_t;
    using Observer = std::function<void()>;

    static NotificationCenter& defaultCenter();

    Token addObserver(const std::string& name, Observer observer);
    void removeObserver(Token token);
    void post(const std::string& name);

private:
    std::mutex mutex_;
    Token nextToken_ = 1;
    std::multimap<std::string, std::pair<Token, Observer>> observers_;
};

inline constexpr const char* kApplicationWillTerminateNotification = "ApplicationWillTerminate";

}  // namespace vt
