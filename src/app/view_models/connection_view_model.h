#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/view_models/change_signal.h"
#include "app/view_models/connection_coordinating.h"
#include "app/view_models/menu_bar_view_model.h"
#include "connection/connection_coordinator_delegate.h"
#include "connection/pairing_qr.h"
#include "core/async/fifo_lock.h"
#include "core/async/main_actor.h"
#include "core/notification_center.h"
#include "core/types.h"
#include "core/user_defaults.h"

namespace vt {

// The user interface's view of the connection services. It makes the
// coordinator, runs every start, stop and quit of it through one chain of
// operations that never overlap and are never cancelled, shows what the
// coordinator reports, and keeps the allow-new-requests switch.
//
// Its state and every delegate call live on the main actor. The chain's
// operations run on an executor of their own and touch no state of the model.
class ConnectionViewModel final : public ConnectionCoordinatorDelegate,
                                  public std::enable_shared_from_this<ConnectionViewModel> {
public:
    // After this long the quit gives up waiting for the services and ends the
    // application anyway, so a stuck stop never keeps the process alive.
    static constexpr std::chrono::seconds kQuitTimeout{5};

    using Operation = std::function<asio::awaitable<void>()>;
    using QRCodeGenerator = std::function<std::optional<PairingQrCode>(std::string_view ip, std::uint16_t port)>;

    struct Dependencies {
        asio::any_io_executor executor;  // where the chain's operations run
        MainActor* main = nullptr;
        UserDefaults* defaults = nullptr;
        std::shared_ptr<MenuBarViewModel> menuBar;
        std::function<std::shared_ptr<ConnectionCoordinating>()> makeCoordinator;
        // Ends the application; called once, on the main actor.
        std::function<void()> terminate;
        QRCodeGenerator generateQRCode = &QRCodeManager::generateQRCode;
        std::chrono::nanoseconds quitTimeout = kQuitTimeout;
    };

    // Makes the coordinator and queues the first start. Main actor.
    static std::shared_ptr<ConnectionViewModel> create(Dependencies dependencies);
    ~ConnectionViewModel() override;
    ConnectionViewModel(const ConnectionViewModel&) = delete;
    ConnectionViewModel& operator=(const ConnectionViewModel&) = delete;

    ChangeSignal changed;

    // Published state (main actor).
    const std::map<TransportType, TransportState>& transportStates() const { return transportStates_; }
    bool allowNewRequests() const { return allowNewRequests_; }
    void setAllowNewRequests(bool allow);
    const std::optional<PairingQrCode>& networkAddressImage() const { return networkAddressImage_; }
    const std::vector<NetworkInterfaceOption>& networkInterfaceOptions() const { return networkInterfaceOptions_; }
    const std::optional<NetworkInterfaceOption>& selectedNetworkInterface() const { return selectedNetworkInterface_; }
    bool isSelectedNetworkInterfaceAvailable() const { return isSelectedNetworkInterfaceAvailable_; }
    const PresenterFetchState& presenterFetchState() const { return presenterFetchState_; }

    const std::shared_ptr<ConnectionCoordinating>& coordinator() const { return coordinator_; }

    // The lifecycle chain: `operation` runs after every operation queued before it has ended.
    void enqueueLifecycleOperation(Operation operation);
    Operation startConnections();
    Operation stopConnections();
    Operation stopConnectionsAndTerminate();
    // The menu's quit: stops the services (bounded by the quit time-out), then ends the application.
    void quitApplication();

    // Beside the chain.
    void handleGuideDidComplete();
    void selectNetworkInterface(const std::string& interfaceName);

    // ConnectionCoordinatorDelegate (main actor)
    void updateTransportState(TransportState state, TransportType type) override;
    void updateNetworkAddress(std::optional<SocketAddress> address) override;
    void updateNetworkInterfaces(NetworkInterfaceSelectionState state) override;
    void updatePresenterFetchState(PresenterFetchState state) override;

private:
    // Ends the application once, whichever of the quit and its time-out comes first.
    struct Terminator {
        MainActor* main = nullptr;
        std::function<void()> terminate;
        std::atomic<bool> done{false};
        void operator()();
    };

    explicit ConnectionViewModel(Dependencies dependencies);

    Dependencies deps_;
    asio::strand<asio::any_io_executor> chainStrand_;
    std::shared_ptr<Terminator> terminator_;

    std::map<TransportType, TransportState> transportStates_{{TransportType::bluetooth, TransportState::available()},
                                                             {TransportType::network, TransportState::available()}};
    bool allowNewRequests_ = true;
    std::optional<PairingQrCode> networkAddressImage_;
    std::vector<NetworkInterfaceOption> networkInterfaceOptions_;
    std::optional<NetworkInterfaceOption> selectedNetworkInterface_;
    bool isSelectedNetworkInterfaceAvailable_ = false;
    PresenterFetchState presenterFetchState_ = PresenterFetchState::available();
    std::shared_ptr<ConnectionCoordinating> coordinator_;
    std::optional<NotificationCenter::Token> guideDidCompleteObserver_;
    // Lifecycle operations run one at a time, in the order queued; shared so that
    // an operation still queued when the model goes can take its turn.
    const std::shared_ptr<FifoLock> lifecycleLock_ = std::make_shared<FifoLock>();
};

}  // namespace vt
