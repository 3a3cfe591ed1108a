#include "support/simulated_peripheral.h"

#include <algorithm>
#include <stdexcept>

#include "support/wait.h"

namespace vt::test {

namespace {
constexpr std::string_view kEndOfMessage = "$EOM$";
}

class SimulatedPeripheral::Manager final : public PeripheralManager {
public:
    Manager(SimulatedPeripheral& owner, std::weak_ptr<PeripheralManagerDelegate> delegate)
        : owner_(owner), delegate_(std::move(delegate)) {}

    PeripheralManagerState state() const override { return state_.load(); }
    bool isAdvertising() const override {
        std::lock_guard lock(owner_.mutex_);
        return owner_.advertising_;
    }
    void stopAdvertising() override {
        std::lock_guard lock(owner_.mutex_);
        owner_.calls_.emplace_back("stopAdvertising");
        owner_.advertising_ = false;
    }
    void removeAllServices() override {
        std::lock_guard lock(owner_.mutex_);
        owner_.calls_.emplace_back("removeAllServices");
        owner_.service_.reset();
    }
    void addService(std::shared_ptr<const MutableService> service) override {
        std::lock_guard lock(owner_.mutex_);
        owner_.calls_.emplace_back("addService");
        owner_.service_ = std::move(service);
    }
    void startAdvertising(const std::string& localName, const std::vector<Uuid>& serviceUuids) override {
        std::optional<std::string> error;
        {
            std::lock_guard lock(owner_.mutex_);
            owner_.calls_.emplace_back("startAdvertising");
            owner_.advertisedName_ = localName;
            owner_.advertisedServiceUuids_ = serviceUuids;
            error = owner_.advertisingError_;
            owner_.advertising_ = !error;
        }
        if (auto d = delegate_.lock()) d->peripheralManagerDidStartAdvertising(*this, error);
    }
    bool updateValue(ByteView value, const std::shared_ptr<const MutableCharacteristic>& characteristic,
                     const std::vector<std::shared_ptr<const Central>>& centrals) override {
        std::lock_guard lock(owner_.mutex_);
        if (owner_.queued_ >= owner_.capacity_) {
            owner_.refusedSinceReady_ = true;
            ++owner_.refusals_;
            return false;
        }
        ++owner_.queued_;
        Update update{characteristic->uuid, Bytes(value.begin(), value.end()), {}};
        for (const auto& central : centrals) {
            update.centrals.push_back(central->identifier);
            if (owner_.subscriptions_.contains({central->identifier, characteristic->uuid}))
                owner_.received_[{central->identifier, characteristic->uuid}].push_back(update.value);
        }
        owner_.updates_.push_back(std::move(update));
        return true;
    }
    void respond(const AttRequest& request, AttResult result) override {
        std::lock_guard lock(owner_.mutex_);
        auto& list = owner_.answers_[request.number()];
        list.push_back(result);
        const bool needsAnswer = (request.characteristic()->properties & CharacteristicProperty::write) != 0;
        if (list.size() > 1 || !needsAnswer) ++owner_.violations_;
    }
    void disconnect(const Central& central) override {
        std::lock_guard lock(owner_.mutex_);
        owner_.disconnectRequests_.push_back(central.identifier);
    }

    std::shared_ptr<PeripheralManagerDelegate> delegate() const { return delegate_.lock(); }
    std::atomic<PeripheralManagerState> state_{PeripheralManagerState::unknown};

private:
    SimulatedPeripheral& owner_;
    std::weak_ptr<PeripheralManagerDelegate> delegate_;
};

SimulatedPeripheral::SimulatedPeripheral() = default;

std::shared_ptr<PeripheralManager> SimulatedPeripheral::makePeripheralManager(
    std::weak_ptr<PeripheralManagerDelegate> delegate) {
    auto manager = std::make_shared<Manager>(*this, std::move(delegate));
    std::lock_guard lock(mutex_);
    ++managersCreated_;
    newest_ = manager;
    return manager;
}

std::optional<std::string> SimulatedPeripheral::hostLocalizedName() const {
    std::lock_guard lock(mutex_);
    return hostName_;
}

void SimulatedPeripheral::setHostName(std::optional<std::string> name) {
    std::lock_guard lock(mutex_);
    hostName_ = std::move(name);
}

void SimulatedPeripheral::setAdvertisingError(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    advertisingError_ = std::move(error);
}

void SimulatedPeripheral::setTransmitCapacity(std::size_t capacity) {
    std::lock_guard lock(mutex_);
    capacity_ = capacity;
}

std::size_t SimulatedPeripheral::managersCreated() const {
    std::lock_guard lock(mutex_);
    return managersCreated_;
}

bool SimulatedPeripheral::hasLiveManager() const { return newest() != nullptr; }

std::shared_ptr<SimulatedPeripheral::Manager> SimulatedPeripheral::newest() const {
    std::lock_guard lock(mutex_);
    return newest_.lock();
}

std::shared_ptr<PeripheralManagerDelegate> SimulatedPeripheral::delegateOfNewest(
    std::shared_ptr<Manager>& manager) const {
    manager = newest();
    if (!manager) throw std::logic_error("no peripheral manager exists");
    return manager->delegate();
}

void SimulatedPeripheral::setState(PeripheralManagerState state) {
    std::shared_ptr<Manager> manager;
    auto delegate = delegateOfNewest(manager);
    manager->state_.store(state);
    if (delegate) delegate->peripheralManagerDidUpdateState(*manager);
}

void SimulatedPeripheral::powerOn() {
    setState(PeripheralManagerState::poweredOn);
    if (!waitUntil([&] { return isAdvertising(); })) throw std::runtime_error("advertising never started");
}

std::vector<std::string> SimulatedPeripheral::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

bool SimulatedPeripheral::isAdvertising() const {
    std::lock_guard lock(mutex_);
    return advertising_;
}

std::string SimulatedPeripheral::advertisedName() const {
    std::lock_guard lock(mutex_);
    return advertisedName_;
}

std::vector<Uuid> SimulatedPeripheral::advertisedServiceUuids() const {
    std::lock_guard lock(mutex_);
    return advertisedServiceUuids_;
}

std::shared_ptr<const MutableService> SimulatedPeripheral::service() const {
    std::lock_guard lock(mutex_);
    return service_;
}

std::shared_ptr<const MutableCharacteristic> SimulatedPeripheral::characteristic(const Uuid& uuid) const {
    if (auto s = service())
        for (const auto& c : s->characteristics)
            if (c->uuid == uuid) return c;
    return nullptr;
}

std::shared_ptr<const Central> SimulatedPeripheral::makeCentral(std::size_t maximumUpdateValueLength) {
    return std::make_shared<const Central>(Central{Uuid::random(), maximumUpdateValueLength});
}

void SimulatedPeripheral::subscribe(const std::shared_ptr<const Central>& central, const Uuid& uuid) {
    changeSubscription(central, uuid, true);
}

void SimulatedPeripheral::unsubscribe(const std::shared_ptr<const Central>& central, const Uuid& uuid) {
    changeSubscription(central, uuid, false);
}

void SimulatedPeripheral::changeSubscription(const std::shared_ptr<const Central>& central, const Uuid& uuid,
                                             bool subscribed) {
    std::shared_ptr<Manager> manager;
    auto delegate = delegateOfNewest(manager);
    auto c = characteristic(uuid);
    if (!c) throw std::logic_error("no such characteristic published");
    {
        std::lock_guard lock(mutex_);
        if (subscribed) {
            subscriptions_.insert({central->identifier, uuid});
        } else {
            subscriptions_.erase({central->identifier, uuid});
        }
    }
    if (!delegate) return;
    if (subscribed) {
        delegate->peripheralManagerCentralDidSubscribe(*manager, central, c);
    } else {
        delegate->peripheralManagerCentralDidUnsubscribe(*manager, central, c);
    }
}

std::shared_ptr<const AttRequest> SimulatedPeripheral::write(const std::shared_ptr<const Central>& central,
                                                             const Uuid& characteristic, std::optional<Bytes> value) {
    return writeAll({{central, characteristic, std::move(value)}}).front();
}

std::vector<std::shared_ptr<const AttRequest>> SimulatedPeripheral::writeAll(
    const std::vector<std::tuple<std::shared_ptr<const Central>, Uuid, std::optional<Bytes>>>& writes) {
    std::shared_ptr<Manager> manager;
    auto delegate = delegateOfNewest(manager);
    std::vector<std::shared_ptr<const AttRequest>> requests;
    for (const auto& [central, uuid, value] : writes) {
        auto c = characteristic(uuid);
        // A characteristic the service does not have: a stand-in that needs no answer.
        if (!c)
            c = std::make_shared<const MutableCharacteristic>(
                MutableCharacteristic{uuid, CharacteristicProperty::writeWithoutResponse, {}, 0});
        std::uint64_t number;
        {
            std::lock_guard lock(mutex_);
            number = nextRequest_++;
        }
        requests.push_back(std::make_shared<const AttRequest>(number, central, c, value));
    }
    if (delegate) delegate->peripheralManagerDidReceiveWriteRequests(*manager, requests);
    return requests;
}

void SimulatedPeripheral::connect(const std::shared_ptr<const Central>& central) {
    std::shared_ptr<Manager> manager;
    if (auto delegate = delegateOfNewest(manager)) delegate->peripheralManagerCentralDidConnect(*manager, central);
}

void SimulatedPeripheral::disconnect(const std::shared_ptr<const Central>& central) {
    std::shared_ptr<Manager> manager;
    if (auto delegate = delegateOfNewest(manager)) delegate->peripheralManagerCentralDidDisconnect(*manager, central);
}

std::vector<Uuid> SimulatedPeripheral::disconnectRequests() const {
    std::lock_guard lock(mutex_);
    return disconnectRequests_;
}

std::vector<AttResult> SimulatedPeripheral::answers(const AttRequest& request) const {
    std::lock_guard lock(mutex_);
    const auto found = answers_.find(request.number());
    return found == answers_.end() ? std::vector<AttResult>{} : found->second;
}

std::optional<AttResult> SimulatedPeripheral::answer(const AttRequest& request) const {
    const auto list = answers(request);
    if (list.empty()) return std::nullopt;
    return list.front();
}

bool SimulatedPeripheral::waitForAnswer(const AttRequest& request) const {
    return waitUntil([&] { return answer(request).has_value(); });
}

std::size_t SimulatedPeripheral::answerViolations() const {
    std::lock_guard lock(mutex_);
    return violations_;
}

std::vector<SimulatedPeripheral::Update> SimulatedPeripheral::updates() const {
    std::lock_guard lock(mutex_);
    return updates_;
}

std::size_t SimulatedPeripheral::refusals() const {
    std::lock_guard lock(mutex_);
    return refusals_;
}

void SimulatedPeripheral::freeSpace() {
    bool ready;
    {
        std::lock_guard lock(mutex_);
        queued_ = 0;
        ready = refusedSinceReady_;
        refusedSinceReady_ = false;
    }
    if (!ready) return;
    auto manager = newest();
    if (!manager) return;
    if (auto d = manager->delegate()) d->peripheralManagerIsReadyToUpdateSubscribers(*manager);
}

std::vector<Bytes> SimulatedPeripheral::received(const Uuid& central, const Uuid& characteristic) const {
    std::lock_guard lock(mutex_);
    const auto found = received_.find({central, characteristic});
    return found == received_.end() ? std::vector<Bytes>{} : found->second;
}

std::vector<Bytes> SimulatedPeripheral::receivedWhole(const Uuid& central, const Uuid& characteristic) const {
    std::vector<Bytes> whole;
    Bytes pending;
    for (const auto& piece : received(central, characteristic)) {
        if (toString(piece) == kEndOfMessage) {
            whole.push_back(std::move(pending));
            pending.clear();
        } else {
            pending.insert(pending.end(), piece.begin(), piece.end());
        }
    }
    return whole;
}

bool SimulatedPeripheral::waitForWholeCount(const Uuid& central, const Uuid& characteristic, std::size_t count) const {
    return waitUntil([&] { return receivedWhole(central, characteristic).size() >= count; });
}

}  // namespace vt::test
