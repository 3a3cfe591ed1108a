#pragma once

#include <atomic>
#include <mutex>
#include <optional>

#include "presentation/device_authorization_querying.h"
#include "presentation/permission_provider.h"

namespace vt::test {

// Permissions as a test sets them; both granted by default. Accessibility
// comes the X11 way unless the test sets a desktop's state (which then also
// decides whether it is trusted).
class FakePermissionProvider final : public PermissionProvider {
public:
    std::atomic<bool> accessibilityTrusted{true};
    std::atomic<BluetoothAuthorization> bluetooth{BluetoothAuthorization::allowedAlways};
    std::atomic<int> accessibilityChecks{0};
    std::atomic<int> accessibilityRequests{0};

    bool isAccessibilityTrusted() override {
        ++accessibilityChecks;
        if (const auto state = portalState()) return state->request == AccessibilityRequest::granted;
        return accessibilityTrusted.load();
    }
    BluetoothAuthorization bluetoothAuthorization() override { return bluetooth.load(); }
    AccessibilityState accessibilityState() override {
        if (const auto state = portalState()) return *state;
        // Not counted as a check: the guide reads the state beside each check.
        return {AccessibilityRoute::xtest,
                accessibilityTrusted.load() ? AccessibilityRequest::granted : AccessibilityRequest::notAsked};
    }
    bool requestAccessibility() override {
        ++accessibilityRequests;
        const auto state = portalState();
        return state && state->route == AccessibilityRoute::remoteDesktopPortal;
    }

    void setPortalState(std::optional<AccessibilityState> state) {
        std::lock_guard lock(mutex_);
        portalState_ = state;
    }

private:
    std::optional<AccessibilityState> portalState() const {
        std::lock_guard lock(mutex_);
        return portalState_;
    }
    mutable std::mutex mutex_;
    std::optional<AccessibilityState> portalState_;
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
