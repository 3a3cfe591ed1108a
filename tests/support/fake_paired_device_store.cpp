#include "support/fake_paired_device_store.h"

namespace vt::test {

PairedDeviceLookup::FetchResult FakePairedDeviceStore::fetchPairedDeviceIds() {
    std::lock_guard lock(mutex_);
    if (fetchError_) return *fetchError_;
    std::vector<std::optional<Uuid>> ids;
    for (const auto& r : records_) ids.push_back(r.uuid);
    return ids;
}

void FakePairedDeviceStore::savePairedDevice(const Uuid& deviceId, const std::optional<std::string>& name,
                                             std::string_view unknownName) {
    {
        std::lock_guard lock(mutex_);
        for (const auto& r : records_)
            if (r.uuid == deviceId) return;
        if (failSaves_) return;
        records_.push_back({deviceId, name ? *name : std::string(unknownName)});
        ++inserts_;
    }
    notify();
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

void FakePairedDeviceStore::replaceRecords(std::vector<Record> records) {
    {
        std::lock_guard lock(mutex_);
        records_ = std::move(records);
    }
    notify();
}

void FakePairedDeviceStore::failFetchesWith(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    fetchError_ = std::move(error);
}

void FakePairedDeviceStore::failSaves(bool fail) {
    std::lock_guard lock(mutex_);
    failSaves_ = fail;
}

std::vector<FakePairedDeviceStore::Record> FakePairedDeviceStore::records() const {
    std::lock_guard lock(mutex_);
    return records_;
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
