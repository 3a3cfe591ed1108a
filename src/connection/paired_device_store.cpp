#include "connection/paired_device_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <system_error>

#include "core/log.h"
#include "core/standard_folders.h"

namespace vt {

namespace fs = std::filesystem;

namespace {

// Version of the table layout below, kept in the file's user_version.
constexpr int kSchemaVersion = 1;

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS Device (id INTEGER PRIMARY KEY, uuid BLOB, name TEXT);"
    "CREATE UNIQUE INDEX IF NOT EXISTS Device_uuid ON Device(uuid);";

StoreError errorFrom(sqlite3* db, std::string_view what) {
    const int code = db ? sqlite3_extended_errcode(db) : SQLITE_NOMEM;
    std::string text(what);
    text += ": ";
    text += db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    return StoreError{std::move(text), code};
}

}  // namespace

// A prepared statement, finalised with its owner; parameters are bound, never
// spliced into the text, since names come from phones.
class PairedDeviceStore::Statement {
public:
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    void bind(int index, const Uuid& uuid) {
        sqlite3_bind_blob(stmt_, index, uuid.bytes().data(), static_cast<int>(uuid.bytes().size()), SQLITE_TRANSIENT);
    }
    void bind(int index, std::string_view text) {
        sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    void bind(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return sqlite3_step(stmt_); }

    std::int64_t int64(int column) const { return sqlite3_column_int64(stmt_, column); }
    std::optional<Uuid> uuid(int column) const {
        if (sqlite3_column_type(stmt_, column) != SQLITE_BLOB) return std::nullopt;
        const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
        Uuid::Storage bytes{};
        if (!data || sqlite3_column_bytes(stmt_, column) != static_cast<int>(bytes.size())) return std::nullopt;
        std::copy(data, data + bytes.size(), bytes.begin());
        return Uuid(bytes);
    }
    std::optional<std::string> text(int column) const {
        if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
        return std::string(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

PairedDeviceStore::PairedDeviceStore(fs::path folder, Options options)
    : folder_(std::move(folder)),
      file_(folder_ / kFileName),
      options_(std::move(options)),
      db_(nullptr, sqlite3_close_v2) {
    loadError_ = open();
    if (loadError_) db_.reset();
}

PairedDeviceStore::~PairedDeviceStore() = default;

std::optional<StoreError> PairedDeviceStore::open() {
    std::error_code ec;
    fs::create_directories(folder_.parent_path(), ec);
    if (!folders::ensurePrivateDirectory(folder_, true, ec)) {
        return StoreError{"The data folder " + folder_.string() + " cannot be used: " + ec.message(), 0};
    }

    sqlite3* raw = nullptr;
    // NOFOLLOW: a link planted where the database belongs is never followed.
    const int rc = sqlite3_open_v2(file_.c_str(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
    db_.reset(raw);
    if (rc != SQLITE_OK) return errorFrom(raw, "Cannot open " + file_.string());
    // SQLite falls back to reading a file it may not write. It would then leave
    // its read-only journal files behind, which keep the store unwritable even
    // after the user makes the file writable again; so it is refused up front.
    if (sqlite3_db_readonly(raw, "main") == 1) {
        return StoreError{"Cannot open " + file_.string() + ": the file is read-only", SQLITE_READONLY};
    }
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, static_cast<int>(options_.busyTimeout.count()));

    // SQLite gives the write-ahead log and its index the database file's mode,
    // so the file is narrowed before they exist. Owner bits stay as they are: a
    // user's read-only file stays read-only.
    fs::permissions(file_, fs::perms::group_all | fs::perms::others_all, fs::perm_options::remove, ec);
    if (ec) return StoreError{"Cannot restrict the permissions of " + file_.string() + ": " + ec.message(), 0};

    const std::string name = file_.string();
    {
        // The write-ahead log keeps the file whole when the process dies in the
        // middle of a write; FULL makes each commit durable before it reports success.
        Statement journal(raw, "PRAGMA journal_mode=WAL");
        if (!journal.ok() || journal.step() != SQLITE_ROW) return errorFrom(raw, "Cannot read " + name);
        if (journal.text(0) != "wal") {
            return StoreError{"Cannot read " + name + ": the write-ahead log cannot be enabled", 0};
        }
    }
    if (sqlite3_exec(raw, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return errorFrom(raw, "Cannot read " + name);
    }
    {
        Statement check(raw, "PRAGMA quick_check");
        if (!check.ok()) return errorFrom(raw, "Cannot read " + name);
        const int step = check.step();
        if (step != SQLITE_ROW) return errorFrom(raw, "Cannot read " + name);
        if (auto verdict = check.text(0).value_or("no verdict"); verdict != "ok") {
            // The check's first finding, on one line.
            std::replace(verdict.begin(), verdict.end(), '\n', ' ');
            return StoreError{name + " is damaged: " + verdict, SQLITE_CORRUPT};
        }
    }
    {
        Statement version(raw, "PRAGMA user_version");
        if (!version.ok() || version.step() != SQLITE_ROW) return errorFrom(raw, "Cannot read " + name);
        if (version.int64(0) > kSchemaVersion) {
            return StoreError{name + " was written by a newer version of the application", 0};
        }
    }
    const std::string schema = std::string("BEGIN IMMEDIATE;") + kSchema +
                               "PRAGMA user_version=" + std::to_string(kSchemaVersion) + ";COMMIT;";
    if (sqlite3_exec(raw, schema.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        auto error = errorFrom(raw, "Cannot prepare " + name);
        if (!sqlite3_get_autocommit(raw)) sqlite3_exec(raw, "ROLLBACK", nullptr, nullptr, nullptr);
        return error;
    }
    return std::nullopt;
}

StoreError PairedDeviceStore::lastError(std::string_view what) const {
    if (!db_) return loadError_.value_or(StoreError{"The paired-device store is not open", 0});
    return errorFrom(db_.get(), what);
}

PairedDeviceStore::Result<std::vector<Device>> PairedDeviceStore::fetchAllDevices() const {
    if (!db_) return lastError("");
    Statement query(db_.get(), "SELECT id, uuid, name FROM Device ORDER BY id");
    if (!query.ok()) return lastError("Cannot read the paired devices");
    std::vector<Device> devices;
    int rc;
    while ((rc = query.step()) == SQLITE_ROW) devices.push_back(Device{query.int64(0), query.uuid(1), query.text(2)});
    if (rc != SQLITE_DONE) return lastError("Cannot read the paired devices");
    return devices;
}

PairedDeviceStore::Result<std::size_t> PairedDeviceStore::countDevices(const Uuid& uuid) const {
    if (!db_) return lastError("");
    Statement query(db_.get(), "SELECT count(*) FROM Device WHERE uuid = ?1");
    if (!query.ok()) return lastError("Cannot count the paired devices");
    query.bind(1, uuid);
    if (query.step() != SQLITE_ROW) return lastError("Cannot count the paired devices");
    return static_cast<std::size_t>(query.int64(0));
}

std::optional<StoreError> PairedDeviceStore::write(
    const std::function<std::optional<StoreError>(bool& changed)>& body) {
    if (!db_) return lastError("");
    sqlite3* db = db_.get();
    // IMMEDIATE takes the write lock up front, so a second process makes the
    // write wait (then fail) at its start rather than at its commit.
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return lastError("Cannot start a write");
    }
    bool changed = false;
    auto error = body(changed);
    if (!error) {
        if (options_.beforeCommit) options_.beforeCommit();
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) error = lastError("Cannot save");
    }
    if (error) {
        // A failed COMMIT may leave the transaction open; nothing of it may stay behind.
        if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return error;
    }
    if (changed) notifyObservers();
    return std::nullopt;
}

std::optional<StoreError> PairedDeviceStore::insertDevice(const Uuid& uuid, std::string_view name) {
    return write([&](bool& changed) -> std::optional<StoreError> {
        Statement insert(db_.get(), "INSERT INTO Device (uuid, name) VALUES (?1, ?2)");
        if (!insert.ok()) return lastError("Cannot save the device");
        insert.bind(1, uuid);
        insert.bind(2, name);
        if (insert.step() != SQLITE_DONE) return lastError("Cannot save the device");
        changed = true;
        return std::nullopt;
    });
}

std::optional<StoreError> PairedDeviceStore::renameDevice(std::int64_t objectId, std::string_view name) {
    return write([&](bool& changed) -> std::optional<StoreError> {
        Statement update(db_.get(), "UPDATE Device SET name = ?2 WHERE id = ?1");
        if (!update.ok()) return lastError("Cannot rename the device");
        update.bind(1, objectId);
        update.bind(2, name);
        if (update.step() != SQLITE_DONE) return lastError("Cannot rename the device");
        if (sqlite3_changes(db_.get()) == 0) return StoreError{"Cannot rename the device: it is no longer stored", 0};
        changed = true;
        return std::nullopt;
    });
}

std::optional<StoreError> PairedDeviceStore::deleteDevice(std::int64_t objectId) {
    return write([&](bool& changed) -> std::optional<StoreError> {
        Statement remove(db_.get(), "DELETE FROM Device WHERE id = ?1");
        if (!remove.ok()) return lastError("Cannot delete the device");
        remove.bind(1, objectId);
        if (remove.step() != SQLITE_DONE) return lastError("Cannot delete the device");
        if (sqlite3_changes(db_.get()) == 0) return StoreError{"Cannot delete the device: it is no longer stored", 0};
        changed = true;
        return std::nullopt;
    });
}

std::optional<StoreError> PairedDeviceStore::deleteAllDevices(std::size_t* deleted) {
    std::size_t count = 0;
    auto error = write([&](bool& changed) -> std::optional<StoreError> {
        Statement remove(db_.get(), "DELETE FROM Device");
        if (!remove.ok()) return lastError("Cannot delete the devices");
        if (remove.step() != SQLITE_DONE) return lastError("Cannot delete the devices");
        count = static_cast<std::size_t>(sqlite3_changes(db_.get()));
        changed = count > 0;
        return std::nullopt;
    });
    if (deleted) *deleted = error ? 0 : count;
    return error;
}

PairedDeviceStore::ObserverToken PairedDeviceStore::addObserver(std::function<void()> observer) {
    const auto token = nextToken_++;
    observers_.emplace(token, std::move(observer));
    return token;
}

void PairedDeviceStore::removeObserver(ObserverToken token) { observers_.erase(token); }

void PairedDeviceStore::notifyObservers() {
    // An observer may add or remove observers, or write again, while it runs.
    std::vector<ObserverToken> tokens;
    for (const auto& [token, observer] : observers_) tokens.push_back(token);
    for (auto token : tokens) {
        auto it = observers_.find(token);
        if (it == observers_.end()) continue;
        auto observer = it->second;
        observer();
    }
}

void savePairedDevice(PairedDeviceStore& store, const Uuid& deviceId, const std::optional<std::string>& name,
                      std::string_view unknownName) {
    const auto& log = LogChannel::general();
    const std::string id = deviceId.uuidString();
    // A count that fails counts as none: the insert then reports the real failure.
    const auto count = store.countDevices(deviceId);
    if (const auto* n = std::get_if<std::size_t>(&count); n && *n > 0) {
        log.log(AppLogLevel::information,
                "DeviceAuthorizationManager: Device " + id + " is already saved as paired device");
        return;
    }
    log.log(AppLogLevel::information, "DeviceAuthorizationManager: Saving device " + id + " as paired device");
    if (auto error = store.insertDevice(deviceId, name ? std::string_view(*name) : unknownName)) {
        log.log(AppLogLevel::error,
                "DeviceAuthorizationManager: Failed to save device " + id + " as paired device: " + error->description);
    }
}

}  // namespace vt
