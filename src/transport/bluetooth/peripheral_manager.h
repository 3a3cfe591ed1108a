#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/types.h"
#include "core/uuid.h"

namespace vt {

// The power and availability of the Bluetooth LE peripheral role.
enum class PeripheralManagerState : int {
    unknown = 0,
    resetting = 1,
    unsupported = 2,
    unauthorized = 3,
    poweredOff = 4,
    poweredOn = 5,
};

// Whether this application may use Bluetooth; read before any manager exists.
enum class ManagerAuthorization : int { notDetermined = 0, restricted = 1, denied = 2, allowedAlways = 3 };

// The ATT results a write request is answered with.
// `applicationError` is ours: a held write given up before the platform answers it itself.
enum class AttResult : std::uint8_t {
    success = 0,
    writeNotPermitted = 3,
    requestNotSupported = 6,
    applicationError = 0x80
};

// GATT characteristic property and attribute permission bits.
namespace CharacteristicProperty {
inline constexpr std::uint8_t read = 0x02;
inline constexpr std::uint8_t writeWithoutResponse = 0x04;
inline constexpr std::uint8_t write = 0x08;
inline constexpr std::uint8_t indicate = 0x20;
}  // namespace CharacteristicProperty
namespace AttributePermission {
inline constexpr std::uint8_t readable = 0x01;
inline constexpr std::uint8_t writeable = 0x02;
}  // namespace AttributePermission

// A characteristic as the peripheral publishes it. A characteristic made with a
// value has its reads answered by the platform itself. Identity is the object:
// each build of the service makes new ones.
struct MutableCharacteristic {
    Uuid uuid;
    std::uint8_t properties = 0;
    std::optional<Bytes> value;
    std::uint8_t permissions = 0;
};

struct MutableService {
    Uuid uuid;
    bool isPrimary = true;
    // Set once, in publishing order.
    std::vector<std::shared_ptr<const MutableCharacteristic>> characteristics;
};

// A remote device in the central role.
struct Central {
    // The identity the transport knows the phone by; stable for one device.
    Uuid identifier;
    // Only logged.
    std::size_t maximumUpdateValueLength = 20;
};

// One write from a central. Travels with the messages it carried so that a
// connect request can be answered on it later; answered at most once.
class AttRequest final : public BluetoothRequest {
public:
    AttRequest(std::uint64_t number, std::shared_ptr<const Central> central,
               std::shared_ptr<const MutableCharacteristic> characteristic, std::optional<Bytes> value)
        : number_(number),
          central_(std::move(central)),
          characteristic_(std::move(characteristic)),
          value_(std::move(value)) {}

    // Unique among the requests of one manager; how it finds the request's answer path.
    std::uint64_t number() const { return number_; }
    const std::shared_ptr<const Central>& central() const { return central_; }
    const std::shared_ptr<const MutableCharacteristic>& characteristic() const { return characteristic_; }
    const std::optional<Bytes>& value() const { return value_; }

    std::string debugDescription() const override;

private:
    std::uint64_t number_;
    std::shared_ptr<const Central> central_;
    std::shared_ptr<const MutableCharacteristic> characteristic_;
    std::optional<Bytes> value_;
};

class PeripheralManager;

// The peripheral's callbacks. They arrive on the platform's own thread and must
// return at once: the receiver hops onto its own executor for the work.
class PeripheralManagerDelegate {
public:
    virtual ~PeripheralManagerDelegate() = default;
    virtual void peripheralManagerDidUpdateState(PeripheralManager& manager) = 0;
    // An error text when advertising could not start.
    virtual void peripheralManagerDidStartAdvertising(PeripheralManager& manager, std::optional<std::string> error) = 0;
    // The requests of one write, in their order.
    virtual void peripheralManagerDidReceiveWriteRequests(PeripheralManager& manager,
                                                          std::vector<std::shared_ptr<const AttRequest>> requests) = 0;
    // The transmit queue has room again after a refused updateValue.
    virtual void peripheralManagerIsReadyToUpdateSubscribers(PeripheralManager& manager) = 0;
    virtual void peripheralManagerCentralDidSubscribe(PeripheralManager& manager,
                                                      std::shared_ptr<const Central> central,
                                                      std::shared_ptr<const MutableCharacteristic> characteristic) = 0;
    virtual void peripheralManagerCentralDidUnsubscribe(
        PeripheralManager& manager, std::shared_ptr<const Central> central,
        std::shared_ptr<const MutableCharacteristic> characteristic) = 0;
    // The link of a central came up or went down; platforms that cannot tell never call these.
    virtual void peripheralManagerCentralDidConnect(PeripheralManager&, std::shared_ptr<const Central>) {}
    virtual void peripheralManagerCentralDidDisconnect(PeripheralManager&, std::shared_ptr<const Central>) {}
};

// The GATT peripheral role. Calls may come from any thread; callbacks go to the
// delegate given at creation, held weakly, and end when the manager is dropped.
class PeripheralManager {
public:
    virtual ~PeripheralManager() = default;

    virtual PeripheralManagerState state() const = 0;
    virtual bool isAdvertising() const = 0;
    virtual void stopAdvertising() = 0;
    virtual void removeAllServices() = 0;
    // Its completion is not reported.
    virtual void addService(std::shared_ptr<const MutableService> service) = 0;
    virtual void startAdvertising(const std::string& localName, const std::vector<Uuid>& serviceUuids) = 0;
    // True when the bytes were taken for sending to those of `centrals` that subscribed to
    // `characteristic`; false when the transmit queue is full and nothing was sent, in which
    // case the ready callback follows once there is room.
    virtual bool updateValue(ByteView value, const std::shared_ptr<const MutableCharacteristic>& characteristic,
                             const std::vector<std::shared_ptr<const Central>>& centrals) = 0;
    // At most once per request; requests that need no answer are ignored.
    virtual void respond(const AttRequest& request, AttResult result) = 0;
    // Ends the link to a central; nothing when it is not connected.
    virtual void disconnect(const Central& central) = 0;
    // The centrals accepted now. A platform whose indications reach every subscriber holds them
    // while a connected central is not among these.
    virtual void setAcceptedCentrals(std::vector<Uuid>) {}
};

// The class-level side of the platform: authorisation, making a manager, the host's name.
class BluetoothPlatform {
public:
    virtual ~BluetoothPlatform() = default;
    virtual ManagerAuthorization authorization() const = 0;
    // The state arrives later through the state callback.
    virtual std::shared_ptr<PeripheralManager> makePeripheralManager(
        std::weak_ptr<PeripheralManagerDelegate> delegate) = 0;
    // The name the user gave this computer, or none.
    virtual std::optional<std::string> hostLocalizedName() const = 0;
};

}  // namespace vt
