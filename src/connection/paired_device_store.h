#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/uuid.h"

struct sqlite3;

namespace vt {

// A failed read or write of the paired-device store. `description` is meant for
// log lines and the user's error alert.
struct StoreError {
    std::string description;
    // SQLite's extended result code; 0 when the failure was not SQLite's.
    int code = 0;
};

// One stored phone. `objectId` is the record's identity within the store; the
// two attributes may be empty in a record the application did not write.
struct Device {
    std::int64_t objectId = 0;
    std::optional<Uuid> uuid;
    std::optional<std::string> name;
    friend bool operator==(const Device&, const Device&) = default;
};

// The phones the user has approved, kept across launches in one SQLite file,
// "DataModel.sqlite", in the given folder (created 0700; the file and its
// journal 0600). Reads go to the database; every write is one transaction that
// either commits whole or leaves the file as it was, and the observers hear of
// each committed write, never of a failed one. A database that cannot be opened
// or is damaged is left where it is: the store reports why in loadError() and
// every operation fails with that error.
//
// Not thread-safe: one owner uses it on one thread (the main actor).
class PairedDeviceStore {
public:
    static constexpr const char* kFileName = "DataModel.sqlite";
    // How long a write waits for another process holding the file's write lock
    // (a second instance of the application) before it fails; long enough for
    // any write of this small table, short enough not to stall the main thread noticeably.
    static constexpr std::chrono::milliseconds kBusyTimeout{2000};

    struct Options {
        std::chrono::milliseconds busyTimeout = kBusyTimeout;
        // Runs inside every write transaction just before it commits (tests stop a
        // writer there).
        std::function<void()> beforeCommit;
    };

    using ObserverToken = std::uint64_t;
    template <class T>
    using Result = std::variant<T, StoreError>;

    explicit PairedDeviceStore(std::filesystem::path folder) : PairedDeviceStore(std::move(folder), Options{}) {}
    PairedDeviceStore(std::filesystem::path folder, Options options);
    ~PairedDeviceStore();
    PairedDeviceStore(const PairedDeviceStore&) = delete;
    PairedDeviceStore& operator=(const PairedDeviceStore&) = delete;

    const std::filesystem::path& fileURL() const { return file_; }
    // Why the store could not be opened; no value when it is open.
    const std::optional<StoreError>& loadError() const { return loadError_; }

    // Every record, in the order they were stored.
    Result<std::vector<Device>> fetchAllDevices() const;
    // The number of records carrying `uuid`.
    Result<std::size_t> countDevices(const Uuid& uuid) const;

    // Writes. Each returns the failure, if any; a failed write changes nothing.
    // A second record with an identifier that is stored already is refused.
    std::optional<StoreError> insertDevice(const Uuid& uuid, std::string_view name);
    // Fails when the record no longer exists.
    std::optional<StoreError> renameDevice(std::int64_t objectId, std::string_view name);
    std::optional<StoreError> deleteDevice(std::int64_t objectId);
    // Deletes every record at once; `deleted`, when given, receives their number.
    std::optional<StoreError> deleteAllDevices(std::size_t* deleted = nullptr);

    // `observer` runs on the writer's thread after each committed write.
    ObserverToken addObserver(std::function<void()> observer);
    void removeObserver(ObserverToken token);

private:
    class Statement;

    std::optional<StoreError> open();
    // Runs `body` in one write transaction; commits when it returns no error and
    // rolls back otherwise. Observers hear of a commit that changed something.
    std::optional<StoreError> write(const std::function<std::optional<StoreError>(bool& changed)>& body);
    StoreError lastError(std::string_view what) const;
    void notifyObservers();

    std::filesystem::path folder_;
    std::filesystem::path file_;
    Options options_;
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db_;
    std::optional<StoreError> loadError_;
    std::map<ObserverToken, std::function<void()>> observers_;
    ObserverToken nextToken_ = 1;
};

// The write behind a "yes" in the connect-request dialog: stores the phone under
// its name, or `unknownName` when it sent none, unless a record with its
// identifier exists. Logs as the device authorisation that calls it; a failure
// is logged and leaves the store as it was.
void savePairedDevice(PairedDeviceStore& store, const Uuid& deviceId, const std::optional<std::string>& name,
                      std::string_view unknownName);

}  // namespace vt
