#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "transport/bluetooth/peripheral_manager.h"

namespace vt::test {

// A Bluetooth platform that plays the radio and the phones: it makes peripheral
// managers, lets a test set their power state, and has centrals subscribe,
// unsubscribe and write (with and without response). Its transmit queue takes a
// set number of updates, refuses further ones while full and reports ready once
// the test frees space. It records every call of the transport, every answer
// (and any request answered twice or answered though it needs no answer) and
// what each subscribed central received.
//
// Callbacks go straight to the delegate from the calling thread, as the real
// platform's come from its own thread.
class SimulatedPeripheral final : public BluetoothPlatform {
public:
    struct Update {
        Uuid characteristic;
        Bytes value;
        std::vector<Uuid> centrals;
    };

    SimulatedPeripheral();

    // BluetoothPlatform
    ManagerAuthorization authorization() const override { return authorization_.load(); }
    std::shared_ptr<PeripheralManager> makePeripheralManager(
        std::weak_ptr<PeripheralManagerDelegate> delegate) override;
    std::optional<std::string> hostLocalizedName() const override;

    // Set-up.
    void setAuthorization(ManagerAuthorization value) { authorization_.store(value); }
    void setHostName(std::optional<std::string> name);
    // Answers advertising starts with this error (none: success).
    void setAdvertisingError(std::optional<std::string> error);
    // Updates taken before the queue is full; unbounded by default.
    void setTransmitCapacity(std::size_t capacity);

    // The managers made so far, and whether the newest is still held by the transport.
    std::size_t managersCreated() const;
    bool hasLiveManager() const;
    // Sets the newest manager's state and reports it.
    void setState(PeripheralManagerState state);
    // Powers on and waits until advertising has started.
    void powerOn();

    // The manager calls in order: "stopAdvertising", "removeAllServices", "addService", "startAdvertising".
    std::vector<std::string> calls() const;
    bool isAdvertising() const;
    std::string advertisedName() const;
    std::vector<Uuid> advertisedServiceUuids() const;
    std::shared_ptr<const MutableService> service() const;
    std::shared_ptr<const MutableCharacteristic> characteristic(const Uuid& uuid) const;

    // Centrals.
    std::shared_ptr<const Central> makeCentral(std::size_t maximumUpdateValueLength = 182);
    void subscribe(const std::shared_ptr<const Central>& central, const Uuid& characteristic);
    void unsubscribe(const std::shared_ptr<const Central>& central, const Uuid& characteristic);
    // One write callback carrying one request (or several); returns the requests.
    std::shared_ptr<const AttRequest> write(const std::shared_ptr<const Central>& central, const Uuid& characteristic,
                                            std::optional<Bytes> value);
    std::shared_ptr<const AttRequest> write(const std::shared_ptr<const Central>& central, const Uuid& characteristic,
                                            std::string_view text) {
        return write(central, characteristic, toBytes(text));
    }
    std::vector<std::shared_ptr<const AttRequest>> writeAll(
        const std::vector<std::tuple<std::shared_ptr<const Central>, Uuid, std::optional<Bytes>>>& writes);

    // A central's link coming up or going down.
    void connect(const std::shared_ptr<const Central>& central);
    void disconnect(const std::shared_ptr<const Central>& central);
    // The centrals the transport asked to disconnect, in order.
    std::vector<Uuid> disconnectRequests() const;

    // Answers.
    std::vector<AttResult> answers(const AttRequest& request) const;
    std::optional<AttResult> answer(const AttRequest& request) const;
    bool waitForAnswer(const AttRequest& request) const;
    // Requests answered twice, and answers to writes that need none.
    std::size_t answerViolations() const;

    // The transmit queue.
    std::vector<Update> updates() const;
    std::size_t refusals() const;
    // Empties the queue; reports ready when an update was refused since the last report.
    void freeSpace();
    // What `central` received on `characteristic` (it must be subscribed), piece by piece.
    std::vector<Bytes> received(const Uuid& central, const Uuid& characteristic) const;
    // The byte strings `central` received, joined from the pieces before each "$EOM$".
    std::vector<Bytes> receivedWhole(const Uuid& central, const Uuid& characteristic) const;
    bool waitForWholeCount(const Uuid& central, const Uuid& characteristic, std::size_t count) const;

private:
    class Manager;
    friend class Manager;

    std::shared_ptr<Manager> newest() const;
    void changeSubscription(const std::shared_ptr<const Central>& central, const Uuid& uuid, bool subscribed);
    std::shared_ptr<PeripheralManagerDelegate> delegateOfNewest(std::shared_ptr<Manager>& manager) const;

    mutable std::mutex mutex_;
    std::atomic<ManagerAuthorization> authorization_{ManagerAuthorization::allowedAlways};
    std::optional<std::string> hostName_;
    std::optional<std::string> advertisingError_;
    std::size_t capacity_ = SIZE_MAX;
    std::size_t queued_ = 0;
    bool refusedSinceReady_ = false;
    std::size_t refusals_ = 0;
    std::size_t managersCreated_ = 0;
    std::weak_ptr<Manager> newest_;
    std::vector<std::string> calls_;
    bool advertising_ = false;
    std::string advertisedName_;
    std::vector<Uuid> advertisedServiceUuids_;
    std::shared_ptr<const MutableService> service_;
    std::set<std::pair<Uuid, Uuid>> subscriptions_;  // central, characteristic
    std::uint64_t nextRequest_ = 1;
    std::map<std::uint64_t, std::vector<AttResult>> answers_;
    std::size_t violations_ = 0;
    std::vector<Uuid> disconnectRequests_;
    std::vector<Update> updates_;
    std::map<std::pair<Uuid, Uuid>, std::vector<Bytes>> received_;
};

}  // namespace vt::test
