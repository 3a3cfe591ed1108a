// Fuzz target: the Bluetooth transport's write handling and its chunked
// indications, end to end on one thread. The input is a list of records:
//   byte 0: bits 0-1 the characteristic (3, 4, 7, 8), bit 2 which of two centrals,
//           bits 3-7 how many of the following offers the radio refuses;
//   byte 1: the value's length (255: no value); then the value.
// Every message the transport reports is sent straight back to the accepted
// centrals. Checked: no request is answered twice or answered when it needs
// no answer, and what each central joins from its indications is exactly the
// frames sent back, in order.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>

#include "core/log.h"
#include "transport/bluetooth/bluetooth_identifiers.h"
#include "transport/bluetooth/bluetooth_transport.h"

namespace {

using namespace vt;
namespace ids = bluetooth_ids;

class QuietSink final : public SystemLogSink {
public:
    bool isEnabled(EntryType) const override { return false; }
    void emit(EntryType, const std::string&, const std::string&, const std::string&) override {}
};

struct Radio;

class Manager final : public PeripheralManager {
public:
    explicit Manager(Radio& radio) : radio_(radio) {}
    PeripheralManagerState state() const override { return PeripheralManagerState::poweredOn; }
    bool isAdvertising() const override { return false; }
    void stopAdvertising() override {}
    void removeAllServices() override {}
    void addService(std::shared_ptr<const MutableService> service) override;
    void startAdvertising(const std::string&, const std::vector<Uuid>&) override {}
    bool updateValue(ByteView value, const std::shared_ptr<const MutableCharacteristic>& characteristic,
                     const std::vector<std::shared_ptr<const Central>>& centrals) override;
    void respond(const AttRequest& request, AttResult) override;
    void disconnect(const Central&) override {}

private:
    Radio& radio_;
};

struct Radio final : BluetoothPlatform {
    ManagerAuthorization authorization() const override { return ManagerAuthorization::allowedAlways; }
    std::shared_ptr<PeripheralManager> makePeripheralManager(std::weak_ptr<PeripheralManagerDelegate> d) override {
        delegate = std::move(d);
        manager = std::make_shared<Manager>(*this);
        return manager;
    }
    std::optional<std::string> hostLocalizedName() const override { return "fuzz"; }

    std::weak_ptr<PeripheralManagerDelegate> delegate;
    std::shared_ptr<Manager> manager;
    std::shared_ptr<const MutableService> service;
    unsigned refuse = 0;
    bool refused = false;
    std::map<std::uint64_t, int> answers;
    std::map<std::pair<Uuid, Uuid>, std::vector<Bytes>> joined;  // central, characteristic
    std::map<std::pair<Uuid, Uuid>, Bytes> pending;
};

void Manager::addService(std::shared_ptr<const MutableService> service) { radio_.service = std::move(service); }

bool Manager::updateValue(ByteView value, const std::shared_ptr<const MutableCharacteristic>& characteristic,
                          const std::vector<std::shared_ptr<const Central>>& centrals) {
    if (radio_.refuse > 0) {
        --radio_.refuse;
        radio_.refused = true;
        return false;
    }
    if (value.size() > BluetoothTransport::kPieceSize) std::abort();
    for (const auto& c : centrals) {
        const auto key = std::make_pair(c->identifier, characteristic->uuid);
        if (toString(value) == BluetoothTransport::kEndOfMessage) {
            radio_.joined[key].push_back(std::move(radio_.pending[key]));
            radio_.pending[key].clear();
        } else {
            radio_.pending[key].insert(radio_.pending[key].end(), value.begin(), value.end());
        }
    }
    return true;
}

void Manager::respond(const AttRequest& request, AttResult) {
    const bool needsAnswer = (request.characteristic()->properties & CharacteristicProperty::write) != 0;
    if (++radio_.answers[request.number()] > 1 || !needsAnswer) std::abort();
}

// Accepts every connect and echoes every message back to the accepted centrals.
class Echo final : public MessageTransportDelegate {
public:
    std::weak_ptr<BluetoothTransport> transport;
    std::vector<Bytes> echoed;
    asio::awaitable<void> transportDidChangeState(TransportType, TransportState) override { co_return; }
    asio::awaitable<void> transportDidReceive(Message message, ConnectionId source) override {
        auto t = transport.lock();
        if (!t) co_return;
        if (message.type == MessageType::connect && source.request())
            co_await t->respondToConnectRequest(true, source.request());
        echoed.push_back(message.encode());
        co_await t->send(std::move(message));
    }
    asio::awaitable<void> transportSourceDidDisconnect(ConnectionId) override { co_return; }
};

asio::awaitable<void> setUp(std::shared_ptr<BluetoothTransport> transport, std::shared_ptr<Echo> echo) {
    co_await transport->setDelegate(echo);
    co_await transport->start();
}

// Runs everything posted so far to completion.
void drain(asio::io_context& context) {
    context.run();
    context.restart();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        Log::setSystemSink(std::make_shared<QuietSink>());
        return true;
    }();
    (void)quiet;
    asio::io_context context;
    auto radio = std::make_shared<Radio>();
    auto transport = std::make_shared<BluetoothTransport>(context.get_executor(), radio);
    auto echo = std::make_shared<Echo>();
    echo->transport = transport;
    asio::co_spawn(context, setUp(transport, echo), asio::detached);
    drain(context);
    transport->peripheralManagerDidUpdateState(*radio->manager);
    drain(context);
    if (!radio->service) std::abort();

    const std::shared_ptr<const Central> centrals[2] = {std::make_shared<const Central>(Central{Uuid::random(), 20}),
                                                        std::make_shared<const Central>(Central{Uuid::random(), 20})};
    const Uuid characteristics[4] = {ids::write(), ids::writeWithoutResponse(), ids::legacyWrite(),
                                     ids::legacyWriteWithoutResponse()};
    std::uint64_t number = 0;
    std::size_t at = 0;
    while (at + 2 <= size) {
        const auto control = data[at];
        const auto length = data[at + 1];
        at += 2;
        std::optional<Bytes> value;
        if (length != 255) {
            const auto n = std::min<std::size_t>(length, size - at);
            value = Bytes(data + at, data + at + n);
            at += n;
        }
        std::shared_ptr<const MutableCharacteristic> characteristic;
        for (const auto& c : radio->service->characteristics)
            if (c->uuid == characteristics[control & 3]) characteristic = c;
        radio->refuse = control >> 3;
        auto request =
            std::make_shared<const AttRequest>(++number, centrals[(control >> 2) & 1], characteristic, value);
        transport->peripheralManagerDidReceiveWriteRequests(*radio->manager, {request});
        drain(context);
        // The radio frees space: resume until everything has gone out.
        while (radio->refused) {
            radio->refused = false;
            transport->peripheralManagerIsReadyToUpdateSubscribers(*radio->manager);
            drain(context);
        }
    }

    // Each central accepted before a frame was sent joins exactly the frames sent to it; with
    // both accepted from the start that is every echoed frame, in order.
    for (const auto& central : centrals) {
        const auto& got = radio->joined[{central->identifier, ids::notify()}];
        if (got.size() > echo->echoed.size()) std::abort();
        const auto offset = echo->echoed.size() - got.size();
        for (std::size_t i = 0; i < got.size(); ++i)
            if (got[i] != echo->echoed[offset + i]) std::abort();
        if (!radio->pending[{central->identifier, ids::notify()}].empty()) std::abort();
    }
    return 0;
}
