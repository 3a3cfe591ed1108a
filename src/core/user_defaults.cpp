#include "core/user_defaults.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include <fstream>

#include "core/log.h"
#include "core/posix_file.h"
#include "core/standard_folders.h"

namespace vt {

UserDefaults& UserDefaults::standard() {
    static UserDefaults defaults(folders::configDirectory() / "settings.json");
    return defaults;
}

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) { load(); }

namespace {
// Our own values nest a few levels at most. Reading a value copies it and every
// write dumps the whole store, both recursively, so a file nested tens of
// thousands of levels deep would overflow the stack at every start; such a file
// counts as corrupt. The limit counts objects and arrays, the file's own object included.
constexpr int kMaxNestingDepth = 32;
}  // namespace

std::optional<nlohmann::json> UserDefaults::readStored() const {
    std::ifstream in(file_, std::ios::binary);
    if (!in) return std::nullopt;  // nothing stored yet
    bool tooDeep = false;
    // The parser itself does not recurse; the callback stops it from building a deep value.
    const nlohmann::json::parser_callback_t depthCheck = [&tooDeep](int depth, nlohmann::json::parse_event_t,
                                                                    nlohmann::json&) {
        if (depth >= kMaxNestingDepth) tooDeep = true;  // the file's object is at depth 0
        return !tooDeep;
    };
    auto parsed = nlohmann::json::parse(in, depthCheck, /*allow_exceptions=*/false);
    if (parsed.is_object() && !tooDeep) return parsed;
    in.close();
    // Keep the unreadable file for the user instead of overwriting it with the next write.
    std::error_code ec;
    auto aside = file_;
    aside += ".corrupt";
    std::filesystem::rename(file_, aside, ec);
    const std::string problem = tooDeep ? "nests its values too deeply" : "is not a JSON object";
    LogChannel::general().log(AppLogLevel::warning,
                              "UserDefaults: Settings file " + problem + "; moved aside; file=" + aside.string());
    return std::nullopt;
}

void UserDefaults::load() {
    if (auto stored = readStored()) values_ = std::move(*stored);
}

void UserDefaults::write(const std::function<void(nlohmann::json&)>& change) {
    // Another process (a second start, an older version) may have written keys
    // since we read the file: the change goes onto what is on disk now, under a
    // lock that keeps two writers from interleaving, so no one's keys are lost.
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    auto lockPath = file_;
    lockPath += ".lock";
    const auto lock = openNoFollow(lockPath, O_RDWR | O_CREAT, 0600);
    if (lock.isOpen()) {
        while (::flock(lock.get(), LOCK_EX) < 0 && errno == EINTR) {
        }
    }
    // A vanished file leaves our own values as the base.
    if (auto stored = readStored()) values_ = std::move(*stored);
    change(values_);
    persist();
}  // closing the lock file releases the lock

bool UserDefaults::persist() {
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    auto tmp = file_;
    tmp += ".tmp";
    const std::string text = values_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    const bool ok = !replaceFile(file_, tmp, text, 0600, true);
    if (!ok) {
        LogChannel::general().log(AppLogLevel::error, "UserDefaults: Failed to save settings; file=" + file_.string());
    }
    return ok;
}

void UserDefaults::registerDefaults(const nlohmann::json& defaults) {
    if (!defaults.is_object()) return;
    std::lock_guard lock(mutex_);
    for (auto it = defaults.begin(); it != defaults.end(); ++it) registered_[it.key()] = it.value();
}

std::optional<nlohmann::json> UserDefaults::lookup(const std::string& key) const {
    if (auto it = values_.find(key); it != values_.end()) return *it;
    if (auto it = registered_.find(key); it != registered_.end()) return *it;
    return std::nullopt;
}

bool UserDefaults::boolForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto v = lookup(key);
    if (!v) return false;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number()) return v->get<double>() != 0.0;
    return false;
}

long long UserDefaults::integerForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto v = lookup(key);
    if (!v) return 0;
    if (v->is_number_integer()) return v->get<long long>();
    if (v->is_number_float()) {
        const double d = v->get<double>();
        if (!(d > -9.2e18 && d < 9.2e18)) return 0;  // NaN and out-of-range values read as 0
        return static_cast<long long>(d);
    }
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    return 0;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto v = lookup(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<nlohmann::json> UserDefaults::objectForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return lookup(key);
}

void UserDefaults::set(const std::string& key, nlohmann::json value) {
    std::lock_guard lock(mutex_);
    write([&](nlohmann::json& values) { values[key] = std::move(value); });
}

void UserDefaults::removeObject(const std::string& key) {
    std::lock_guard lock(mutex_);
    write([&](nlohmann::json& values) { values.erase(key); });
}

}  // namespace vt
