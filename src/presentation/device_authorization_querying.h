#pragma once

namespace vt {

// What the presentation manager asks of the device authorisation (which lives
// in the connection subsystem and implements this). Main thread only.
class DeviceAuthorizationQuerying {
public:
    virtual ~DeviceAuthorizationQuerying() = default;
    // True when at least one phone is connected, none over Wi-Fi, and every phone
    // connected over Bluetooth speaks the legacy text protocol; false otherwise,
    // also when no phone is connected.
    virtual bool hasOnlyLegacyConnections() = 0;
    // True when at least one phone is connected, by any transport.
    virtual bool hasConnectedPhones() = 0;
};

}  // namespace vt
