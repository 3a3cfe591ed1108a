#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vt::platform {
class BluezBusLoop;
}

namespace vt::test {

// A small stand-in for the desktop's RemoteDesktop portal on a private bus: it
// owns "org.freedesktop.portal.Desktop", answers CreateSession, SelectDevices
// and Start through Request objects whose Response carries the code the test
// chose, hands out restore tokens from version 2 on, records every Notify*
// call, and can close the session as the desktop would. Optionally it offers
// the host portal registry.
class StandInPortal {
public:
    struct Options {
        std::uint32_t version = 1;
        std::uint32_t availableDeviceTypes = 7;  // keyboard, pointer, touchscreen
        bool withRegistry = false;
    };

    struct Notification {
        std::string method;  // "NotifyKeyboardKeycode", ...
        double first = 0;    // keycode, keysym, button or dx
        double second = 0;   // state or dy
        friend bool operator==(const Notification&, const Notification&) = default;
        friend void PrintTo(const Notification& n, std::ostream* out) {
            *out << n.method << "(" << n.first << ", " << n.second << ")";
        }
    };

    struct DeviceSelection {
        std::uint32_t types = 0;
        std::optional<std::uint32_t> persistMode;
        std::optional<std::string> restoreToken;
    };

    static constexpr std::uint32_t kSuccess = 0;
    static constexpr std::uint32_t kCancelled = 1;
    static constexpr std::uint32_t kOther = 2;

    StandInPortal(const std::string& busAddress, Options options);
    ~StandInPortal();

    // How the following Start requests are answered (success by default), and the
    // devices a successful one grants (keyboard and pointer by default).
    void answerStartWith(std::uint32_t response, std::uint32_t devices = 3);
    // Held: Start is left unanswered, as while the desktop's dialog is up, until released.
    void holdStart();
    void releaseHeldStart();

    // Emits Closed on the current session.
    void closeSession();

    std::vector<Notification> notifications() const;
    bool waitForNotifications(std::size_t count) const;
    void clearNotifications();
    std::vector<DeviceSelection> deviceSelections() const;
    std::size_t startRequests() const;
    bool waitForStartRequests(std::size_t count) const;
    std::size_t sessionsClosedByClient() const;
    std::vector<std::string> registeredIds() const;
    // The restore token the last successful Start handed out.
    std::optional<std::string> lastIssuedToken() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::unique_ptr<platform::BluezBusLoop> loop_;
};

}  // namespace vt::test
