// Accepted connections, sending and slide-socket authorisation of the socket transport.
#include <asio/co_spawn.hpp>

#include "core/log.h"
#include "core/uuid.h"
#include "transport/wifi/socket_transport.h"

namespace vt {

namespace {

const LogChannel& log() { return LogChannel::network(); }

constexpr std::uint8_t kAccepted = 0x01;
constexpr std::uint8_t kRefused = 0x00;

// "192.0.2.7:50000" → "192.0.2.7", "[fe80::1%wlan0]:50000" → "fe80::1%wlan0".
std::string peerHost(const std::string& endpoint) {
    auto host = endpoint.substr(0, endpoint.rfind(':'));
    // The size test guards front() and back() on an empty host and keeps size() - 2 from wrapping
    // below zero for a lone bracket.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return host;
}

}  // namespace

// The set belongs to the strand, so even a plain count hops there. The captured `self` keeps the
// transport alive until the body has run.
asio::awaitable<std::size_t> SocketTransport::connectionCount(SocketConnectionCategory category) {
    auto body = [self = shared_from_this(), category]() -> asio::awaitable<std::size_t> {
        co_return self->connections_.count(category);
    };
    co_return co_await onActor(std::move(body));
}

// Derived from the bindings on every call, so withdrawing a token or a binding ends the acceptance
// at once. The flag set by setAccepted on the connection mirrors this for isDirectDelivery, which
// runs off the strand and must not read slideBindings_.
bool SocketTransport::isAcceptedConnection(SocketConnectionCategory category, std::uint64_t number) const {
    // A data connection is its phone's once answered with a bind token; a slide socket once it presented one.
    return category == SocketConnectionCategory::data ? slideBindings_.hasToken(number)
                                                      : slideBindings_.isBound(number);
}

// Runs in a fixed order: reject what cannot be served, choose a connection to evict if the
// category is full, add the new socket, start its admission deadline, and only then remove the
// evicted one and start the socket. Everything up to the eviction runs without suspending, so the
// count and the choice of victim still hold when the socket is added.
asio::awaitable<void> SocketTransport::handleNewConnection(std::shared_ptr<PlatformConnection> connection,
                                                           SocketConnectionCategory category,
                                                           const PlatformListener* listener) {
    // Handed over while the service stopped, or by a listener that was stopped or
    // replaced since: no connection outlives the listener it came from.
    if (!isRunning_ || !isCurrentListener(category, listener)) {
        log().log(AppLogLevel::debug,
                  "SocketTransport: Cancelling connection from a stopped listener for " + describe(category));
        connection->cancel();
        co_return;
    }
    // Without a delegate nobody could answer a connect request, so the connection is cancelled
    // before a socket is made for it or a place is taken.
    if (!delegate()) {
        admission_.logPeer(
            "acceptWithoutDelegate", AppLogLevel::error,
            "SocketTransport: Failed to accept connection for " + describe(category) + ": No delegate set");
        connection->cancel();
        co_return;
    }
    // Chosen before the newcomer joins the set, so the newcomer cannot be picked itself. Empty
    // while the category still has room.
    std::optional<std::uint64_t> evicted;
    if (connections_.count(category) >= kMaxOpenConnectionsPerCategory) {
        const auto isAccepted = [this](SocketConnectionCategory c, std::uint64_t number) {
            return isAcceptedConnection(c, number);
        };
        // No candidate means that every place is held by a phone let in or by a request awaiting
        // its answer; then the newcomer is turned away, not one of those.
        evicted = admission_.connectionToEvict(category, connections_.inCategory(category), isAccepted);
        if (!evicted) {
            admission_.logPeer("refuse", AppLogLevel::warning,
                               "SocketTransport: Refusing connection for " + describe(category) + ": all " +
                                   std::to_string(kMaxOpenConnectionsPerCategory) +
                                   " places hold accepted phones or requests awaiting an answer; endpoint=" +
                                   connection->endpointDescription());
            connection->cancel();
            co_return;
        }
    }
    const bool isData = category == SocketConnectionCategory::data;
    // Slide images stay on the transport's loop, a phone's commands do not queue behind them. A
    // slide socket shares the transport's strand: the fan-out of an image reaches each socket
    // without a hop there and back.
    const auto connectionExecutor = isData ? (dataConnectionThread_ ? dataConnectionThread_->executor() : executor_)
                                           : asio::any_io_executor(strand());
    auto socket = std::make_shared<SocketConnection>(
        connectionExecutor, std::weak_ptr<SocketConnectionDelegate>(shared_from_this()),
        SocketConnection::makeConnectionId(), category, connection,
        isData ? SocketConnection::kDataInboundFrameSizeLimit : SocketConnection::kSlideImagesInboundFrameSizeLimit,
        isData ? timing_.dataSendTimeout : timing_.slideImagesSendTimeout, admission_.logLimiter(),
        timing_.sendTimeoutSleep);
    admission_.logPeer("accept", AppLogLevel::information,
                       "SocketTransport: Connection accepted; category=" + describe(category) +
                           "; id=" + std::to_string(socket->id()) + "; endpoint=" + connection->endpointDescription());
    // Must come before start(): connectionDidReceive drops the messages of a number that is not in
    // the set, so a first frame would be lost.
    connections_.add(socket);
    // The deadline holds the transport weakly, so a pending one does not prolong its life.
    admission_.start(socket->id(), category,
                     [weak = weak_from_this()](std::uint64_t number, SocketConnectionCategory c) {
                         return admissionTimedOut(weak, number, c);
                     });
    if (evicted) {
        admission_.logPeer("evict", AppLogLevel::warning,
                           "SocketTransport: Closing the oldest connection not yet accepted to make room; id=" +
                               std::to_string(*evicted) + "; category=" + describe(category));
        // Leaves the map before this call first waits, so the category never holds more than its limit.
        co_await removeConnectionOnActor(*evicted, category, isData);
    }
    co_await socket->start();
}

// A function with parameters, so that `weak` is copied into the coroutine frame. Were the lambda
// given to admission_.start a coroutine itself, its capture would live in the lambda object and
// could be gone on resumption.
asio::awaitable<void> SocketTransport::admissionTimedOut(std::weak_ptr<SocketTransport> weak, std::uint64_t number,
                                                         SocketConnectionCategory category) {
    auto self = weak.lock();
    if (!self) co_return;
    co_await self->handleAdmissionTimeout(number, category);
}

// expire() has three results: empty when there is nothing to enforce, true when the phone was
// refused and stayed connected, false when no refusal was recorded. The last two end in removal
// and differ only in the log line.
asio::awaitable<void> SocketTransport::handleAdmissionTimeout(std::uint64_t number, SocketConnectionCategory category) {
    // Met, or the connection removed, while this deadline was on its way; a request
    // waiting for the user's answer is given its answer first.
    const auto wasRefused = admission_.expire(number);
    if (!wasRefused.has_value() || !connections_.find(category, number)) co_return;
    const auto id = std::to_string(number);
    admission_.logPeer("admissionTimeout", AppLogLevel::warning,
                       category == SocketConnectionCategory::slideImages
                           ? "SocketTransport: Closing slide socket that presented no valid token in time; id=" + id
                       : *wasRefused
                           ? "SocketTransport: Closing data connection that stayed refused; id=" + id
                           : "SocketTransport: Closing data connection that sent no connect request in time; id=" + id);
    co_await removeConnectionOnActor(number, category, category == SocketConnectionCategory::data);
}

// Spans the wait for the user's answer. The state is set to awaiting before the delegate is
// called, so the deadline for a missing request does not close a phone whose user is still
// deciding. Afterwards everything is looked up again, because the answer or a removal may have
// come during the wait.
asio::awaitable<void> SocketTransport::deliverConnectRequest(Message message, std::uint64_t number,
                                                             ConnectionId source) {
    auto d = delegate();
    if (!d) co_return;
    admission_.awaitAnswer(number);
    co_await d->transportDidReceive(std::move(message), std::move(source));
    // makeDataConnectResponseNow and removeConnectionOnActor both finish the admission, so an
    // accepted or removed connection normally leaves here.
    if (!admission_.isPending(number)) co_return;
    // Accepted, or gone meanwhile: nothing left to time.
    if (!connections_.find(SocketConnectionCategory::data, number) ||
        isAcceptedConnection(SocketConnectionCategory::data, number)) {
        admission_.finish(number);
        co_return;
    }
    // Still connected and without a token: the delegate's answer was no. The connection stays open
    // for now, and handleAdmissionTimeout closes it if it is still refused when its time is up.
    admission_.refused(number);
}

// Runs on the data connection's own executor, so it may use only the connection and the message,
// never the sets or bindings of the strand. A connect message is excluded even from an accepted
// phone, because deliverConnectRequest has to update the admission state.
bool SocketTransport::isDirectDelivery(const SocketConnection& connection, const Message& message) const {
    // Accepted: answered with a bind token and not closed. Its admission is over,
    // so nothing here needs the strand; a command that meets a removal half-way
    // passes as it would have a moment earlier.
    return connection.category() == SocketConnectionCategory::data && message.type != MessageType::connect &&
           connection.isAccepted() && !connection.isClosedNow();
}

// Takes one of two paths. An accepted phone's command goes straight to the delegate on the
// caller's executor. Everything else hops onto the strand, where slide frames go to the handshake
// and connect requests to admission.
asio::awaitable<void> SocketTransport::connectionDidReceive(std::shared_ptr<SocketConnection> connection,
                                                            Message message) {
    if (isDirectDelivery(*connection, message)) {
        // The shared pointer keeps the delegate alive across the wait below, even if setDelegate
        // replaces it meanwhile.
        auto d = delegate();
        if (!d) co_return;
        auto source =
            ConnectionId::network(connection->id(), peerHost(connection->platformConnection()->endpointDescription()));
        co_await d->transportDidReceive(std::move(message), std::move(source));
        co_return;
    }
    auto body = [self = shared_from_this(), connection,
                 message = std::move(message)]() mutable -> asio::awaitable<void> {
        const auto number = connection->id();
        const auto category = connection->category();
        // The hop takes time, and the connection may have been removed before the body runs. Its
        // late message must not revive admission or binding state.
        if (!self->connections_.find(category, number)) {
            log().log(AppLogLevel::debug, "SocketTransport: Ignoring message for stale connection id=" +
                                              std::to_string(number) + "; category=" + describe(category));
            co_return;
        }
        self->admission_.noteFrame(number);
        if (category == SocketConnectionCategory::slideImages) {
            co_await self->handleSlideSocketMessage(std::move(message), number);
            co_return;
        }
        auto source = ConnectionId::network(number, peerHost(connection->platformConnection()->endpointDescription()));
        if (message.type == MessageType::connect) {
            co_await self->deliverConnectRequest(std::move(message), number, std::move(source));
            co_return;
        }
        // Reached by the other frames of data connections that isDirectDelivery turned down, for
        // example a command sent before the connect request was answered. Pairing is not checked
        // here.
        if (auto d = self->delegate()) co_await d->transportDidReceive(std::move(message), std::move(source));
    };
    co_await onActor(std::move(body));
}

// Also called when the transport itself closes a connection. In that case the number has already
// left the set and removeConnectionOnActor returns without a second report.
asio::awaitable<void> SocketTransport::connectionDidClose(std::shared_ptr<SocketConnection> connection) {
    auto body = [self = shared_from_this(), connection]() -> asio::awaitable<void> {
        co_await self->removeConnectionOnActor(connection->id(), connection->category(),
                                               connection->category() == SocketConnectionCategory::data);
    };
    co_await onActor(std::move(body));
}

// ---- sending ----

asio::awaitable<void> SocketTransport::send(Message message) {
    co_await send(std::move(message), std::nullopt, std::nullopt);
}

asio::awaitable<void> SocketTransport::send(Message message, std::optional<std::uint64_t> connectionNumber,
                                            std::optional<SocketConnectionCategory> category) {
    // The body makes the coroutine of sendOnActor, so no coroutine is layered over it.
    auto body = [self = shared_from_this(), message = std::move(message), connectionNumber, category]() mutable {
        return self->sendOnActor(std::move(message), connectionNumber, category);
    };
    return onActor(std::move(body));
}

// Gathers the targets, encodes once, sends to one target after another and removes the failed ones
// last. Each send may suspend, and other work on the strand may then change the set and the
// bindings, so whatever matters is checked again per target.
asio::awaitable<void> SocketTransport::sendOnActor(Message message, std::optional<std::uint64_t> connectionNumber,
                                                   std::optional<SocketConnectionCategory> requestedCategory) {
    // An explicit category wins. Otherwise a slide image goes to slide sockets and every other
    // type to data connections, which is why a connect reply to a slide socket must name its
    // category.
    const auto category =
        requestedCategory.value_or(message.type == MessageType::slideImage ? SocketConnectionCategory::slideImages
                                                                           : SocketConnectionCategory::data);
    // Every slide image passes here: the debug lines are built only when kept.
    const bool logsDebug = log().isEnabled(AppLogLevel::debug);
    const auto messageText = [&message] {
        return "type=" + describe(message.type) + " seq=" + std::to_string(message.sequenceNumber);
    };
    if (logsDebug) log().log(AppLogLevel::debug, "SocketTransport: Sending message " + messageText());

    // Shared pointers of its own, not a walk over the set: removals during the waits below would
    // invalidate an iterator into the map.
    std::vector<std::shared_ptr<SocketConnection>> targets;
    if (connectionNumber) {
        // No token is required here, so that a phone not accepted can still be sent its refusal.
        if (auto c = connections_.find(category, *connectionNumber)) targets.push_back(std::move(c));
    } else {
        for (const auto& [number, connection] : connections_.inCategory(category)) {
            // A data connection whose phone was not answered with 0x01 gets only what is addressed to it.
            if (category == SocketConnectionCategory::data && !slideBindings_.hasToken(number)) continue;
            targets.push_back(connection);
        }
    }
    if (targets.empty()) {
        if (logsDebug)
            log().log(AppLogLevel::debug, "SocketTransport: No active " + describe(category) +
                                              " connections; dropping message " + messageText());
        co_return;
    }

    // Encoded once: the 3-byte header and the payload, shared by every target.
    std::vector<SharedBytes> encoded;
    // The sequence number takes two bytes and the type one. A slide-socket reply with its one-byte
    // payload thus makes 3 + 1 = 4 bytes, held in two buffers; a message without payload sends the
    // header buffer alone.
    Bytes header = uint16Data(message.sequenceNumber);
    header.push_back(static_cast<std::uint8_t>(message.type));
    encoded.push_back(std::make_shared<const Bytes>(std::move(header)));
    // Moves the payload out of the message. Below this point only the type and the sequence number
    // may still be read.
    if (message.payload && !message.payload->empty())
        encoded.push_back(std::make_shared<const Bytes>(std::move(*message.payload)));
    // Removal waits until the loop is done, so that closing a dead connection does not delay the
    // targets after it.
    std::vector<std::uint64_t> stale;
    for (const auto& target : targets) {
        if (target->isClosedNow() || target->platformState().isFailedOrCancelled()) {
            stale.push_back(target->id());
            continue;
        }
        if (category == SocketConnectionCategory::slideImages && message.type == MessageType::slideImage) {
            // Looked up at the moment of sending, because the phone may have been unbound while an
            // earlier target was served. An unbound socket is skipped but stays open.
            const auto bound = slideBindings_.boundDataConnection(target->id());
            if (!bound) continue;
            // On false the target is not marked stale: if the data connection is gone, its slide
            // sockets were removed with it, and if it is merely not ready, the socket may get the
            // next image.
            if (!co_await ensureDataConnectionReady(*bound)) continue;
        }
        if (!co_await target->send(encoded)) stale.push_back(target->id());
    }
    // The `true` matters for data connections only, since the slide branch of
    // removeConnectionOnActor never calls the delegate. A number already removed meanwhile is
    // simply not found.
    for (const auto number : stale) co_await removeConnectionOnActor(number, category, true);
}

// ---- slide-socket handshake ----

asio::awaitable<void> SocketTransport::replyToSlideSocket(std::uint64_t number, std::uint8_t result) {
    // Parentheses give one byte of value `result`. Braces would make two bytes, 0x01 and then the
    // result.
    Message reply{0, MessageType::connect, Bytes(1, result)};
    // The type is connect, so sendOnActor skips its binding check; otherwise a socket not yet
    // bound could never read its refusal.
    co_await sendOnActor(std::move(reply), number, SocketConnectionCategory::slideImages);
}

// Reply, pause, remove: closing at once could cut off the reply. The socket stays in the set
// during the pause, and if the reply failed, sendOnActor has already removed it and the last step
// finds nothing.
asio::awaitable<void> SocketTransport::rejectSlideSocket(std::uint64_t number) {
    co_await replyToSlideSocket(number, kRefused);
    // An interrupted wait is no error: the socket is removed either way.
    co_await sleepFor(timing_.slideSocketRejectCloseDelay);
    co_await removeConnectionOnActor(number, SocketConnectionCategory::slideImages, false);
}

// A slide socket has only one thing to say: a connect message carrying a token. Any other type
// closes it, even when it is authorised. A valid token leads to its data connection, and the
// socket is bound only if that connection is ready.
asio::awaitable<void> SocketTransport::handleSlideSocketMessage(Message message, std::uint64_t number) {
    const auto id = std::to_string(number);
    // An authorised socket is its phone's; the lines of any other come from a peer not let in.
    const bool isAuthorized = slideBindings_.isBound(number);
    const auto logRejection = [&](const std::string& text) {
        admission_.logPeer("slideReject", AppLogLevel::warning, text, isAuthorized);
    };
    if (message.type != MessageType::connect) {
        logRejection("SocketTransport: Rejecting slide socket message because first frame was not connect; id=" + id +
                     "; type=" + describe(message.type));
        co_await rejectSlideSocket(number);
        co_return;
    }
    // This check must precede the dereference of the payload further down. Longer payloads pass:
    // of 20 bytes, the first 16 are the token and the last 4 are ignored.
    if (message.payloadSize() < kBindTokenSize) {
        logRejection("SocketTransport: Rejecting slide socket connect because token payload is invalid; id=" + id +
                     "; payloadLength=" + std::to_string(message.payloadSize()));
        co_await rejectSlideSocket(number);
        co_return;
    }
    // A repeated connect is answered from the existing binding and the token is not looked up
    // again, so nothing is bound twice.
    if (const auto bound = slideBindings_.boundDataConnection(number)) {
        const auto dataConnection = *bound;
        if (co_await ensureDataConnectionReady(dataConnection)) {
            log().log(AppLogLevel::information, "SocketTransport: Slide socket already authorized; id=" + id);
            co_await replyToSlideSocket(number, kAccepted);
        } else {
            log().log(AppLogLevel::warning,
                      "SocketTransport: Rejecting authorized slide socket because data connection is stale; id=" + id +
                          "; dataConnectionId=" + std::to_string(dataConnection));
            co_await rejectSlideSocket(number);
        }
        co_return;
    }
    const auto token = Uuid::fromData(ByteView(*message.payload).first(kBindTokenSize));
    // Bytes that do not make a Uuid and a token that was never issued or was withdrawn both end as
    // an empty `named` and get the same refusal.
    const auto named = token ? slideBindings_.dataConnectionForToken(*token) : std::nullopt;
    const auto invalidToken =
        "SocketTransport: Rejecting slide socket connect because token is invalid or stale; id=" + id;
    if (!named) {
        logRejection(invalidToken);
        co_await rejectSlideSocket(number);
        co_return;
    }
    const auto dataConnection = *named;
    // When the data connection is ready this check awaits nothing, so the token cannot be
    // withdrawn between the lookup and the bind.
    if (co_await ensureDataConnectionReady(dataConnection)) {
        slideBindings_.bind(number, dataConnection);
        if (const auto socket = connections_.find(SocketConnectionCategory::slideImages, number))
            socket->setAccepted(true);
        // Finished before the reply, which may suspend: a deadline firing in that gap would
        // otherwise close a socket that was just authorised.
        admission_.finish(number);
        log().log(AppLogLevel::information, "SocketTransport: Authorized slide socket; id=" + id +
                                                "; dataConnectionId=" + std::to_string(dataConnection));
        co_await replyToSlideSocket(number, kAccepted);
    } else {
        // The same text serves a token whose data connection has closed or is not ready yet.
        logRejection(invalidToken);
        co_await rejectSlideSocket(number);
    }
}

// ---- bind tokens ----

asio::awaitable<Bytes> SocketTransport::makeDataConnectResponse(std::uint64_t dataConnection) {
    auto body = [self = shared_from_this(), dataConnection]() -> asio::awaitable<Bytes> {
        co_return self->makeDataConnectResponseNow(dataConnection);
    };
    co_return co_await onActor(std::move(body));
}

// Never suspends, so token, flag and admission change in one step on the strand. From then on the
// connection receives broadcasts, since hasToken is true, and its commands take the direct path.
// The accepted answer is 1 + 16 = 17 bytes, the refusal a single byte.
Bytes SocketTransport::makeDataConnectResponseNow(std::uint64_t dataConnection) {
    const auto connection = connections_.find(SocketConnectionCategory::data, dataConnection);
    if (!connection) {
        admission_.logPeer("connectResponseGone", AppLogLevel::warning,
                           "SocketTransport: Refusing data connect response because connection no longer exists; id=" +
                               std::to_string(dataConnection));
        return Bytes{kRefused};
    }
    const auto token = slideBindings_.issueToken(dataConnection);
    connection->setAccepted(true);
    admission_.finish(dataConnection);
    Bytes response{kAccepted};
    response.insert(response.end(), token.bytes().begin(), token.bytes().end());
    return response;
}

asio::awaitable<std::vector<std::uint64_t>> SocketTransport::removeSlideBindings(std::uint64_t dataConnection) {
    auto body = [self = shared_from_this(), dataConnection]() -> asio::awaitable<std::vector<std::uint64_t>> {
        co_return self->removeSlideBindingsNow(dataConnection);
    };
    co_return co_await onActor(std::move(body));
}

// Clears the acceptance flags along with the bindings, so the phone's next messages cross the
// strand again. Only flags change: closing the returned sockets is left to the caller. When the
// data connection has already been taken from the set, just the slide sockets' flags are cleared.
std::vector<std::uint64_t> SocketTransport::removeSlideBindingsNow(std::uint64_t dataConnection) {
    auto unbound = slideBindings_.unbind(dataConnection);
    if (auto connection = connections_.find(SocketConnectionCategory::data, dataConnection))
        connection->setAccepted(false);
    for (const auto slide : unbound)
        if (auto socket = connections_.find(SocketConnectionCategory::slideImages, slide)) socket->setAccepted(false);
    return unbound;
}

// More than a query: a false result may come with removals. A missing data connection takes its
// slide sockets with it, a closed or failed one is removed and reported to the delegate, and one
// that is only not ready yet is left alone. Callers must look up again what they held from before
// the call.
asio::awaitable<bool> SocketTransport::ensureDataConnectionReady(std::uint64_t dataConnection) {
    auto connection = connections_.find(SocketConnectionCategory::data, dataConnection);
    if (!connection) {
        // The loop runs over the returned list, which lives until the loop ends, so removals
        // during the waits cannot disturb it.
        for (const auto slide : removeSlideBindingsNow(dataConnection))
            co_await removeConnectionOnActor(slide, SocketConnectionCategory::slideImages, false);
        co_return false;
    }
    const auto state = connection->platformState();
    if (connection->isClosedNow() || state.isFailedOrCancelled()) {
        co_await removeConnectionOnActor(dataConnection, SocketConnectionCategory::data, true);
        co_return false;
    }
    if (state.kind == PlatformConnectionState::Kind::ready) co_return true;
    log().log(AppLogLevel::debug, "SocketTransport: Data connection is not ready for slide traffic; dataConnectionId=" +
                                      std::to_string(dataConnection));
    co_return false;
}

// ---- removal ----

asio::awaitable<void> SocketTransport::removeConnection(std::uint64_t number, SocketConnectionCategory category,
                                                        bool notifyDelegate) {
    auto body = [self = shared_from_this(), number, category, notifyDelegate]() -> asio::awaitable<void> {
        co_await self->removeConnectionOnActor(number, category, notifyDelegate);
    };
    co_await onActor(std::move(body));
}

// The one place where a connection leaves the set; timeouts, evictions, close reports and failed
// sends all come here. It may be called for a number that is already gone.
asio::awaitable<void> SocketTransport::removeConnectionOnActor(std::uint64_t number, SocketConnectionCategory category,
                                                               bool notifyDelegate) {
    // Taken out before the first wait, so a second removal arriving during close() finds nothing
    // and the delegate hears of the loss once.
    const auto connection = connections_.take(category, number);
    admission_.finish(number);
    const bool isSlide = category == SocketConnectionCategory::slideImages;
    if (!connection) {
        // A binding may remain although its socket is no longer in the set; it is dropped here
        // too.
        if (isSlide) slideBindings_.removeSlideSocket(number);
        co_return;
    }
    if (isSlide) {
        log().log(AppLogLevel::debug, "SocketTransport: Removing slide connection; id=" + std::to_string(number));
        co_await connection->close();
        slideBindings_.removeSlideSocket(number);
        co_return;
    }
    const auto removing = "SocketTransport: Removing data connection; id=" + std::to_string(number) +
                          "; notifyDelegate=" + (notifyDelegate ? "true" : "false");
    // The accepted state is read before removeSlideBindingsNow below clears it.
    admission_.logPeer("removeData", AppLogLevel::information, removing, connection->isAccepted());
    // The connection's close report re-enters here, finds nothing and tells nobody.
    co_await connection->close();
    // The recursion ends after one level, because the slide branch returns without removing
    // anything further.
    for (const auto slide : removeSlideBindingsNow(number))
        co_await removeConnectionOnActor(slide, SocketConnectionCategory::slideImages, false);
    // Told last, when the connection and its slide sockets have left the set, so a delegate that
    // calls back meets the final state.
    if (notifyDelegate)
        if (auto d = delegate()) co_await d->transportSourceDidDisconnect(ConnectionId::network(number));
}

asio::awaitable<void> SocketTransport::removeAllConnections(bool notifyDelegate) {
    auto body = [self = shared_from_this(), notifyDelegate]() -> asio::awaitable<void> {
        co_await self->removeAllConnectionsOnActor(notifyDelegate);
    };
    co_await onActor(std::move(body));
}

asio::awaitable<void> SocketTransport::removeAllConnectionsOnActor(bool notifyDelegate) {
    // Removing a data connection also removes its slide sockets, so an entry for one of those may
    // find nothing left to close. Only data connections are reported.
    for (const auto& [category, number] : connections_.all())
        co_await removeConnectionOnActor(number, category,
                                         notifyDelegate && category == SocketConnectionCategory::data);
}

}  // namespace vt
