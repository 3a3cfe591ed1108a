#include "support/fake_paired_device_store.h"

namespace vt::test {

PairedDeviceLookup::FetchResult FakePairedDeviceStore::fetchPairedDevices() {
    std::lock_guard lock(mutex_);
    if (fetchError_) return *fetchError_;
    return devices_;
}

bool FakePairedDeviceStore::containsDevice(const Uuid& deviceId) {
    std::lock_guard lock(mutex_);
    for (const auto& d : devices_)
        if (d.uuid == deviceId) return true;
    return false;
}

std::optional<std::string> FakePairedDeviceStore::insertDevice(const Device& device) {
    {
        std::lock_guard lock(mutex_);
        if (insertError_) return insertError_;
        devices_.push_back(device);
        ++inserts_;
    }
    notify();
    return std::nullopt;
}

PairedDeviceLookup::ObserverToken FakePairedDeviceStore::addChangeObserver(std::function<void()> observer) {
    std::lock_guard lock(mutex_);
    const auto token = nextToken_++;
    observers_[token] = std::move(observer);
    return token;
}

void FakePairedDeviceStore::removeChangeObserver(ObserverToken token) {
    std::lock_guard lock(mutex_);
    observers_.erase(token);
}

void FakePairedDeviceStore::replaceDevices(std::vector<Device> devices) {
    {
        std::lock_guard lock(mutex_);
        devices_ = std::move(devices);
    }
    notify();
}

void FakePairedDeviceStore::failFetchesWith(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    fetchError_ = std::move(error);
}

void FakePairedDeviceStore::failInsertsWith(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    insertError_ = std::move(error);
}

std::vector<Device> FakePairedDeviceStore::devices() const {
    std::lock_guard lock(mutex_);
    return devices_;
}

std::size_t FakePairedDeviceStore::insertCount() const {
    std::lock_guard lock(mutex_);
    return inserts_;
}

void FakePairedDeviceStore::notify() {
    std::vector<std::function<void()>> observers;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [token, observer] : observers_) observers.push_back(observer);
    }
    for (const auto& observer : observers) observer();
}

}  // namespace vt::test
