#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vt {

// The process's settings: a JSON object in a file, with a registration domain
// kept in memory whose values answer for keys never written. A write applies
// its one change to the file as it is on disk (under a lock file shared with
// other processes), so it never erases keys another process wrote, and goes to
// a temporary file that replaces the store atomically. Safe from any thread.
class UserDefaults {
public:
    // The one store of the process: "settings.json" in the configuration folder.
    static UserDefaults& standard();

    explicit UserDefaults(std::filesystem::path file);

    const std::filesystem::path& file() const { return file_; }

    // Values for keys that have not been written; registering again replaces them.
    void registerDefaults(const nlohmann::json& defaults);

    // false when missing or not a flag or number.
    bool boolForKey(const std::string& key) const;
    // 0 when missing or not a number or flag.
    long long integerForKey(const std::string& key) const;
    std::optional<std::string> stringForKey(const std::string& key) const;
    std::optional<nlohmann::json> objectForKey(const std::string& key) const;

    void set(const std::string& key, nlohmann::json value);
    void setBool(const std::string& key, bool value) { set(key, value); }
    void setInteger(const std::string& key, long long value) { set(key, value); }
    void removeObject(const std::string& key);

private:
    std::optional<nlohmann::json> lookup(const std::string& key) const;
    // The stored object; none when there is no file, or when it is unreadable (moved aside).
    std::optional<nlohmann::json> readStored() const;
    void load();
    void write(const std::function<void(nlohmann::json&)>& change);
    bool persist();

    const std::filesystem::path file_;
    mutable std::mutex mutex_;
    nlohmann::json values_ = nlohmann::json::object();
    nlohmann::json registered_ = nlohmann::json::object();
};

}  // namespace vt
