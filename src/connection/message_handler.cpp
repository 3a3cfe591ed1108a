#include "connection/message_handler.h"

#include <utility>

#include "core/log.h"
#include "core/text.h"

namespace vt {

namespace {

const LogChannel& transportLog() { return LogChannel::transport(); }
const LogChannel& generalLog() { return LogChannel::general(); }

const char* boolText(bool value) { return value ? "true" : "false"; }

// The codes 9-17 and 19-21 as bits; moveCursor (18) is left out, as cursor moves
// come many times a second and would flood the log.
constexpr std::uint32_t kControlCommandCodes = 0x3BFE00;

// The phone's identifier: the first 16 bytes of a connect request.
constexpr std::size_t kDeviceIdSize = sizeof(Uuid::Storage);

}  // namespace

std::shared_ptr<MessageHandler> MessageHandler::create(Dependencies dependencies) {
    return std::shared_ptr<MessageHandler>(new MessageHandler(std::move(dependencies)));
}

MessageHandler::MessageHandler(Dependencies dependencies)
    : Actor(dependencies.executor), deps_(std::move(dependencies)) {}

void MessageHandler::logLimited(std::string_view kind, AppLogLevel level, const std::string& text) {
    if (auto line = connectLog_.filter(kind, text)) generalLog().log(level, *line);
}

bool MessageHandler::isControlCommand(MessageType type) {
    return ((kControlCommandCodes >> static_cast<unsigned>(type)) & 1u) != 0;
}

std::optional<std::string> MessageHandler::deviceName(ByteView payload) {
    if (payload.size() <= kDeviceIdSize) return std::nullopt;
    std::string name(payload.begin() + kDeviceIdSize, payload.end());
    // Valid exactly when nothing had to be replaced.
    if (sanitizedUtf8(name) != name) return std::nullopt;
    return name;
}

asio::awaitable<void> MessageHandler::setDelegate(std::weak_ptr<MessageHandlerDelegate> delegate) {
    auto self = shared_from_this();
    auto body = [self, delegate = std::move(delegate)]() -> asio::awaitable<void> {
        self->delegate_ = delegate;
        co_return;
    };
    co_await onActor(std::move(body));
}

asio::awaitable<void> MessageHandler::handle(Message message, ConnectionId source) {
    auto self = shared_from_this();
    auto body = [self, message = std::move(message), source = std::move(source)]() mutable {
        return self->handleOnActor(std::move(message), std::move(source));
    };
    co_await onActor(std::move(body));
}

void MessageHandler::logReceived(const Message& message, const ConnectionId& source) {
    const auto seq = std::to_string(message.sequenceNumber);
    const auto sourceText = source.description();
    // Every command passes here: its debug line is built only when kept.
    if (transportLog().isEnabled(AppLogLevel::debug))
        transportLog().log(AppLogLevel::debug, "MessageHandler: Processing message type=" + describe(message.type) +
                                                   " seq=" + seq + " from=" + sourceText);
    if (isControlCommand(message.type))
        transportLog().log(AppLogLevel::information, "MessageHandler: Control command; type=" + describe(message.type) +
                                                         "; seq=" + seq + "; source=" + sourceText);
}

bool MessageHandler::handleNow(Message& message, const ConnectionId& source) {
    switch (message.type) {
        case MessageType::connect:
        case MessageType::observePresentation:
        case MessageType::startSlideshow:
        case MessageType::startSlideshowFromCurrent: return false;
        default: {
            // The command goes out before its lines are written.
            const Message header{message.sequenceNumber, message.type, std::nullopt};
            deps_.keyboardManager->submit(std::move(message), deps_.executor);
            logReceived(header, source);
            return true;
        }
    }
}

asio::awaitable<void> MessageHandler::handleOnActor(Message message, ConnectionId source) {
    logReceived(message, source);
    const auto sourceText = source.description();
    switch (message.type) {
        case MessageType::connect: co_await handleConnectRequest(std::move(message), std::move(source)); co_return;
        case MessageType::observePresentation:
            transportLog().log(AppLogLevel::information,
                               "MessageHandler: Observe presentation requested; source=" + sourceText);
            co_await deps_.presentationManager->replayCurrentSnapshot();
            co_return;
        case MessageType::startSlideshow:
        case MessageType::startSlideshowFromCurrent: co_await startSlideshow(std::move(message)); co_return;
        default:
            // The keyboard manager acts on the phone's commands and ignores the
            // codes that only ever travel from here to the phone.
            co_await deps_.keyboardManager->perform(std::move(message));
            co_return;
    }
}

asio::awaitable<void> MessageHandler::startSlideshow(Message message) {
    // The popover is closed before the slideshow comes up over it.
    if (deps_.main && deps_.qrCodePopoverCloser) {
        auto closer = deps_.qrCodePopoverCloser;
        auto close = [closer] { closer->closeQRCodePopover(); };
        co_await onMain(*deps_.main, std::move(close));
    }
    co_await deps_.presentationManager->handlePresentationCommand(std::move(message));
}

asio::awaitable<void> MessageHandler::handleConnectRequest(Message message, ConnectionId source) {
    const auto sequenceNumber = message.sequenceNumber;
    bool allowed = false;
    std::optional<Uuid> device;
    // Any peer can send connect requests at will: until one is let in, its lines go through the limiter.
    if (!message.payload) {
        logLimited("missingPayload", AppLogLevel::warning,
                   "MessageHandler: Denying connect request; missing payload; msg=" + message.description() +
                       "; source=" + source.description());
    } else {
        const ByteView payload(*message.payload);
        if (payload.size() >= kDeviceIdSize) device = Uuid::fromData(payload.first(kDeviceIdSize));
        if (!device) {
            logLimited("invalidPayload", AppLogLevel::warning,
                       "MessageHandler: Denying connect request; invalid payload; msg=" + message.description() +
                           "; source=" + source.description());
        } else {
            auto name = deviceName(payload);
            logLimited("connectRequest", AppLogLevel::information,
                       "MessageHandler: Connect request; device=" + device->uuidString() + "; name=" +
                           (name ? logSafeText(*name) : std::string("nil")) + "; source=" + source.description());
            // May wait as long as the connect-request dialog.
            allowed = co_await deps_.deviceAuthorization->authorize(*device, std::move(name), source);
            const auto decision =
                "MessageHandler: Connect decision; device=" + device->uuidString() + "; allowed=" + boolText(allowed);
            if (allowed) {
                generalLog().log(AppLogLevel::information, decision);
            } else {
                logLimited("connectRefused", AppLogLevel::information, decision);
            }
        }
    }
    // Without a delegate the phone gets no answer; the decision above still stands.
    if (auto d = delegate()) co_await d->respondToConnectRequest(allowed, std::move(source), sequenceNumber, device);
}

}  // namespace vt
