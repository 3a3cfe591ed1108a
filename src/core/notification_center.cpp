#include "core/notification_center.h"

#include <vector>

namespace vt {

NotificationCenter& NotificationCenter::defaultCenter() {
    static auto* center = new NotificationCenter;  // outlives every observer, never destroyed
    return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(const std::string& name, Observer observer) {
    std::lock_guard lock(mutex_);
    const Token token = nextToken_++;
    observers_.emplace(name, std::make_pair(token, std::move(observer)));
    return token;
}

void NotificationCenter::removeObserver(Token token) {
    std::lock_guard lock(mutex_);
    for (auto it = observers_.begin(); it != observers_.end(); ++it) {
        if (it->second.first == token) {
            observers_.erase(it);
            return;
        }
    }
}

void NotificationCenter::post(const std::string& name) {
    std::vector<Observer> toCall;
    {
        std::lock_guard lock(mutex_);
        auto [first, last] = observers_.equal_range(name);
        for (auto it = first; it != last; ++it) toCall.push_back(it->second.second);
    }
    for (auto& observer : toCall) observer();  // outside the lock: an observer may post or observe
}

}  // namespace vt
