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
    explicit FakePairedDeviceStore(std::vector<Device> devices = {}) : devices_(std::move(devices)) {}

    FetchResult fetchPairedDevices() override;
    bool containsDevice(const Uuid& deviceId) override;
    std::optional<std::string> insertDevice(const Device& device) override;
    ObserverToken addChangeObserver(std::function<void()> observer) override;
    void removeChangeObserver(ObserverToken token) override;

    // A change made elsewhere (the paired-devices window): replaces the list and reports it.
    void replaceDevices(std::vector<Device> devices);
    void failFetchesWith(std::optional<std::string> error);
    void failInsertsWith(std::optional<std::string> error);
    std::vector<Device> devices() const;
    std::size_t insertCount() const;

private:
    void notify();

    mutable std::mutex mutex_;
    std::vector<Device> devices_;
    std::optional<std::string> fetchError_;
    std::optional<std::string> insertError_;
    std::size_t inserts_ = 0;
    ObserverToken nextToken_ = 1;
    std::map<ObserverToken, std::function<void()>> observers_;
};

}  // namespace vt::test
