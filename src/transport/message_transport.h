#pragma once

#include <asio/awaitable.hpp>
#include <memory>

#include "core/message.h"
#include "core/types.h"

namespace vt {

// The three reports of a transport to its owner, the connection manager. Each
// suspends the transport until it returns.
class MessageTransportDelegate {
public:
    virtual ~MessageTransportDelegate() = default;
    // transport(_:didChangeState:)
    virtual asio::awaitable<void> transportDidChangeState(TransportType type, TransportState state) = 0;
    virtual asio::awaitable<void> transportDidReceive(Message message, ConnectionId source) = 0;
    virtual asio::awaitable<void> transportSourceDidDisconnect(ConnectionId source) = 0;
};

// What both transports offer the connection manager.
class MessageTransport {
public:
    virtual ~MessageTransport() = default;
    // Held weakly; none clears it.
    virtual asio::awaitable<void> setDelegate(std::weak_ptr<MessageTransportDelegate> delegate) = 0;
    virtual asio::awaitable<void> start() = 0;
    virtual asio::awaitable<void> stop() = 0;
    // To every accepted phone.
    virtual asio::awaitable<void> send(Message message) = 0;
};

}  // namespace vt
