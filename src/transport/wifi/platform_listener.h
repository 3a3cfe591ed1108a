#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <asio/any_io_executor.hpp>

#include "transport/wifi/platform_connection.h"

namespace vt {

// TCP settings of one listener, applied to every connection it accepts.
struct ListenerParameters {
    bool noDelay = false;
    bool enableKeepalive = false;
    int keepaliveIdleSeconds = 0;
    int keepaliveIntervalSeconds = 0;
    int keepaliveCount = 0;
    bool allowLocalEndpointReuse = false;
    // The port is always chosen by the system.

    friend bool operator==(const ListenerParameters&, const ListenerParameters&) = default;
};

struct PlatformListenerState {
    enum class Kind : std::uint8_t { setup, waiting, ready, failed, cancelled };

    Kind kind = Kind::setup;
    std::string errorText;  // failed (and waiting) only

    static PlatformListenerState setup() { return {Kind::setup, {}}; }
    static PlatformListenerState waiting(std::string error) { return {Kind::waiting, std::move(error)}; }
    static PlatformListenerState ready() { return {Kind::ready, {}}; }
    static PlatformListenerState failed(std::string error) { return {Kind::failed, std::move(error)}; }
    static PlatformListenerState cancelled() { return {Kind::cancelled, {}}; }
};

// A TCP listener on a port the system chooses. Handlers are called from the
// platform's threads; they must not block.
class PlatformListener {
public:
    using StateHandler = std::function<void(PlatformListenerState)>;
    using NewConnectionHandler = std::function<void(std::shared_ptr<PlatformConnection>)>;

    virtual ~PlatformListener() = default;

    // Setting a handler to an empty function removes it; no callback follows.
    virtual void setStateHandler(StateHandler handler) = 0;
    virtual void setNewConnectionHandler(NewConnectionHandler handler) = 0;
    // The bound port, or none while the listener has none.
    virtual std::optional<std::uint16_t> port() const = 0;
    virtual void start() = 0;
    // Called only after both handlers were removed.
    virtual void cancel() = 0;
};

// A listener, or the text of the error that prevented its creation.
using ListenerCreation = std::variant<std::shared_ptr<PlatformListener>, PlatformError>;

}  // namespace vt
