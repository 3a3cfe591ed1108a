#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "core/bytes.h"

namespace vt {

// Bytes shared between the targets of one broadcast: encoded once, sent many times.
using SharedBytes = std::shared_ptr<const Bytes>;

// An error reported by the network platform; only its text travels.
struct PlatformError {
    std::string text;
};

// The states of an accepted connection. On Linux an accepted socket is ready at
// once; setup, preparing and waiting are reached through the test double.
struct PlatformConnectionState {
    enum class Kind : std::uint8_t { setup, preparing, waiting, ready, failed, cancelled };

    Kind kind = Kind::setup;
    std::string errorText;  // waiting and failed only

    static PlatformConnectionState setup() { return {Kind::setup, {}}; }
    static PlatformConnectionState preparing() { return {Kind::preparing, {}}; }
    static PlatformConnectionState waiting(std::string error) { return {Kind::waiting, std::move(error)}; }
    static PlatformConnectionState ready() { return {Kind::ready, {}}; }
    static PlatformConnectionState failed(std::string error) { return {Kind::failed, std::move(error)}; }
    static PlatformConnectionState cancelled() { return {Kind::cancelled, {}}; }

    bool isFailedOrCancelled() const { return kind == Kind::failed || kind == Kind::cancelled; }
    friend bool operator==(const PlatformConnectionState&, const PlatformConnectionState&) = default;
};

// One accepted TCP connection as the platform hands it over, not yet started.
// Callbacks must not block; they run on the executor given to start() (or on
// the platform's threads when it cannot use it), and callers hop from there
// onto their own executor.
class PlatformConnection {
public:
    struct ReceiveResult {
        Bytes bytes;                 // at least one byte, unless the stream ended or failed
        bool isEndOfStream = false;  // the peer ended the stream with (or before) these bytes
        std::optional<PlatformError> error;
    };
    using StateHandler = std::function<void(PlatformConnectionState)>;
    using ReceiveCompletion = std::function<void(ReceiveResult)>;
    using SendCompletion = std::function<void(std::optional<PlatformError>)>;

    virtual ~PlatformConnection() = default;

    // The remote endpoint's text, for logs.
    virtual std::string endpointDescription() const = 0;
    // Set before start(); every later state is reported to it.
    virtual void setStateHandler(StateHandler handler) = 0;
    // Starts the connection; after this call every receive, send and cancel
    // comes from `callbackExecutor` (a strand), where the callbacks are delivered.
    virtual void start(const asio::any_io_executor& callbackExecutor) = 0;
    // The current state; safe from any thread.
    virtual PlatformConnectionState state() const = 0;
    // Receives what has arrived, at least one byte and at most `maxCount`, waiting
    // for the first (none only at the end of the stream or on an error). One
    // receive at a time: the next is asked for once this one completed.
    virtual void receiveSome(std::size_t maxCount, ReceiveCompletion completion) = 0;
    // Writes the parts in order as one unit; the completion fires once, when the
    // platform has processed the content or failed.
    virtual void send(std::vector<SharedBytes> parts, SendCompletion completion) = 0;
    // Ends the connection: a pending receive then completes with an error and a
    // `cancelled` state follows.
    virtual void cancel() = 0;
};

}  // namespace vt
