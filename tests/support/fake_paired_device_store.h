#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "connection/paired_device_lookup.h"

namespace vt::test {

// The paired phones in memory, with failures on demand. Observers run on the
// writing thread after each change, as the store reports committed writes.
class FakePairedDeviceStore final : public PairedDeviceLookup {
public:
    struct Record {
        std::optional<Uuid> uuid;
        std::string name;
        friend bool operator==(const Record&, const Record&) = default;
    };

    explicit FakePairedDeviceStore(std::vector<Record> records = {}) : records_(std::move(records)) {}

    FetchResult fetchPairedDeviceIds() override;
    void savePairedDevice(const Uuid& deviceId, const std::optional<std::string>& name,
                          std::string_view unknownName) override;
    ObserverToken addChangeObserver(std::function<void()> observer) override;
    void removeChangeObserver(ObserverToken token) override;

    // A change made elsewhere (the paired-devices window): replaces the records and reports it.
    void replaceRecords(std::vector<Record> records);
    void failFetchesWith(std::optional<std::string> error);
    // Saves then fail and change nothing.
    void failSaves(bool fail);
    std::vector<Record> records() const;
    std::size_t insertCount() const;

private:
    void notify();

    mutable std::mutex mutex_;
    std::vector<Record> records_;
    std::optional<std::string> fetchError_;
    bool failSaves_ = false;
    std::size_t inserts_ = 0;
    ObserverToken nextToken_ = 1;
    std::map<ObserverToken, std::function<void()>> observers_;
};

}  // namespace vt::test
