#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/async/actor.h"
#include "core/async/task.h"
#include "core/message.h"
#include "core/types.h"
#include "core/uuid.h"
#include "transport/bluetooth/bluetooth_message_transport.h"
#include "transport/bluetooth/peripheral_manager.h"

namespace vt {

// Deadlines of the Bluetooth transport; tests put a manual clock in place of the sleep.
struct BluetoothTransportTiming {
    // bluetoothd answers a write it holds for us itself 5 s after the request, with an
    // error of its own; a connect request not decided by then is given up a little earlier,
    // so that what the phone was told is always known here.
    std::chrono::nanoseconds connectAnswerLimit = std::chrono::milliseconds(4500);
    // A central not accepted this long after it connected or last asked is disconnected:
    // with one notify socket for every phone (BlueZ before 5.70) it holds back the indications
    // of the accepted ones meanwhile.
    std::chrono::nanoseconds admissionTimeout = std::chrono::seconds(15);
    // A refused central keeps its link this long, so that the refusal goes over the air first.
    std::chrono::nanoseconds refusedDisconnectDelay = std::chrono::seconds(1);
    // Waits on the transport's strand; false when cancelled. None: a steady timer.
    std::function<asio::awaitable<bool>(std::chrono::nanoseconds)> sleep;
};

// The Bluetooth LE transport: a GATT peripheral with one service of eight
// characteristics. Phones write whole messages (or legacy text commands) and
// receive messages as indications of 20-byte pieces ended by "$EOM$", only
// once their connect request was accepted.
//
// An actor: its state is touched only on its strand. Made with std::make_shared:
// the peripheral manager holds it weakly as its delegate.
class BluetoothTransport final : public Actor,
                                 public BluetoothMessageTransport,
                                 public PeripheralManagerDelegate,
                                 public std::enable_shared_from_this<BluetoothTransport> {
public:
    // Pieces stay this small whatever the central's negotiated length: the phones' reassembly expects it.
    static constexpr std::size_t kPieceSize = 20;
    static constexpr std::string_view kEndOfMessage = "$EOM$";
    // Frames waiting for the current indicate characteristic; counts messages, not bytes.
    static constexpr std::size_t kSendQueueLimit = 8193;
    static constexpr const char* kDefaultLocalName = "Vantorelle Desktop";

    using Timing = BluetoothTransportTiming;

    BluetoothTransport(const asio::any_io_executor& executor, std::shared_ptr<BluetoothPlatform> platform,
                       Timing timing = {});

    // MessageTransport
    asio::awaitable<void> setDelegate(std::weak_ptr<MessageTransportDelegate> delegate) override;
    asio::awaitable<void> start() override;
    asio::awaitable<void> stop() override;
    // To every accepted central.
    asio::awaitable<void> send(Message message) override;
    // BluetoothMessageTransport: to the accepted centrals among `centrals`.
    asio::awaitable<void> send(Message message, std::vector<Uuid> centrals) override;
    asio::awaitable<void> respondToConnectRequest(bool accepted,
                                                  std::shared_ptr<const BluetoothRequest> request) override;

    // Read on the strand, for tests and diagnostics.
    asio::awaitable<std::size_t> sendQueueCount();
    asio::awaitable<std::vector<Uuid>> acceptedCentralIds();

    // PeripheralManagerDelegate: each hops onto the strand.
    void peripheralManagerDidUpdateState(PeripheralManager& manager) override;
    void peripheralManagerDidStartAdvertising(PeripheralManager& manager, std::optional<std::string> error) override;
    void peripheralManagerDidReceiveWriteRequests(PeripheralManager& manager,
                                                  std::vector<std::shared_ptr<const AttRequest>> requests) override;
    void peripheralManagerIsReadyToUpdateSubscribers(PeripheralManager& manager) override;
    void peripheralManagerCentralDidSubscribe(PeripheralManager& manager, std::shared_ptr<const Central> central,
                                              std::shared_ptr<const MutableCharacteristic> characteristic) override;
    void peripheralManagerCentralDidUnsubscribe(PeripheralManager& manager, std::shared_ptr<const Central> central,
                                                std::shared_ptr<const MutableCharacteristic> characteristic) override;
    void peripheralManagerCentralDidConnect(PeripheralManager& manager,
                                            std::shared_ptr<const Central> central) override;
    void peripheralManagerCentralDidDisconnect(PeripheralManager& manager,
                                               std::shared_ptr<const Central> central) override;

private:
    // A byte string for one indicate characteristic. Its recipients are fixed when its first
    // piece goes out (the accepted centrals then, within `only` when given), so a phone that
    // comes while it is under way starts with the next one; one that leaves is struck off.
    struct Outgoing {
        Bytes bytes;
        std::optional<std::set<Uuid>> only;
        std::set<Uuid> recipients;
    };
    // The send state of one indicate characteristic.
    struct Stream {
        std::deque<Outgoing> queue;
        std::optional<Outgoing> current;
        std::optional<std::size_t> sentIndex;
        bool sendingEOM = false;
        const bool isLegacy;
        explicit Stream(bool legacy) : isLegacy(legacy) {}
        void clear();
    };

    asio::awaitable<void> sendOnActor(Message message, std::optional<std::set<Uuid>> recipients);
    void respondToConnectRequestNow(bool accepted, const AttRequest& request);
    // A connect request on an answered characteristic waits for the connection manager, at most until its limit.
    void holdConnectRequest(const std::shared_ptr<const AttRequest>& request, bool legacy);
    asio::awaitable<void> giveUpConnectRequest(std::shared_ptr<const AttRequest> request, bool legacy);
    // The admission deadline of a central: (re)started when it connects or asks, ended when it is accepted or gone.
    void startAdmissionDeadline(const std::shared_ptr<const Central>& central);
    void endAdmissionDeadline(const Uuid& central);
    void disconnectLater(std::shared_ptr<const Central> central, std::chrono::nanoseconds delay, std::string reason);
    // A central no longer accepted: it receives nothing more, not even the rest of a message under way.
    void forgetCentral(const Uuid& central);
    // Tells the platform who is accepted after every change.
    void acceptedCentralsChanged();
    template <class F>
    Task afterDelay(std::chrono::nanoseconds delay, F work);
    asio::awaitable<void> handleStateUpdate();
    void startAdvertising();
    asio::awaitable<void> handleDidStartAdvertising(std::optional<std::string> error);
    asio::awaitable<void> handleWriteRequests(std::vector<std::shared_ptr<const AttRequest>> requests);
    asio::awaitable<void> handleWrite(std::shared_ptr<const AttRequest> request);
    void respondRequestNotSupported(const AttRequest& request);
    void handleSubscribe(const Central& central, const MutableCharacteristic& characteristic);
    asio::awaitable<void> handleUnsubscribe(std::shared_ptr<const Central> central,
                                            std::shared_ptr<const MutableCharacteristic> characteristic,
                                            int managerState);
    asio::awaitable<void> handleLegacyWrite(std::shared_ptr<const AttRequest> request);
    // legacyMessage: the command message of a legacy text, numbered from the central's own counter.
    std::optional<Message> legacyMessage(std::string_view text, const Uuid& central);

    // The sender.
    void enqueueNotifyData(Bytes frame, std::optional<std::set<Uuid>> only);
    void enqueueLegacySlideInfo(const Message& message, const std::optional<std::set<Uuid>>& only);
    void prepareNextNotifyData() { prepareNext(sendData_); }
    void sendNotifyChunks() { sendChunks(sendData_); }
    void prepareNextLegacyData() { prepareNext(sendLegacyData_); }
    void sendLegacyChunks() { sendChunks(sendLegacyData_); }
    void prepareNext(Stream& stream);
    // Moves the front of the queue into current when nothing is being sent; true when it did.
    bool takeNext(Stream& stream);
    void sendChunks(Stream& stream);
    // True when the marker was taken and the stream is idle again.
    bool sendEOM(Stream& stream);
    const std::shared_ptr<const MutableCharacteristic>& characteristicOf(const Stream& stream) const {
        return stream.isLegacy ? legacyNotifyCharacteristic_ : notifyCharacteristic_;
    }
    // Offers bytes to the accepted receivers of the current byte string; true when taken.
    bool offer(const Stream& stream, ByteView bytes);
    void clearSendState();

    // True when the callback came from the manager in use (a dropped one's late callbacks are ignored).
    bool isCurrent(const PeripheralManager* manager) const { return manager && manager == peripheralManager_.get(); }
    std::shared_ptr<MessageTransportDelegate> delegate() const { return delegate_.lock(); }
    template <class F>
    void spawnWeak(F f);

    const std::shared_ptr<BluetoothPlatform> platform_;
    const Timing timing_;
    std::weak_ptr<MessageTransportDelegate> delegate_;
    std::shared_ptr<PeripheralManager> peripheralManager_;
    std::shared_ptr<const MutableCharacteristic> notifyCharacteristic_;
    std::shared_ptr<const MutableCharacteristic> legacyNotifyCharacteristic_;
    // One legacy sequence counter per central, reset at its connect, so a reconnecting
    // legacy phone's commands are not taken for repeats of its earlier ones.
    std::map<Uuid, std::uint16_t> legacySequenceNumbers_;
    Stream sendData_{false};
    Stream sendLegacyData_{true};
    std::map<Uuid, std::shared_ptr<const Central>> acceptedCentrals_;
    // Connect requests waiting for the connection manager's answer, by request number, with their give-up task.
    std::map<std::uint64_t, Task> heldConnectRequests_;
    // Those given up: their late answer binds nothing.
    std::set<std::uint64_t> givenUpConnectRequests_;
    // A cancelled deadline may still wake (cancelling is asynchronous): each knows its number,
    // so an old one never ends its successor.
    struct AdmissionDeadline {
        std::uint64_t number;
        Task task;
    };
    std::map<Uuid, AdmissionDeadline> admissionDeadlines_;
    std::uint64_t nextAdmissionDeadline_ = 0;
};

}  // namespace vt
