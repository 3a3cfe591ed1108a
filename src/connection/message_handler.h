#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "connection/device_authorization_manager.h"
#include "connection/message_handler_delegate.h"
#include "connection/qr_code_popover_closer.h"
#include "core/async/actor.h"
#include "core/async/main_actor.h"
#include "core/bytes.h"
#include "core/log.h"
#include "core/log_rate_limiter.h"
#include "core/message.h"
#include "core/types.h"
#include "presentation/keyboard_manager.h"
#include "presentation/presentation_managing.h"

namespace vt {

// Acts on every message the connection manager let through: connect requests
// go to device authorisation and are answered through the delegate, a request
// to observe replays the presentation, the two slideshow starts go to the
// presentation manager (after the pairing popover is closed), everything else
// to the keyboard manager.
//
// An actor: handle() waits for the whole handling, but other messages are
// handled while one waits (a phone's commands go on while another phone's
// connect request waits for the dialog). Made with create().
class MessageHandler final : public Actor, public std::enable_shared_from_this<MessageHandler> {
public:
    struct Dependencies {
        asio::any_io_executor executor;  // the actors' io_context; the handler makes its own strand
        MainActor* main = nullptr;       // where the pairing popover is closed
        std::shared_ptr<PresentationManaging> presentationManager;
        std::shared_ptr<KeyboardManager> keyboardManager;
        std::shared_ptr<DeviceAuthorizationManager> deviceAuthorization;
        // None: there is no popover to close (headless use).
        std::shared_ptr<QRCodePopoverCloser> qrCodePopoverCloser;
    };

    static std::shared_ptr<MessageHandler> create(Dependencies dependencies);

    // Held weakly.
    asio::awaitable<void> setDelegate(std::weak_ptr<MessageHandlerDelegate> delegate);
    // Returns when the message has been handled.
    asio::awaitable<void> handle(Message message, ConnectionId source);
    // A phone's command, from any thread: logged and queued on the keyboard manager
    // at once, without a hop onto the handler's strand; true when taken (and moved
    // from). False for the messages that need the actor (connect requests, observing,
    // the slideshow starts): those go through handle().
    bool handleNow(Message& message, const ConnectionId& source);

    // The connect request's name: the UTF-8 text after the 16 identifier bytes;
    // none when there is nothing after them or the bytes are not valid UTF-8.
    static std::optional<std::string> deviceName(ByteView payload);
    // The phone commands logged as control commands: 9-17 and 19-21.
    static bool isControlCommand(MessageType type);

private:
    explicit MessageHandler(Dependencies dependencies);

    asio::awaitable<void> handleOnActor(Message message, ConnectionId source);
    static void logReceived(const Message& message, const ConnectionId& source);
    asio::awaitable<void> handleConnectRequest(Message message, ConnectionId source);
    asio::awaitable<void> startSlideshow(Message message);
    std::shared_ptr<MessageHandlerDelegate> delegate() const { return delegate_.lock(); }
    // A connect request's line: through the limiter under `kind`.
    void logLimited(std::string_view kind, AppLogLevel level, const std::string& text);

    const Dependencies deps_;
    std::weak_ptr<MessageHandlerDelegate> delegate_;
    LogRateLimiter connectLog_;
};

}  // namespace vt
