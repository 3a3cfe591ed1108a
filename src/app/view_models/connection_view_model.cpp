#include "app/view_models/connection_view_model.h"

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <utility>

#include "core/log.h"
#include "core/setting_keys.h"
#include "presentation/guide_state.h"

namespace vt {

namespace {

const LogChannel& log() { return LogChannel::general(); }

MenuBarIconTypeOrigin originFor(TransportType type) {
    return type == TransportType::network ? MenuBarIconTypeOrigin::network : MenuBarIconTypeOrigin::bluetooth;
}

// Runs `body` without waiting for it; a failure is logged, never thrown on.
template <class Executor, class F>
void spawnLogged(const Executor& executor, F body) {
    asio::co_spawn(executor, std::move(body), [](std::exception_ptr failure) {
        if (!failure) return;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            log().log(AppLogLevel::error, "ConnectionViewModel: Operation failed", LogError(e));
        } catch (...) {
            log().log(AppLogLevel::error, "ConnectionViewModel: Operation failed");
        }
    });
}

}  // namespace

void ConnectionViewModel::Terminator::operator()() {
    if (done.exchange(true)) return;
    main->post([terminate = terminate] {
        if (terminate) terminate();
    });
}

ConnectionViewModel::ConnectionViewModel(Dependencies dependencies)
    : deps_(std::move(dependencies)),
      chainStrand_(asio::make_strand(deps_.executor)),
      terminator_(std::make_shared<Terminator>()) {
    terminator_->main = deps_.main;
    terminator_->terminate = deps_.terminate;
}

std::shared_ptr<ConnectionViewModel> ConnectionViewModel::create(Dependencies dependencies) {
    std::shared_ptr<ConnectionViewModel> model(new ConnectionViewModel(std::move(dependencies)));
    model->coordinator_ = model->deps_.makeCoordinator();
    model->allowNewRequests_ = model->deps_.defaults->boolForKey(setting_keys::kAllowRequests);
    std::weak_ptr<ConnectionViewModel> weak = model;
    model->guideDidCompleteObserver_ = NotificationCenter::defaultCenter().addObserver(guideDidComplete(), [weak] {
        if (auto self = weak.lock()) self->handleGuideDidComplete();
    });
    model->enqueueLifecycleOperation(model->startConnections());
    return model;
}

ConnectionViewModel::~ConnectionViewModel() {
    if (guideDidCompleteObserver_) NotificationCenter::defaultCenter().removeObserver(*guideDidCompleteObserver_);
}

void ConnectionViewModel::setAllowNewRequests(bool allow) {
    allowNewRequests_ = allow;
    deps_.defaults->setBool(setting_keys::kAllowRequests, allow);
    changed.emit();
}

void ConnectionViewModel::enqueueLifecycleOperation(Operation operation) {
    // The strand starts the bodies in the order queued, and each asks for its turn before it first waits.
    auto body = [lock = lifecycleLock_, operation = std::move(operation)]() -> asio::awaitable<void> {
        const auto turn = co_await lock->lock();
        try {
            co_await operation();
        } catch (const std::exception& e) {
            log().log(AppLogLevel::error, "ConnectionViewModel: Lifecycle operation failed", LogError(e));
        }
    };
    spawnLogged(chainStrand_, std::move(body));
}

ConnectionViewModel::Operation ConnectionViewModel::startConnections() {
    return [weak = weak_from_this()]() -> asio::awaitable<void> {
        auto self = weak.lock();
        if (!self) co_return;
        auto coordinator = self->coordinator_;
        std::weak_ptr<ConnectionCoordinatorDelegate> delegate = self;
        self.reset();  // the chain never keeps the model alive
        co_await coordinator->setViewModelDelegate(std::move(delegate));
        co_await coordinator->start();
    };
}

ConnectionViewModel::Operation ConnectionViewModel::stopConnections() {
    return [weak = weak_from_this()]() -> asio::awaitable<void> {
        auto self = weak.lock();
        if (!self) co_return;
        auto coordinator = self->coordinator_;
        self.reset();
        co_await coordinator->stop();
    };
}

ConnectionViewModel::Operation ConnectionViewModel::stopConnectionsAndTerminate() {
    return [weak = weak_from_this(), terminator = terminator_]() -> asio::awaitable<void> {
        if (auto self = weak.lock()) {
            auto coordinator = self->coordinator_;
            self.reset();
            co_await coordinator->stop();
        }
        (*terminator)();
    };
}

void ConnectionViewModel::quitApplication() {
    log().log(AppLogLevel::information, "ConnectionViewModel: Quitting application");
    enqueueLifecycleOperation(stopConnectionsAndTerminate());
    // The bound on the whole way out: earlier operations and the final stop.
    auto watchdog = [terminator = terminator_, timeout = deps_.quitTimeout]() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        timer.expires_after(std::chrono::duration_cast<asio::steady_timer::duration>(timeout));
        co_await timer.async_wait(asio::use_awaitable);
        if (terminator->done.load()) co_return;
        log().log(AppLogLevel::warning,
                  "ConnectionViewModel: Connection services did not stop in time; quitting anyway");
        (*terminator)();
    };
    spawnLogged(deps_.executor, std::move(watchdog));
}

void ConnectionViewModel::handleGuideDidComplete() {
    auto body = [weak = weak_from_this()]() -> asio::awaitable<void> {
        auto self = weak.lock();
        if (!self) co_return;
        auto coordinator = self->coordinator_;
        self.reset();
        co_await coordinator->startPresentationObservationIfReady();
    };
    spawnLogged(deps_.executor, std::move(body));
}

void ConnectionViewModel::selectNetworkInterface(const std::string& interfaceName) {
    if (interfaceName.empty()) return;
    auto body = [weak = weak_from_this(), interfaceName]() -> asio::awaitable<void> {
        auto self = weak.lock();
        if (!self) co_return;
        auto coordinator = self->coordinator_;
        self.reset();
        co_await coordinator->selectNetworkInterface(interfaceName);
    };
    spawnLogged(deps_.executor, std::move(body));
}

void ConnectionViewModel::updateTransportState(TransportState state, TransportType type) {
    transportStates_[type] = std::move(state);
    deps_.menuBar->setIconType(MenuBarIconType::normal, originFor(type));
    changed.emit();
}

void ConnectionViewModel::updateNetworkAddress(std::optional<SocketAddress> address) {
    if (address) {
        networkAddressImage_ = deps_.generateQRCode(address->ipAddress, address->port);
    } else {
        networkAddressImage_.reset();
    }
    changed.emit();
}

void ConnectionViewModel::updateNetworkInterfaces(NetworkInterfaceSelectionState state) {
    networkInterfaceOptions_ = std::move(state.options);
    selectedNetworkInterface_ = std::move(state.selectedOption);
    isSelectedNetworkInterfaceAvailable_ = state.isSelectedOptionAvailable;
    changed.emit();
}

void ConnectionViewModel::updatePresenterFetchState(PresenterFetchState state) {
    const bool available = state == PresenterFetchState::available();
    presenterFetchState_ = std::move(state);
    deps_.menuBar->setIconType(available ? MenuBarIconType::normal : MenuBarIconType::red,
                               MenuBarIconTypeOrigin::presenter);
    changed.emit();
}

}  // namespace vt
