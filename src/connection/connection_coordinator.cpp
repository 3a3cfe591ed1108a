#include "connection/connection_coordinator.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/bind_executor.hpp>
#include <asio/cancellation_signal.hpp>
#include <utility>

#include "core/log.h"
#include "core/text.h"

namespace vt {

namespace {

const LogChannel& generalLog() { return LogChannel::general(); }
const LogChannel& presentationLog() { return LogChannel::presentation(); }

bool isValidUtf8(const std::string& text) { return sanitizedUtf8(text) == text; }

}  // namespace

SnapshotFollowUps snapshotFollowUps(const PresentationSnapshot& snapshot) {
    const auto& state = snapshot.state;
    SnapshotFollowUps followUps;
    if (state.name && !state.name->empty()) followUps.name = *state.name;
    if (state.slidesCount != 0 && state.currentSlideIndex != 0)
        followUps.slideInfo = {state.currentSlideIndex, state.slidesCount, state.note.value_or(std::string())};
    // Images only while the slideshow plays: they are what the phone shows beside the running show.
    if (state.status == PresentationState::playing) followUps.slideImages = snapshot.slideImagesDirectory;
    return followUps;
}

// ---- Creation ----

std::shared_ptr<ConnectionCoordinator> ConnectionCoordinator::create(Dependencies dependencies) {
    return std::shared_ptr<ConnectionCoordinator>(new ConnectionCoordinator(std::move(dependencies)));
}

ConnectionCoordinator::ConnectionCoordinator(Dependencies dependencies)
    : Actor(dependencies.executor),
      deps_(std::move(dependencies)),
      connectionManager_(std::make_shared<ConnectionManager>(deps_.executor, deps_.socketTransport,
                                                             deps_.bluetoothTransport, deps_.deviceAuthorization)),
      messageHandler_(
          MessageHandler::create({deps_.executor, deps_.main, deps_.presentationManager, deps_.keyboardManager,
                                  deps_.deviceAuthorization, deps_.qrCodePopoverCloser})),
      presentationManager_(deps_.presentationManager),
      imageReadQueue_("vantorelle.coordinator.slide-images") {}

ConnectionCoordinator::~ConnectionCoordinator() { imageSendTask_.cancel(); }

template <class F>
void ConnectionCoordinator::spawnDetached(F f) {
    asio::co_spawn(
        deps_.executor, [f = std::move(f)]() mutable -> asio::awaitable<void> { co_await f(); },
        [](std::exception_ptr) {});
}

template <class F>
void ConnectionCoordinator::updateViewModel(F update) {
    // Never awaited: the user interface catches up on its own time.
    if (!viewModelDelegate_.lock() || !deps_.main) return;
    deps_.main->post([weak = viewModelDelegate_, update = std::move(update)]() mutable {
        if (auto delegate = weak.lock()) update(*delegate);
    });
}

// ---- Lifecycle ----

asio::awaitable<void> ConnectionCoordinator::setViewModelDelegate(
    std::weak_ptr<ConnectionCoordinatorDelegate> delegate) {
    auto self = shared_from_this();
    auto body = [self, delegate = std::move(delegate)]() -> asio::awaitable<void> {
        self->viewModelDelegate_ = delegate;
        co_return;
    };
    co_await onActor(std::move(body));
}

asio::awaitable<void> ConnectionCoordinator::start() {
    auto self = shared_from_this();
    // The presentation is polled only while a phone can hear of it; the loop
    // waits for one and is woken by every change of the connected phones.
    if (deps_.main && deps_.deviceAuthorization && deps_.presentationManager) {
        deps_.main->post([authorization = deps_.deviceAuthorization,
                          weak = std::weak_ptr<PresentationManager>(deps_.presentationManager)] {
            authorization->setPhonesObserver([weak] {
                if (auto manager = weak.lock()) manager->phonesDidChange();
            });
        });
    }
    auto body = [self]() -> asio::awaitable<void> {
        self->isRunning_ = true;
        co_await self->connectionManager_->setDelegate(std::weak_ptr<ConnectionManagerDelegate>(self));
        co_await self->messageHandler_->setDelegate(std::weak_ptr<MessageHandlerDelegate>(self));
        co_await self->presentationManager_->setDelegate(std::weak_ptr<PresentationManagerDelegate>(self));
        co_await self->connectionManager_->startTransports();
        co_await self->gateOnActor();
    };
    co_await onActor(std::move(body));
}

asio::awaitable<void> ConnectionCoordinator::startPresentationObservationIfReady() {
    auto self = shared_from_this();
    auto body = [self]() { return self->gateOnActor(); };
    co_await onActor(std::move(body));
}

asio::awaitable<void> ConnectionCoordinator::gateOnActor() {
    // A guide completing during or after a stop must not start polling the
    // presenter while no phone can hear of it; the next start tries again.
    if (!isRunning_) {
        generalLog().log(
            AppLogLevel::debug,
            "ConnectionCoordinator: Not observing the presentation while the connection services are stopped");
        co_return;
    }
    const bool ready = deps_.defaults && deps_.permissions && isGuideSetupComplete(*deps_.defaults, *deps_.permissions);
    if (ready) {
        co_await presentationManager_->startObserving();
        co_return;
    }
    presentationLog().log(AppLogLevel::information,
                          "ConnectionCoordinator: Deferring presentation observation until guide setup is completed");
    co_await presentationManager_->stopObserving();
}

asio::awaitable<void> ConnectionCoordinator::stop() {
    auto self = shared_from_this();
    auto body = [self]() -> asio::awaitable<void> {
        generalLog().log(AppLogLevel::information, "ConnectionCoordinator: Stopping connection services");
        // Before the first wait: nothing read for the phones from here on is sent.
        self->isRunning_ = false;
        ++self->imageGeneration_;
        ++self->imageTaskSerial_;
        self->imageSendTask_.cancel();
        self->imageSendTask_ = Task{};
        co_await self->presentationManager_->stopObserving();
        co_await self->connectionManager_->stopTransports();
    };
    co_await onActor(std::move(body));
}

asio::awaitable<void> ConnectionCoordinator::selectNetworkInterface(std::string interfaceName) {
    auto self = shared_from_this();
    auto body = [self, interfaceName = std::move(interfaceName)]() mutable -> asio::awaitable<void> {
        co_await self->connectionManager_->selectNetworkInterface(std::move(interfaceName));
    };
    co_await onActor(std::move(body));
}

// ---- Outgoing presentation messages ----

asio::awaitable<void> ConnectionCoordinator::sendPresentationNameChange(std::string name) {
    auto self = shared_from_this();
    auto body = [self, name = std::move(name)]() -> asio::awaitable<void> {
        if (!isValidUtf8(name)) {
            generalLog().log(AppLogLevel::error,
                             "ConnectionCoordinator: Failed to send presentation name change: Could not convert name " +
                                 logSafeText(name) + " to Data");
            co_return;
        }
        auto payload = toBytes(name);
        co_await self->connectionManager_->send(MessageType::presentationNameChanged, std::move(payload));
    };
    co_await onActor(std::move(body));
}

asio::awaitable<void> ConnectionCoordinator::sendSlideInfo(std::uint16_t currentSlideIndex, std::uint16_t slidesCount,
                                                           std::string note) {
    auto self = shared_from_this();
    auto body = [self, currentSlideIndex, slidesCount, note = std::move(note)]() -> asio::awaitable<void> {
        // The count goes first on the wire, then the current slide, then the note.
        Bytes payload = uint16Data(slidesCount);
        appendUint16(payload, currentSlideIndex);
        if (isValidUtf8(note)) payload.insert(payload.end(), note.begin(), note.end());
        co_await self->connectionManager_->send(MessageType::slideInfoChanged, std::move(payload));
    };
    co_await onActor(std::move(body));
}

asio::awaitable<void> ConnectionCoordinator::sendSlideImages(std::optional<std::filesystem::path> folder) {
    // The images belong to the export that is current when they are asked for.
    const auto generation = imageGeneration_.load();
    auto self = shared_from_this();
    auto body = [self, folder = std::move(folder), generation]() mutable {
        return self->sendSlideImagesOnActor(std::move(folder), generation);
    };
    co_await onActor(std::move(body));
}

asio::awaitable<void> ConnectionCoordinator::sendSlideImagesOnActor(std::optional<std::filesystem::path> folder,
                                                                    std::uint64_t generation) {
    if (!folder) co_return;
    // Asked for before a newer export began (a replay held up behind a slow phone):
    // the newer export's task is the one that counts, and this folder is no longer its.
    if (generation != imageGeneration_.load()) {
        presentationLog().log(AppLogLevel::debug, "ConnectionCoordinator: Ignoring slide images of an earlier export");
        co_return;
    }
    std::string openError;
    const auto opened = SlideImageFolder::open(*folder, openError);
    std::optional<std::vector<std::string>> entries;
    if (opened) entries = opened->visibleEntryNames();
    if (!entries) {
        generalLog().log(AppLogLevel::error,
                         "ConnectionCoordinator: Failed to fetch slide images: Could not read directory");
        co_return;
    }
    auto files = slideImageFileNames(std::move(*entries));
    presentationLog().log(AppLogLevel::information,
                          "ConnectionCoordinator: Sending slide images; count=" + std::to_string(files.size()));

    imageSendTask_.cancel();
    const auto serial = ++imageTaskSerial_;
    // On the strand, holding the coordinator weakly between images: a pending
    // image never keeps it alive. The next file is read while the image before
    // it goes out to the phones.
    auto task = [weak = weak_from_this(), files = std::move(files), opened, serial,
                 generation]() -> asio::awaitable<void> {
        std::optional<PendingImage> next;
        std::size_t nextFile = 0;
        const auto readNext = [&](ConnectionCoordinator& self, bool cancelled) {
            if (nextFile == files.size()) return true;
            if (cancelled) return false;
            next = self.readSlideImage(opened, files[nextFile++], serial, generation);
            return next.has_value();
        };
        {
            auto self = weak.lock();
            if (!self || !readNext(*self, co_await isCancelled())) co_return;
        }
        while (next) {
            auto current = std::move(*next);
            next.reset();
            auto self = weak.lock();
            if (!self) co_return;
            const bool goOn = readNext(*self, co_await isCancelled());
            if (co_await isCancelled()) co_return;
            if (!co_await self->sendSlideImage(std::move(current), serial, generation) || !goOn) co_return;
        }
    };
    imageSendTask_ = Task::spawn(strand(), std::move(task));
}

std::optional<ConnectionCoordinator::PendingImage> ConnectionCoordinator::readSlideImage(
    const std::shared_ptr<const SlideImageFolder>& folder, std::string fileName, std::uint64_t taskSerial,
    std::uint64_t generation) {
    if (!mayStillSend(taskSerial, generation)) return std::nullopt;
    PendingImage image{std::move(fileName), std::nullopt};
    const auto number = slideNumberFromFileName(image.fileName);
    if (!number) return image;
    auto read = [folder, fileName = image.fileName, number] {
        ImageRead result{uint16Data(*number), std::nullopt, nullptr};
        result.error = folder->appendFile(fileName, result.payload);
        return result;
    };
    image.read.emplace();
    // The image task waits on this strand: it resumes right in the completion.
    auto done = asio::bind_executor(asio::any_io_executor(strand()),
                                    [c = image.read->completer()](std::exception_ptr e, ImageRead result) {
                                        result.exception = e;
                                        c.completeInline(std::move(result));
                                    });
    imageReadQueue_.perform(std::move(read), std::move(done));
    return image;
}

asio::awaitable<bool> ConnectionCoordinator::sendSlideImage(PendingImage image, std::uint64_t taskSerial,
                                                            std::uint64_t generation) {
    if (!image.read) {
        generalLog().log(AppLogLevel::error,
                         "ConnectionCoordinator: Failed to parse slide number for " + logSafeText(image.fileName));
        co_return true;
    }
    auto read = co_await image.read->wait();
    // A newer export may have refilled the folder while the file was read.
    if (co_await isCancelled() || !mayStillSend(taskSerial, generation)) co_return false;
    if (!read) co_return false;  // the read queue went with the coordinator
    if (read->exception) std::rethrow_exception(read->exception);
    if (read->error) {
        generalLog().log(AppLogLevel::error, "ConnectionCoordinator: Failed to read slide image " +
                                                 logSafeText(image.fileName) + ": " + *read->error);
        co_return true;
    }
    // Once handed over, a send is finished even when the task is cancelled
    // meanwhile: a frame is never cut off half-way.
    auto send = connectionManager_->send(MessageType::slideImage, std::move(read->payload));
    co_await asio::co_spawn(deps_.executor, std::move(send),
                            asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
    co_return true;
}

// ---- ConnectionManagerDelegate ----

bool ConnectionCoordinator::connectionManagerDidReceiveNow(Message& message, const ConnectionId& source) {
    return messageHandler_->handleNow(message, source);
}

asio::awaitable<void> ConnectionCoordinator::connectionManagerDidReceive(Message message, ConnectionId source) {
    auto self = shared_from_this();
    auto body = [self, message = std::move(message), source = std::move(source)]() mutable -> asio::awaitable<void> {
        co_await self->messageHandler_->handle(std::move(message), std::move(source));
    };
    co_await onActor(std::move(body));
}

asio::awaitable<void> ConnectionCoordinator::connectionManagerDidChangeTransportState(TransportState state,
                                                                                      TransportType type) {
    auto self = shared_from_this();
    auto body = [self, state = std::move(state), type]() mutable -> asio::awaitable<void> {
        self->updateViewModel([state = std::move(state), type](ConnectionCoordinatorDelegate& d) {
            d.updateTransportState(state, type);
        });
        co_return;
    };
    co_await onActor(std::move(body));
}

asio::awaitable<void> ConnectionCoordinator::connectionManagerDidUpdateDataSocketAddress(
    std::optional<SocketAddress> address) {
    auto self = shared_from_this();
    auto body = [self, address = std::move(address)]() mutable -> asio::awaitable<void> {
        self->updateViewModel(
            [address = std::move(address)](ConnectionCoordinatorDelegate& d) { d.updateNetworkAddress(address); });
        co_return;
    };
    co_await onActor(std::move(body));
}

asio::awaitable<void> ConnectionCoordinator::connectionManagerDidUpdateNetworkInterfaces(
    NetworkInterfaceSelectionState state) {
    auto self = shared_from_this();
    auto body = [self, state = std::move(state)]() mutable -> asio::awaitable<void> {
        self->updateViewModel(
            [state = std::move(state)](ConnectionCoordinatorDelegate& d) { d.updateNetworkInterfaces(state); });
        co_return;
    };
    co_await onActor(std::move(body));
}

// ---- MessageHandlerDelegate ----

asio::awaitable<void> ConnectionCoordinator::respondToConnectRequest(bool accepted, ConnectionId source,
                                                                     std::uint16_t sequenceNumber,
                                                                     std::optional<Uuid> deviceUUID) {
    auto self = shared_from_this();
    auto body = [self, accepted, source = std::move(source), sequenceNumber,
                 deviceUUID]() mutable -> asio::awaitable<void> {
        co_await self->connectionManager_->respondToConnectRequest(accepted, std::move(source), sequenceNumber,
                                                                   deviceUUID);
    };
    co_await onActor(std::move(body));
}

// ---- PresentationManagerDelegate ----

asio::awaitable<void> ConnectionCoordinator::presentationStateDidChange(PresentationState state,
                                                                        bool showKeynoteWarning) {
    auto self = shared_from_this();
    auto body = [self, state, showKeynoteWarning]() -> asio::awaitable<void> {
        Bytes code{static_cast<std::uint8_t>(state)};
        co_await self->connectionManager_->send(MessageType::presentationStateChanged, std::move(code));
        if (showKeynoteWarning) co_await self->connectionManager_->send(MessageType::showKeynoteWarning, std::nullopt);
    };
    co_await onActor(std::move(body));
}

asio::awaitable<void> ConnectionCoordinator::replaySnapshot(PresentationSnapshot snapshot) {
    // Taken while the presentation manager waits for this replay: its folder is current now.
    const auto generation = imageGeneration_.load();
    auto self = shared_from_this();
    auto body = [self, snapshot = std::move(snapshot), generation]() -> asio::awaitable<void> {
        Bytes code{static_cast<std::uint8_t>(snapshot.state.status)};
        co_await self->connectionManager_->send(MessageType::presentationStateChanged, std::move(code));
        // The rest in tasks of their own: the phone may get them in any order.
        auto followUps = snapshotFollowUps(snapshot);
        if (followUps.name) self->presentationNameDidChange(std::move(*followUps.name));
        if (const auto& info = followUps.slideInfo)
            self->slideInfoDidChange(info->currentSlideIndex, info->slidesCount, info->note);
        if (followUps.slideImages) {
            auto send = [self, folder = std::move(*followUps.slideImages), generation]() {
                auto body = [self, folder, generation]() { return self->sendSlideImagesOnActor(folder, generation); };
                return self->onActor(std::move(body));
            };
            self->spawnDetached(std::move(send));
        }
    };
    co_await onActor(std::move(body));
}

void ConnectionCoordinator::presenterFetchStateDidChange(PresenterFetchState state) {
    spawnOnWeakActor(
        weak_from_this(), [state = std::move(state)](ConnectionCoordinator& self) mutable -> asio::awaitable<void> {
            self.updateViewModel(
                [state = std::move(state)](ConnectionCoordinatorDelegate& d) { d.updatePresenterFetchState(state); });
            co_return;
        });
}

void ConnectionCoordinator::presentationNameDidChange(std::string name) {
    auto self = shared_from_this();
    spawnDetached([self, name = std::move(name)]() { return self->sendPresentationNameChange(name); });
}

void ConnectionCoordinator::slideInfoDidChange(std::uint16_t currentSlideIndex, std::uint16_t slidesCount,
                                               std::string note) {
    auto self = shared_from_this();
    spawnDetached([self, currentSlideIndex, slidesCount, note = std::move(note)]() {
        return self->sendSlideInfo(currentSlideIndex, slidesCount, note);
    });
}

void ConnectionCoordinator::slideImagesWillExport() {
    // The folder is about to be emptied and refilled: whatever is read from it now is the new export's.
    ++imageGeneration_;
}

void ConnectionCoordinator::slideImagesDidExport(std::filesystem::path folder) {
    // Taken now, on the presentation manager's strand: a later export has not begun yet.
    const auto generation = imageGeneration_.load();
    auto self = shared_from_this();
    spawnDetached([self, folder = std::move(folder), generation]() {
        auto body = [self, folder, generation]() { return self->sendSlideImagesOnActor(folder, generation); };
        return self->onActor(std::move(body));
    });
}

}  // namespace vt
