#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "connection/connection_coordinator_delegate.h"
#include "connection/connection_manager.h"
#include "connection/connection_manager_delegate.h"
#include "connection/device_authorization_manager.h"
#include "connection/message_handler.h"
#include "connection/message_handler_delegate.h"
#include "connection/qr_code_popover_closer.h"
#include "connection/slide_image_folder.h"
#include "core/async/actor.h"
#include "core/async/main_actor.h"
#include "core/async/one_shot.h"
#include "core/async/serial_queue.h"
#include "core/async/task.h"
#include "core/user_defaults.h"
#include "presentation/keyboard_manager.h"
#include "presentation/permission_provider.h"
#include "presentation/presentation_manager.h"
#include "presentation/presentation_manager_delegate.h"
#include "transport/bluetooth/bluetooth_message_transport.h"
#include "transport/wifi/socket_transport.h"

namespace vt {

// What a replay sends after the state message, each in a task of its own.
struct SnapshotFollowUps {
    struct SlideInfo {
        std::uint16_t currentSlideIndex = 0;
        std::uint16_t slidesCount = 0;
        std::string note;
        friend bool operator==(const SlideInfo&, const SlideInfo&) = default;
    };
    std::optional<std::string> name;                   // only a name that is not empty
    std::optional<SlideInfo> slideInfo;                // only when both numbers are non-zero
    std::optional<std::filesystem::path> slideImages;  // only while the slideshow plays
    friend bool operator==(const SnapshotFollowUps&, const SnapshotFollowUps&) = default;
};
SnapshotFollowUps snapshotFollowUps(const PresentationSnapshot& snapshot);

// The hub of the connection services: owns the connection manager and the
// message handler, starts and stops them with the presentation observation as
// one unit, turns the presentation manager's reports into messages to the
// phones, sends the slide images of an export one at a time, and passes the
// transports' news on to the user interface.
//
// An actor: its state lives on its strand and every operation is entered
// there. Made with create(); lives as long as the process.
class ConnectionCoordinator final : public Actor,
                                    public ConnectionManagerDelegate,
                                    public MessageHandlerDelegate,
                                    public PresentationManagerDelegate,
                                    public std::enable_shared_from_this<ConnectionCoordinator> {
public:
    struct Dependencies {
        asio::any_io_executor executor;  // the actors' io_context
        MainActor* main = nullptr;       // where the view-model delegate is called
        std::shared_ptr<SocketTransport> socketTransport;
        // None: the services run on Wi-Fi alone.
        std::shared_ptr<BluetoothMessageTransport> bluetoothTransport;
        std::shared_ptr<DeviceAuthorizationManager> deviceAuthorization;
        std::shared_ptr<PresentationManager> presentationManager;
        std::shared_ptr<KeyboardManager> keyboardManager;
        std::shared_ptr<QRCodePopoverCloser> qrCodePopoverCloser;
        UserDefaults* defaults = nullptr;
        std::shared_ptr<PermissionProvider> permissions;
    };

    static std::shared_ptr<ConnectionCoordinator> create(Dependencies dependencies);
    ~ConnectionCoordinator() override;
    ConnectionCoordinator(const ConnectionCoordinator&) = delete;
    ConnectionCoordinator& operator=(const ConnectionCoordinator&) = delete;

    // Held weakly.
    asio::awaitable<void> setViewModelDelegate(std::weak_ptr<ConnectionCoordinatorDelegate> delegate);
    // Becomes the delegate of its services, starts the transports, then tries the observation gate.
    asio::awaitable<void> start();
    // Observes the presentation while the services run and the setup guide is
    // complete; otherwise makes sure nothing is observed.
    asio::awaitable<void> startPresentationObservationIfReady();
    // Ends the image sending and the observation, then stops the transports.
    asio::awaitable<void> stop();
    asio::awaitable<void> selectNetworkInterface(std::string interfaceName);

    // The outgoing presentation messages.
    asio::awaitable<void> sendPresentationNameChange(std::string name);
    asio::awaitable<void> sendSlideInfo(std::uint16_t currentSlideIndex, std::uint16_t slidesCount, std::string note);
    // Sends the folder's slide images, in name order, in a task of their own that
    // replaces (cancels) the one of an earlier folder. No folder: nothing happens.
    asio::awaitable<void> sendSlideImages(std::optional<std::filesystem::path> folder);

    const std::shared_ptr<ConnectionManager>& connectionManager() const { return connectionManager_; }
    const std::shared_ptr<MessageHandler>& messageHandler() const { return messageHandler_; }

    // ConnectionManagerDelegate
    bool connectionManagerDidReceiveNow(Message& message, const ConnectionId& source) override;
    asio::awaitable<void> connectionManagerDidReceive(Message message, ConnectionId source) override;
    asio::awaitable<void> connectionManagerDidChangeTransportState(TransportState state, TransportType type) override;
    asio::awaitable<void> connectionManagerDidUpdateDataSocketAddress(std::optional<SocketAddress> address) override;
    asio::awaitable<void> connectionManagerDidUpdateNetworkInterfaces(NetworkInterfaceSelectionState state) override;

    // MessageHandlerDelegate
    asio::awaitable<void> respondToConnectRequest(bool accepted, ConnectionId source, std::uint16_t sequenceNumber,
                                                  std::optional<Uuid> deviceUUID) override;

    // PresentationManagerDelegate
    asio::awaitable<void> presentationStateDidChange(PresentationState state, bool showKeynoteWarning) override;
    asio::awaitable<void> replaySnapshot(PresentationSnapshot snapshot) override;
    void presenterFetchStateDidChange(PresenterFetchState state) override;
    void presentationNameDidChange(std::string name) override;
    void slideInfoDidChange(std::uint16_t currentSlideIndex, std::uint16_t slidesCount, std::string note) override;
    void slideImagesWillExport() override;
    void slideImagesDidExport(std::filesystem::path folder) override;

private:
    explicit ConnectionCoordinator(Dependencies dependencies);

    asio::awaitable<void> gateOnActor();
    // `generation`: the export (or stop) generation the folder belongs to.
    asio::awaitable<void> sendSlideImagesOnActor(std::optional<std::filesystem::path> folder, std::uint64_t generation);
    // One image of the image task, its file read (or being read) on the read queue.
    struct ImageRead {
        Bytes payload;  // the slide number, then the file's bytes unchanged
        std::optional<std::string> error;
        std::exception_ptr exception;  // thrown by the read; rethrown where the image is sent
    };
    struct PendingImage {
        std::string fileName;
        std::optional<OneShot<ImageRead>> read;  // none: the name carries no slide number
    };
    // The image task's first step for `fileName`, on the strand: starts reading the
    // file. No value ends the task (a newer export or a stop has begun).
    std::optional<PendingImage> readSlideImage(const std::shared_ptr<const SlideImageFolder>& folder,
                                               std::string fileName, std::uint64_t taskSerial,
                                               std::uint64_t generation);
    // Its second step, on the strand: hands the image read to the connection
    // manager once it is there. False ends the task, as above.
    asio::awaitable<bool> sendSlideImage(PendingImage image, std::uint64_t taskSerial, std::uint64_t generation);
    // On the strand: the image task `taskSerial`, reading for `generation`, may still send.
    bool mayStillSend(std::uint64_t taskSerial, std::uint64_t generation) const {
        return taskSerial == imageTaskSerial_ && generation == imageGeneration_.load();
    }
    // Starts `f()` (an awaitable) on the io_context without waiting for it.
    template <class F>
    void spawnDetached(F f);
    // Calls `update(delegate)` on the main actor when a view-model delegate is set.
    template <class F>
    void updateViewModel(F update);

    Dependencies deps_;
    const std::shared_ptr<ConnectionManager> connectionManager_;
    const std::shared_ptr<MessageHandler> messageHandler_;
    const std::shared_ptr<PresentationManager> presentationManager_;
    // Blocking file reads of the image task; never on a strand.
    SerialQueue imageReadQueue_;

    // Owned by the strand.
    std::weak_ptr<ConnectionCoordinatorDelegate> viewModelDelegate_;
    Task imageSendTask_;
    // The number of the current image task; a stop or a newer task moves it on,
    // so an older task stops at its next image even before its cancellation lands.
    std::uint64_t imageTaskSerial_ = 0;
    bool isRunning_ = false;

    // Moves on when an export begins to refill the export folder and at every
    // stop: an image read under an older value is never sent. Read from any thread.
    std::atomic<std::uint64_t> imageGeneration_{0};
};

}  // namespace vt
