#pragma once

#include <atomic>

#include "presentation/device_authorization_querying.h"
#include "presentation/permission_provider.h"

namespace vt::test {

// Permissions as a test sets them; both granted by default.
class FakePermissionProvider final : public PermissionProvider {
public:
    std::atomic<bool> accessibilityTrusted{true};
    std::atomic<BluetoothAuthorization> bluetooth{BluetoothAuthorization::allowedAlways};
    std::atomic<int> accessibilityChecks{0};

    bool isAccessibilityTrusted() override {
        ++accessibilityChecks;
        return accessibilityTrusted.load();
    }
    BluetoothAuthorization bluetoothAuthorization() override { return bluetooth.load(); }
};

// The device authorisation's answer as a test sets it; false by default.
class FakeDeviceAuthorization final : public DeviceAuthorizationQuerying {
public:
    std::atomic<bool> onlyLegacy{false};
    std::atomic<int> questions{0};
    std::atomic<bool> phonesConnected{true};
    std::atomic<int> phoneQuestions{0};

    bool hasConnectedPhones() override {
        ++phoneQuestions;
        return phonesConnected.load();
    }

    bool hasOnlyLegacyConnections() override {
        ++questions;
        return onlyLegacy.load();
    }
};

}  // namespace vt::test
