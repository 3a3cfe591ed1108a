#include "transport/wifi/socket_connection.h"

#include <algorithm>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "core/async/one_shot.h"
#include "core/async/task.h"
#include "core/log.h"

namespace vt {

namespace {

const LogChannel& log() { return LogChannel::network(); }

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
                                   std::int64_t inboundFrameSizeLimit, std::chrono::nanoseconds outboundSendTimeout,
                                   std::shared_ptr<LogRateLimiter> peerLogLimiter, Sleep sendTimeoutSleep)
    : Actor(strandOn(executor)),
      delegate_(std::move(delegate)),
      id_(id),
      category_(category),
      connection_(std::move(connection)),
      inboundFrameSizeLimit_(inboundFrameSizeLimit),
      outboundSendTimeout_(outboundSendTimeout),
      peerLogLimiter_(std::move(peerLogLimiter)),
      sendTimeoutSleep_(std::move(sendTimeoutSleep)) {}

template <class F>
void SocketConnection::spawnWeak(F f) {
    spawnOnWeakActor(weak_from_this(), std::move(f));
}

void SocketConnection::logPeer(std::string_view kind, AppLogLevel level, const std::string& text) const {
    if (isAccepted()) {
        log().log(level, text);
        return;
    }
    logLimited(kind, level, text);
}

void SocketConnection::logLimited(std::string_view kind, AppLogLevel level, const std::string& text) const {
    if (!peerLogLimiter_) {
        log().log(level, text);
        return;
    }
    if (auto line = peerLogLimiter_->filter(kind, text)) log().log(level, *line);
}

asio::awaitable<void> SocketConnection::start() {
    auto self = shared_from_this();
    auto body = [self]() -> asio::awaitable<void> {
        // Closed before it started (the owner stopped meanwhile): nothing to run.
        if (self->isStarted_ || self->isClosed_) co_return;
        self->isStarted_ = true;
        self->connection_->setStateHandler([weak = std::weak_ptr(self)](PlatformConnectionState state) {
            if (auto s = weak.lock())
                s->spawnWeak([state = std::move(state)](SocketConnection& c) { return c.handleStateUpdate(state); });
        });
        self->connection_->start(self->strand());
        // The loop keeps the connection alive until it ends, which the close makes it do.
        auto receiving = [self]() -> asio::awaitable<void> { co_await self->receiveLoop(); };
        asio::co_spawn(self->strand(), std::move(receiving), self->closeOnEscapedError("Receive loop"));
        // Sends queued before the start go out once the platform is ready.
        self->startNextFrame();
        co_return;
    };
    co_await onActor(std::move(body));
}

ReportEscapedError SocketConnection::closeOnEscapedError(const char* loop) {
    // A loop that ended this way must not leave the connection holding its place.
    return ReportEscapedError("SocketConnection: " + std::string(loop) + " of connection " + idText(), log(),
                              [weak = weak_from_this()](std::exception_ptr) {
                                  if (auto self = weak.lock())
                                      self->spawnWeak([](SocketConnection& c) { return c.closeOnActor(); });
                              });
}

asio::awaitable<bool> SocketConnection::isClosed() {
    auto self = shared_from_this();
    auto body = [self]() -> asio::awaitable<bool> { co_return self->isClosed_.load(); };
    co_return co_await onActor(std::move(body));
}

// ---- receiving ----

asio::awaitable<PlatformConnection::ReceiveResult> SocketConnection::receiveSome(std::size_t maxCount) {
    OneShot<PlatformConnection::ReceiveResult> done;
    // The platform completes on this strand: the loop goes on right there, not a turn of the loop later.
    connection_->receiveSome(
        maxCount, [c = done.completer()](PlatformConnection::ReceiveResult r) { c.completeInline(std::move(r)); });
    auto result = co_await done.wait();
    if (!result) co_return PlatformConnection::ReceiveResult{{}, false, PlatformError{"Receive abandoned"}};
    co_return std::move(*result);
}

asio::awaitable<void> SocketConnection::fillInbound(std::size_t count) {
    while (inboundSize() < count && !inboundEnded_ && !inboundError_) {
        // What was taken goes first, so the buffer holds one frame and what came after it;
        // the room a large frame took is given back.
        inbound_.erase(inbound_.begin(), inbound_.begin() + static_cast<std::ptrdiff_t>(inboundStart_));
        inboundStart_ = 0;
        if (inbound_.capacity() > 4 * kReadAhead && inbound_.size() < kReadAhead) inbound_.shrink_to_fit();
        auto result = co_await receiveSome(std::max(count - inbound_.size(), kReadAhead));
        inbound_.insert(inbound_.end(), result.bytes.begin(), result.bytes.end());
        inboundEnded_ = result.isEndOfStream;
        inboundError_ = std::move(result.error);
    }
}

SocketConnection::InboundBytes SocketConnection::takeInbound(std::size_t count) {
    const auto n = std::min(count, inboundSize());
    InboundBytes taken{ByteView(inbound_).subspan(inboundStart_, n), false, nullptr};
    inboundStart_ += n;
    // As a read of exactly `count` bytes would have ended: the end of the stream comes with the
    // last bytes, an error with a short read.
    taken.isEndOfStream = inboundEnded_ && inboundStart_ == inbound_.size();
    if (n < count && inboundError_) taken.error = &*inboundError_;
    return taken;
}

asio::awaitable<void> SocketConnection::receiveLoop() {
    for (;;) {
        std::string failure;
        // Length prefix; often the whole frame, and more, came with the same read.
        if (inboundSize() < kPrefixSize) co_await fillInbound(kPrefixSize);
        const auto prefix = takeInbound(kPrefixSize);
        std::optional<std::uint64_t> length;
        if (prefix.bytes.size() == kPrefixSize) {
            length = uint64FromData(prefix.bytes);
        } else if (prefix.error) {
            failure = prefix.error->text;
        } else if (prefix.bytes.empty() && prefix.isEndOfStream) {
            // The peer closed between two frames: the ordinary way a phone leaves.
            logPeer("peerClosed", AppLogLevel::information,
                    "SocketConnection: Peer closed connection (EOF after prefix); id=" + idText());
            co_await closeOnActor();
            co_return;
        } else {
            failure = SocketConnectionError{SocketConnectionError::Kind::shortPrefix, 0, 0, 0,
                                            static_cast<std::int64_t>(prefix.bytes.size())}
                          .description();
        }
        if (length) {
            if (prefix.isEndOfStream) {
                logPeer("peerClosed", AppLogLevel::information,
                        "SocketConnection: Peer closed connection (EOF after prefix); id=" + idText());
                co_await closeOnActor();
                co_return;
            }
            if (*length == 0) {
                logLimited("emptyFrame", AppLogLevel::warning,
                           "SocketConnection: Received data size is 0; continuing to next prefix; id=" + idText());
                continue;
            }
            if (*length > static_cast<std::uint64_t>(inboundFrameSizeLimit_)) {
                failure = SocketConnectionError{SocketConnectionError::Kind::abusiveFrameSize, *length,
                                                inboundFrameSizeLimit_, 0, 0}
                              .description();
            } else {
                // Payload.
                if (inboundSize() < *length) co_await fillInbound(static_cast<std::size_t>(*length));
                const auto payload = takeInbound(static_cast<std::size_t>(*length));
                if (payload.bytes.size() == *length) {
                    co_await deliverFrame(payload.bytes);
                    if (payload.isEndOfStream) {
                        logPeer("peerClosed", AppLogLevel::information,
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
        logPeer("receiveFailed", AppLogLevel::warning,
                "SocketConnection: Receive failed; id=" + idText() + "; error=" + failure);
        co_await closeOnActor();
        co_return;
    }
}

asio::awaitable<void> SocketConnection::deliverFrame(ByteView payload) {
    auto message = Message::decode(payload);
    if (!message) {
        logPeer("unparseable", AppLogLevel::warning,
                "SocketConnection: Dropping unparseable message; id=" + idText() +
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
    // A plain step rather than a body on the actor: the caller's cancellation has
    // nothing here to end, so a frame once queued always finishes or fails whole.
    auto start = [self = shared_from_this(), parts = std::move(parts)](StrandWaiter<bool> sender) mutable {
        // A caller on this connection's strand queues at once; any other hops onto it.
        if (self->isOnActor()) {
            self->queueSend(std::move(parts), std::move(sender), true);
            return;
        }
        asio::dispatch(self->strand(), [self, parts = std::move(parts), sender = std::move(sender)]() mutable {
            self->queueSend(std::move(parts), std::move(sender), false);
        });
    };
    return StrandWaiter<bool>::wait(std::move(start));
}

void SocketConnection::resumeSender(StrandWaiter<bool>& sender, bool isSenderHere, bool sent) {
    // A sender on this strand (the transport, for a slide socket) goes on right here; a
    // dispatch would come to the same after a look at its executor.
    if (isSenderHere) {
        sender.resumeHere(sent);
    } else {
        sender.dispatch(sent);
    }
}

void SocketConnection::queueSend(std::vector<SharedBytes> parts, StrandWaiter<bool> sender, bool isSenderHere) {
    if (log().isEnabled(AppLogLevel::debug))
        log().log(AppLogLevel::debug,
                  "SocketConnection: Queue send; id=" + idText() + "; bytes=" + std::to_string(totalSize(parts)));
    if (isClosed_) {
        resumeSender(sender, isSenderHere, false);
        return;
    }
    const auto sendId = nextSendId_++;
    // The time-out counts from queueing: it covers the wait in the queue and the platform send.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(outboundSendTimeout_);
    sendingQueue_.push_back({sendId, std::move(parts), std::move(sender), isSenderHere, deadline});
    armSendTimer();
    startNextFrame();
}

void SocketConnection::startNextFrame() {
    // Before start() the platform connection takes no send yet.
    if (!isStarted_ || isClosed_ || frameInFlight_ || sendingQueue_.empty()) return;
    const auto state = connection_->state();
    switch (state.kind) {
        case PlatformConnectionState::Kind::ready: break;
        case PlatformConnectionState::Kind::setup:
        case PlatformConnectionState::Kind::preparing:
        case PlatformConnectionState::Kind::waiting:
            // The entry stays queued with its time-out running; the next `ready` report starts it.
            return;
        case PlatformConnectionState::Kind::failed:
            logPeer("sendFailed", AppLogLevel::error,
                    "SocketConnection: Connection failed before send; id=" + idText() + "; error=" + state.errorText);
            closeHere();
            return;
        case PlatformConnectionState::Kind::cancelled: closeHere(); return;
    }
    frameInFlight_.emplace(std::move(sendingQueue_.front()));
    sendingQueue_.pop_front();
    // One platform send of the whole frame: the length prefix, then the message.
    const auto& parts = frameInFlight_->parts;
    std::vector<SharedBytes> frame;
    frame.reserve(parts.size() + 1);
    frame.push_back(std::make_shared<const Bytes>(uint64Data(totalSize(parts))));
    frame.insert(frame.end(), parts.begin(), parts.end());
    isStartingFrame_ = true;
    connection_->send(std::move(frame), [weak = weak_from_this()](std::optional<PlatformError> error) {
        auto self = weak.lock();
        if (!self) return;
        // Usually on the strand already (the platform delivers there), then without a hop; a
        // platform that completed within its send() call is answered a turn later, so that a
        // queue of frames does not nest one level deeper for each.
        if (self->isOnActor() && !self->isStartingFrame_) {
            self->completeCurrentSend(error);
            return;
        }
        asio::post(self->strand(), [weak, error = std::move(error)] {
            if (auto s = weak.lock()) s->completeCurrentSend(error);
        });
    });
    isStartingFrame_ = false;
}

void SocketConnection::completeCurrentSend(const std::optional<PlatformError>& error) {
    if (error)
        logPeer("sendFailed", AppLogLevel::error,
                "SocketConnection: sendFrame failed; id=" + idText() + "; error=" + error->text);
    // The close has answered its sender already.
    if (!frameInFlight_) return;
    // Cleared before resuming: the sender resumes right here and may queue the next frame.
    auto entry = std::move(*frameInFlight_);
    frameInFlight_.reset();
    resumeSender(entry.sender, entry.isSenderHere, !error);
    if (error) {
        closeHere();
        return;
    }
    startNextFrame();
}

void SocketConnection::closeHere() {
    // Inline up to the close's first wait, since this runs on the strand: no send is
    // queued, and no frame started, on a connection that is on its way out.
    auto closing = [self = shared_from_this()]() -> asio::awaitable<void> { co_await self->closeOnActor(); };
    asio::co_spawn(strand(), std::move(closing), closeOnEscapedError("Close"));
}

void SocketConnection::armSendTimer() {
    if (isSendTimerArmed_ || isClosed_) return;
    std::optional<std::chrono::steady_clock::time_point> earliest;
    if (frameInFlight_) {
        earliest = frameInFlight_->deadline;
    } else if (!sendingQueue_.empty()) {
        earliest = sendingQueue_.front().deadline;
    }
    if (!earliest) return;
    isSendTimerArmed_ = true;
    const auto due = *earliest;
    sendTimerCancel_ = std::make_shared<asio::cancellation_signal>();
    // Holds its signal: the wait's cancellation state lives in it.
    auto wait = [weak = weak_from_this(), due, sleep = sendTimeoutSleep_,
                 cancel = sendTimerCancel_]() -> asio::awaitable<void> {
        const auto left = std::max<std::chrono::nanoseconds>(due - std::chrono::steady_clock::now(), {});
        auto pause = sleepOn(sleep, left);
        const bool waited = co_await std::move(pause);
        auto self = weak.lock();
        if (!self) co_return;
        self->isSendTimerArmed_ = false;
        if (!waited) co_return;  // ended by the close
        // In a task of its own: the close it may lead to ends this one's signal.
        self->spawnWeak([due](SocketConnection& c) { return c.checkSendTimeouts(due); });
    };
    asio::co_spawn(strand(), std::move(wait),
                   asio::bind_cancellation_slot(sendTimerCancel_->slot(), closeOnEscapedError("Send timer")));
}

asio::awaitable<void> SocketConnection::checkSendTimeouts(std::chrono::steady_clock::time_point due) {
    if (isClosed_) co_return;
    // The wait has ended, so its deadline has come, whatever clock it waited on.
    const auto now = std::max(std::chrono::steady_clock::now(), due);
    if (frameInFlight_ && frameInFlight_->deadline <= now) {
        co_await handleSendTimeout(frameInFlight_->id);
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
    const bool inFlight = frameInFlight_ && frameInFlight_->id == sendId;
    if (!queued && !inFlight) co_return;
    logPeer("sendTimedOut", AppLogLevel::error,
            "SocketConnection: Send timed out; id=" + idText() + "; sendId=" + std::to_string(sendId));
    co_await closeOnActor();
}

void SocketConnection::failPendingSends() {
    if (sendTimerCancel_) sendTimerCancel_->emit(asio::cancellation_type::terminal);
    // Each sender learns it a turn later through this strand: after the close that got
    // here has run as far as it goes, the delegate's report included.
    const auto fail = [this](QueuedSend& entry) {
        asio::post(strand(), [sender = std::move(entry.sender), isSenderHere = entry.isSenderHere]() mutable {
            resumeSender(sender, isSenderHere, false);
        });
    };
    if (frameInFlight_) {
        fail(*frameInFlight_);
        frameInFlight_.reset();
    }
    while (!sendingQueue_.empty()) {
        fail(sendingQueue_.front());
        sendingQueue_.pop_front();
    }
}

// ---- state and close ----

asio::awaitable<void> SocketConnection::handleStateUpdate(PlatformConnectionState state) {
    switch (state.kind) {
        case PlatformConnectionState::Kind::waiting:
            logPeer("connectionWaiting", AppLogLevel::warning,
                    "SocketConnection: Connection waiting; id=" + idText() + "; error=" + state.errorText);
            break;
        case PlatformConnectionState::Kind::failed:
            logPeer("connectionFailed", AppLogLevel::error,
                    "SocketConnection: Connection failed; id=" + idText() + "; error=" + state.errorText);
            co_await closeOnActor();
            break;
        case PlatformConnectionState::Kind::ready: startNextFrame(); break;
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
    logPeer("close", AppLogLevel::information,
            "SocketConnection: Closing connection; id=" + idText() + "; category=" + describe(category_));
    isClosed_.store(true, std::memory_order_release);
    // The receive loop ends through the error its pending receive gets from the cancel below.
    failPendingSends();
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
