#pragma once

#include "connection/paired_device_lookup.h"

namespace vt {

class PairedDeviceStore;

// Device authorisation's view of the SQLite paired-device store.
class PairedDeviceStoreLookup final : public PairedDeviceLookup {
public:
    // `store` must outlive this object.
    explicit PairedDeviceStoreLookup(PairedDeviceStore& store) : store_(store) {}

    FetchResult fetchPairedDeviceIds() override;
    void savePairedDevice(const Uuid& deviceId, const std::optional<std::string>& name,
                          std::string_view unknownName) override;
    ObserverToken addChangeObserver(std::function<void()> observer) override;
    void removeChangeObserver(ObserverToken token) override;

private:
    PairedDeviceStore& store_;
};

}  // namespace vt
