#include "transport/wifi/socket_connection.h"

#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>

#include "core/log.h"

namespace vt {

namespace {

const LogChannel& log() { return LogChannel::network(); }

// Lambdas and braced temporaries are named before they go into a co_await
// expression: g++ 12 destroys such a temporary there twice.

// Swallows what a detached coroutine throws: nothing here may take the process down.
void ignoreException(std::exception_ptr) {}

std::mutex& idLock() {
    static std::mutex lock;
    return lock;
}
std::uint64_t nextConnectionId = 0;

}  // namespace

std::string SocketConnection::SocketConnectionError::description() const {
    switch (kind) {
        case Kind::abusiveFrameSize:
            return "Declared frame size " + std::to_string(size) + " exceeds inbound limit " + std::to_string(limit);
        case Kind::shortPrefix: return "Short frame prefix: received " + std::to_string(actual) + " bytes";
        case Kind::shortPayload:
            return "Short frame payload: expected " + std::to_string(expected) + " bytes, received " +
                   std::to_string(actual);
    }
    return {};
}

std::uint64_t SocketConnection::makeConnectionId() {
    std::lock_guard lock(idLock());
    return nextConnectionId++;
}

SocketConnection::SocketConnection(const asio::any_io_executor& executor,
                                   std::weak_ptr<SocketConnectionDelegate> delegate, std::uint64_t id,
                                   SocketConnectionCategory category, std::shared_ptr<PlatformConnection> connection,
                                   std::int64_t inboundFrameSizeLimit, std::chrono::nanoseconds outboundSendTimeout)
    : Actor(executor),
      delegate_(std::move(delegate)),
      id_(id),
      category_(category),
      connection_(std::move(connection)),
      inboundFrameSizeLimit_(inboundFrameSizeLimit),
      outboundSendTimeout_(outboundSendTimeout),
      sendTimer_(strand()) {}

template <class F>
void SocketConnection::spawnWeak(F f) {
    spawnOnWeakActor(weak_from_this(), std::move(f));
}

asio::awaitable<void> SocketConnection::start() {
    auto self = shared_from_this();
    auto body = [self]() -> asio::awaitable<void> {
        if (self->isStarted_) co_return;
        self->isStarted_ = true;
        self->connection_->setStateHandler([weak = std::weak_ptr(self)](PlatformConnectionState state) {
            if (auto s = weak.lock())
                s->spawnWeak([state = std::move(state)](SocketConnection& c) { return c.handleStateUpdate(state); });
        });
        self->connection_->start(self->strand());
        // The receive loop keeps the connection alive until it ends.
        asio::co_spawn(
            self->strand(), [self]() -> asio::awaitable<void> { co_await self->receiveLoop(); }, ignoreException);
        co_return;
    };
    co_await onActor(std::move(body));
}

asio::awaitable<bool> SocketConnection::isClosed() {
    auto self = shared_from_this();
    auto body = [self]() -> asio::awaitable<bool> { co_return self->isClosed_.load(); };
    co_return co_await onActor(std::move(body));
}

// ---- receiving ----

asio::awaitable<PlatformConnection::ReceiveResult> SocketConnection::receiveExactly(std::size_t count) {
    OneShot<PlatformConnection::ReceiveResult> done;
    connection_->receive(count, [c = done.completer()](PlatformConnection::ReceiveResult r) { c.complete(std::move(r)); });
    auto result = co_await done.wait();
    if (!result) co_return PlatformConnection::ReceiveResult{{}, false, PlatformError{"Receive abandoned"}};
    co_return std::move(*result);
}

asio::awaitable<void> SocketConnection::receiveLoop() {
    for (;;) {
        std::string failure;
        // Length prefix.
        auto prefix = co_await receiveExactly(kPrefixSize);
        std::optional<std::uint64_t> length;
        if (prefix.bytes.size() == kPrefixSize) {
            length = uint64FromData(prefix.bytes);
        } else if (prefix.error) {
            failure = prefix.error->text;
        } else {
            failure = SocketConnectionError{SocketConnectionError::Kind::shortPrefix, 0, 0, 0,
                                            static_cast<std::int64_t>(prefix.bytes.size())}
                          .description();
        }
        if (length) {
            if (prefix.isEndOfStream) {
                log().log(AppLogLevel::information,
                          "SocketConnection: Peer closed connection (EOF after prefix); id=" + idText());
                co_await closeOnActor();
                co_return;
            }
            if (*length == 0) {
                log().log(AppLogLevel::warning,
                          "SocketConnection: Received data size is 0; continuing to next prefix; id=" + idText());
                continue;
            }
            if (*length > static_cast<std::uint64_t>(inboundFrameSizeLimit_)) {
                failure = SocketConnectionError{SocketConnectionError::Kind::abusiveFrameSize, *length,
                                                inboundFrameSizeLimit_, 0, 0}
                              .description();
            } else {
                // Payload.
                auto payload = co_await receiveExactly(static_cast<std::size_t>(*length));
                if (payload.bytes.size() == *length) {
                    co_await deliverFrame(payload.bytes);
                    if (payload.isEndOfStream) {
                        log().log(AppLogLevel::information,
                                  "SocketConnection: Peer closed connection (EOF after data); id=" + idText());
                        co_await closeOnActor();
                        co_return;
                    }
                    continue;
                }
                if (payload.error) {
                    failure = payload.error->text;
                } else {
                    failure = SocketConnectionError{SocketConnectionError::Kind::shortPayload, 0, 0,
                                                    static_cast<std::int64_t>(*length),
                                                    static_cast<std::int64_t>(payload.bytes.size())}
                                  .description();
                }
            }
        }
        log().log(AppLogLevel::warning, "SocketConnection: Receive failed; id=" + idText() + "; error=" + failure);
        co_await closeOnActor();
        co_return;
    }
}

asio::awaitable<void> SocketConnection::deliverFrame(const Bytes& payload) {
    auto message = Message::decode(payload);
    if (!message) {
        log().log(AppLogLevel::warning, "SocketConnection: Dropping unparseable message; id=" + idText() +
                                            "; bytes=" + std::to_string(payload.size()));
        co_return;
    }
    auto delegate = delegate_.lock();
    if (!delegate) co_return;
    co_await delegate->connectionDidReceive(shared_from_this(), std::move(*message));
}

// ---- sending ----

static std::size_t totalSize(const std::vector<SharedBytes>& parts) {
    std::size_t n = 0;
    for (const auto& p : parts) n += p ? p->size() : 0;
    return n;
}

asio::awaitable<bool> SocketConnection::send(std::vector<SharedBytes> parts) {
    auto self = shared_from_this();
    auto body = [self, parts = std::move(parts)]() mutable -> asio::awaitable<bool> {
        log().log(AppLogLevel::debug, "SocketConnection: Queue send; id=" + self->idText() +
                                          "; bytes=" + std::to_string(totalSize(parts)));
        if (self->isClosed_) co_return false;
        OneShot<bool> done;
        const auto sendId = self->nextSendId_++;
        // The time-out counts from queueing: it covers the wait in the queue and the platform send.
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(self->outboundSendTimeout_);
        self->sendingQueue_.push_back({sendId, std::move(parts), done.completer(), deadline});
        self->armSendTimer();
        self->processSendQueue();
        const auto sent = co_await done.wait();
        co_return sent.value_or(false);
    };
    co_return co_await onActor(std::move(body));
}

void SocketConnection::processSendQueue() {
    if (isSending_) return;  // the running send task picks the new entry up
    if (isClosed_) {
        failPendingSends();
        isSending_ = false;
        return;
    }
    isSending_ = true;
    // Started here on the strand: it runs up to its first wait before the caller goes on.
    asio::co_spawn(
        strand(),
        [weak = weak_from_this()]() -> asio::awaitable<void> {
            auto self = weak.lock();
            if (!self) co_return;
            co_await self->performNextSend();
        },
        ignoreException);
}

asio::awaitable<void> SocketConnection::performNextSend() {
    for (;;) {
        if (sendingQueue_.empty()) {
            isSending_ = false;
            co_return;
        }
        if (isClosed_) {
            failPendingSends();
            isSending_ = false;
            co_return;
        }
        const auto state = connection_->state();
        switch (state.kind) {
            case PlatformConnectionState::Kind::ready: {
                auto entry = std::move(sendingQueue_.front());
                sendingQueue_.pop_front();
                currentSendId_ = entry.id;
                currentSendDeadline_ = entry.deadline;
                const bool sent = co_await sendFrame(entry.parts);
                currentSendId_.reset();
                // The sender's body only returns its result: resuming it here is safe and saves a hand-off.
                entry.continuation.completeInline(sent);
                if (!sent) {
                    co_await closeOnActor();
                    co_return;
                }
                break;
            }
            case PlatformConnectionState::Kind::setup:
            case PlatformConnectionState::Kind::preparing:
            case PlatformConnectionState::Kind::waiting:
                // The entry stays queued; the next `ready` report restarts the queue.
                isSending_ = false;
                co_return;
            case PlatformConnectionState::Kind::failed:
                log().log(AppLogLevel::error, "SocketConnection: Connection failed before send; id=" + idText() +
                                                  "; error=" + state.errorText);
                co_await closeOnActor();
                co_return;
            case PlatformConnectionState::Kind::cancelled:
                co_await closeOnActor();
                co_return;
        }
    }
}

asio::awaitable<bool> SocketConnection::sendFrame(const std::vector<SharedBytes>& parts) {
    OneShot<bool> done;
    currentSendContinuation_ = done.completer();
    // One platform send of the whole frame: the length prefix, then the message.
    std::vector<SharedBytes> frame;
    frame.reserve(parts.size() + 1);
    frame.push_back(std::make_shared<const Bytes>(uint64Data(totalSize(parts))));
    frame.insert(frame.end(), parts.begin(), parts.end());
    connection_->send(std::move(frame), [weak = weak_from_this()](std::optional<PlatformError> error) {
        auto self = weak.lock();
        if (!self) return;
        // Usually already on the strand (the platform delivers there), then without a hop.
        asio::dispatch(self->strand(), [weak, error = std::move(error)] {
            if (auto s = weak.lock()) s->completeCurrentSend(error);
        });
    });
    const auto sent = co_await done.wait();
    co_return sent.value_or(false);
}

void SocketConnection::completeCurrentSend(const std::optional<PlatformError>& error) {
    if (error)
        log().log(AppLogLevel::error,
                  "SocketConnection: sendFrame failed; id=" + idText() + "; error=" + error->text);
    // Cleared before resuming: the send loop resumes right here and may start the next frame.
    auto continuation = std::move(currentSendContinuation_);
    currentSendContinuation_.reset();
    currentSendId_.reset();
    if (continuation) continuation->completeInline(!error);
}

void SocketConnection::armSendTimer() {
    if (isSendTimerArmed_ || isClosed_) return;
    std::optional<std::chrono::steady_clock::time_point> earliest;
    if (currentSendId_) {
        earliest = currentSendDeadline_;
    } else if (!sendingQueue_.empty()) {
        earliest = sendingQueue_.front().deadline;
    }
    if (!earliest) return;
    isSendTimerArmed_ = true;
    sendTimer_.expires_at(*earliest);
    sendTimer_.async_wait([weak = weak_from_this()](const std::error_code& ec) {
        auto self = weak.lock();
        if (!self) return;
        self->isSendTimerArmed_ = false;
        if (ec) return;  // cancelled by the close
        self->spawnWeak([](SocketConnection& c) { return c.checkSendTimeouts(); });
    });
}

asio::awaitable<void> SocketConnection::checkSendTimeouts() {
    if (isClosed_) co_return;
    const auto now = std::chrono::steady_clock::now();
    if (currentSendId_ && currentSendDeadline_ <= now) {
        co_await handleSendTimeout(*currentSendId_);
    } else if (!sendingQueue_.empty() && sendingQueue_.front().deadline <= now) {
        co_await handleSendTimeout(sendingQueue_.front().id);
    } else {
        armSendTimer();  // the send it was armed for has left; wait for the next one
    }
}

asio::awaitable<void> SocketConnection::handleSendTimeout(std::uint64_t sendId) {
    if (isClosed_) co_return;
    const bool queued = std::any_of(sendingQueue_.begin(), sendingQueue_.end(),
                                    [sendId](const QueuedSend& s) { return s.id == sendId; });
    if (!queued && currentSendId_ != sendId) co_return;
    log().log(AppLogLevel::error,
              "SocketConnection: Send timed out; id=" + idText() + "; sendId=" + std::to_string(sendId));
    co_await closeOnActor();
}

void SocketConnection::failPendingSends() {
    sendTimer_.cancel();
    if (currentSendContinuation_) currentSendContinuation_->complete(false);
    currentSendContinuation_.reset();
    currentSendId_.reset();
    while (!sendingQueue_.empty()) {
        auto entry = std::move(sendingQueue_.front());
        sendingQueue_.pop_front();
        entry.continuation.complete(false);
    }
}

// ---- state and close ----

asio::awaitable<void> SocketConnection::handleStateUpdate(PlatformConnectionState state) {
    switch (state.kind) {
        case PlatformConnectionState::Kind::waiting:
            log().log(AppLogLevel::warning,
                      "SocketConnection: Connection waiting; id=" + idText() + "; error=" + state.errorText);
            break;
        case PlatformConnectionState::Kind::failed:
            log().log(AppLogLevel::error,
                      "SocketConnection: Connection failed; id=" + idText() + "; error=" + state.errorText);
            co_await closeOnActor();
            break;
        case PlatformConnectionState::Kind::ready: processSendQueue(); break;
        case PlatformConnectionState::Kind::cancelled: co_await closeOnActor(); break;
        case PlatformConnectionState::Kind::setup:
        case PlatformConnectionState::Kind::preparing: break;
    }
}

asio::awaitable<void> SocketConnection::close() {
    auto self = shared_from_this();
    auto body = [self]() -> asio::awaitable<void> { co_await self->closeOnActor(); };
    co_await onActor(std::move(body));
}

asio::awaitable<void> SocketConnection::closeOnActor() {
    if (isClosed_) co_return;
    log().log(AppLogLevel::information,
              "SocketConnection: Closing connection; id=" + idText() + "; category=" + describe(category_));
    isClosed_.store(true, std::memory_order_release);
    // The receive loop ends through the error its pending receive gets from the cancel below.
    failPendingSends();
    isSending_ = false;
    connection_->cancel();
    co_await notifyClosed();
}

asio::awaitable<void> SocketConnection::notifyClosed() {
    if (didNotifyClose_) co_return;
    didNotifyClose_ = true;
    auto delegate = delegate_.lock();
    if (!delegate) co_return;
    co_await delegate->connectionDidClose(shared_from_this());
}

}  // namespace vt
