#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/uuid.h"

namespace vt {

// A pending Bluetooth write request, kept with a message so that a connect
// request can be answered on it. The Bluetooth transport supplies the concrete type.
class BluetoothRequest {
public:
    virtual ~BluetoothRequest() = default;
    // Tells requests apart in a log; read by no program.
    virtual std::string debugDescription() const = 0;
};

// The peer a message came from or goes to. Equality and hashing look at the
// case and the identity only, never at the pending request or the legacy flag.
class ConnectionId {
public:
    enum class Kind : std::uint8_t { bluetooth = 0, network = 1 };

    // `peerHost` is the remote address without its port, when known; like a Bluetooth
    // request it travels along but is not part of the identity.
    static ConnectionId network(std::uint64_t number, std::string peerHost = {}) {
        return ConnectionId(Kind::network, number, {}, {}, false, std::move(peerHost));
    }
    static ConnectionId bluetooth(const Uuid& id, std::shared_ptr<const BluetoothRequest> request = {},
                                  bool isLegacy = false) {
        return ConnectionId(Kind::bluetooth, 0, id, std::move(request), isLegacy);
    }

    Kind kind() const { return kind_; }
    bool isNetwork() const { return kind_ == Kind::network; }
    bool isBluetooth() const { return kind_ == Kind::bluetooth; }
    std::uint64_t networkNumber() const { return number_; }
    const Uuid& bluetoothId() const { return id_; }
    const std::shared_ptr<const BluetoothRequest>& request() const { return request_; }
    bool isLegacy() const { return isLegacy_; }
    const std::string& peerHost() const { return peerHost_; }

    // "{ ConnectionId type Network: 5 }" or
    // "{ ConnectionId type Bluetooth: <UUID>; request: <request|nil>; isLegacy: <true|false> }"
    std::string description() const;

    friend bool operator==(const ConnectionId& a, const ConnectionId& b) {
        if (a.kind_ != b.kind_) return false;
        return a.isNetwork() ? a.number_ == b.number_ : a.id_ == b.id_;
    }

private:
    ConnectionId(Kind k, std::uint64_t n, const Uuid& id, std::shared_ptr<const BluetoothRequest> r, bool legacy,
                 std::string peerHost = {})
        : kind_(k), number_(n), id_(id), request_(std::move(r)), isLegacy_(legacy), peerHost_(std::move(peerHost)) {}

    Kind kind_;
    std::uint64_t number_;
    Uuid id_;
    std::shared_ptr<const BluetoothRequest> request_;
    bool isLegacy_;
    std::string peerHost_;
};

enum class SocketConnectionCategory : std::uint8_t { data = 0, slideImages = 1 };
inline constexpr SocketConnectionCategory kAllSocketConnectionCategories[] = {SocketConnectionCategory::data,
                                                                              SocketConnectionCategory::slideImages};
std::optional<SocketConnectionCategory> socketConnectionCategoryFromRaw(std::uint8_t raw);
std::string describe(SocketConnectionCategory category);

enum class TransportType : std::uint8_t { bluetooth, network };
inline constexpr TransportType kAllTransportTypes[] = {TransportType::bluetooth, TransportType::network};
std::string describe(TransportType type);

// A transport's state; any two `other` states are equal whatever their errors.
struct TransportState {
    enum class Kind : std::uint8_t { other, available, poweredOff, permissionMissing, notSupported };

    Kind kind = Kind::available;
    std::string errorText;  // only for `other`

    static TransportState available() { return {Kind::available, {}}; }
    static TransportState poweredOff() { return {Kind::poweredOff, {}}; }
    static TransportState permissionMissing() { return {Kind::permissionMissing, {}}; }
    static TransportState notSupported() { return {Kind::notSupported, {}}; }
    static TransportState other(std::string error) { return {Kind::other, std::move(error)}; }

    friend bool operator==(const TransportState& a, const TransportState& b) { return a.kind == b.kind; }
};

enum class PresentationState : std::uint8_t { none = 0, opened = 1, playing = 2, googleSlides = 3 };
std::optional<PresentationState> presentationStateFromRaw(std::uint8_t raw);

// One observation of the presenter application. Texts compare by canonical
// equivalence; an absent text never equals a present empty one.
struct PresentationStateInfo {
    PresentationState status = PresentationState::none;
    std::optional<std::string> name;
    std::uint16_t slidesCount = 0;
    std::uint16_t currentSlideIndex = 0;
    std::optional<std::string> note;

    friend bool operator==(const PresentationStateInfo& a, const PresentationStateInfo& b);
};

// True when the two UTF-8 texts are canonically equivalent (equal after NFC).
bool canonicallyEqual(std::string_view a, std::string_view b);

enum class PresenterAppType : int { powerPoint = 0, keynote = 1, googleSlides = 2 };
std::optional<PresenterAppType> presenterAppTypeFromRaw(long long raw);
// The stored "SelectedProfile" value: any value other than 1 or 2 reads as PowerPoint.
PresenterAppType presenterAppTypeFromSetting(long long raw);
const char* caseName(PresenterAppType type);

// The outcome of the last poll of the presenter application. Values are equal
// when they are the same case and, for appNotInstalled, name the same application.
struct PresenterFetchState {
    enum class Kind : std::uint8_t { appNotInstalled, otherDic, otherErr, available, permissionMissing, notCompilable };
    using ErrorDictionary = std::map<std::string, std::string>;

    Kind kind = Kind::available;
    PresenterAppType appType = PresenterAppType::powerPoint;  // appNotInstalled only
    ErrorDictionary errorDictionary;                          // otherDic only
    std::string errorText;                                    // otherErr only

    static PresenterFetchState appNotInstalled(PresenterAppType t) { return {Kind::appNotInstalled, t, {}, {}}; }
    static PresenterFetchState otherDic(ErrorDictionary d) { return {Kind::otherDic, {}, std::move(d), {}}; }
    static PresenterFetchState otherErr(std::string e) { return {Kind::otherErr, {}, {}, std::move(e)}; }
    static PresenterFetchState available() { return {Kind::available, {}, {}, {}}; }
    static PresenterFetchState permissionMissing() { return {Kind::permissionMissing, {}, {}, {}}; }
    static PresenterFetchState notCompilable() { return {Kind::notCompilable, {}, {}, {}}; }

    // Debug text for logs, e.g. "appNotInstalled(appType: keynote)".
    std::string description() const;

    friend bool operator==(const PresenterFetchState& a, const PresenterFetchState& b) {
        if (a.kind != b.kind) return false;
        return a.kind != Kind::appNotInstalled || a.appType == b.appType;
    }
};

enum class MenuBarIconType : int { normal = 0, yellow = 1, red = 2 };
std::string describe(MenuBarIconType type);

enum class MenuBarIconTypeOrigin : std::uint8_t { network, bluetooth, presenter };
std::string describe(MenuBarIconTypeOrigin origin);

// Where one listener is reachable.
struct SocketAddress {
    std::string ipAddress;
    std::uint16_t port = 0;
    friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

enum class NetworkInterfaceKind : std::uint8_t { ethernet = 0, wifi = 1, other = 2 };

struct NetworkInterfaceOption {
    std::string interfaceName;  // the identity
    NetworkInterfaceKind kind = NetworkInterfaceKind::other;
    std::string ipAddress;
    bool isUsedByCurrentPath = false;
    friend bool operator==(const NetworkInterfaceOption&, const NetworkInterfaceOption&) = default;
};

struct NetworkInterfaceSelectionState {
    std::vector<NetworkInterfaceOption> options;
    std::optional<NetworkInterfaceOption> selectedOption;
    bool isSelectedOptionAvailable = false;
    friend bool operator==(const NetworkInterfaceSelectionState&, const NetworkInterfaceSelectionState&) = default;
};

}  // namespace vt

template <>
struct std::hash<vt::ConnectionId> {
    std::size_t operator()(const vt::ConnectionId& c) const noexcept {
        const std::size_t discriminator = c.isNetwork() ? 1 : 0;
        const std::size_t value =
            c.isNetwork() ? std::hash<std::uint64_t>{}(c.networkNumber()) : std::hash<vt::Uuid>{}(c.bluetoothId());
        return (discriminator * 0x9E3779B97F4A7C15ULL) ^ value;
    }
};
