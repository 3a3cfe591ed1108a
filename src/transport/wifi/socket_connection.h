#pragma once

#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/actor.h"
#include "core/async/detached.h"
#include "core/async/strand_waiter.h"
#include "core/async/task.h"
#include "core/log.h"
#include "core/log_rate_limiter.h"
#include "core/message.h"
#include "core/types.h"
#include "transport/wifi/platform_connection.h"

namespace vt {

class SocketConnection;

// The owner of a connection (the socket transport); both reports suspend the
// connection until they return.
class SocketConnectionDelegate {
public:
    virtual ~SocketConnectionDelegate() = default;
    // One parsed inbound message; the next frame is read only after this returns.
    virtual asio::awaitable<void> connectionDidReceive(std::shared_ptr<SocketConnection> connection,
                                                       Message message) = 0;
    // Called exactly once per connection, after it closed.
    virtual asio::awaitable<void> connectionDidClose(std::shared_ptr<SocketConnection> connection) = 0;
};

// One accepted TCP connection of the Wi-Fi transport: cuts the inbound byte
// stream into length-prefixed frames, sends queued frames one at a time with a
// time-out each, and closes itself on any failure, telling its delegate once.
//
// Frame: 8-byte big-endian payload length, then the payload (one encoded Message).
class SocketConnection final : public Actor, public std::enable_shared_from_this<SocketConnection> {
public:
    // What a peer may make one connection allocate for a single frame.
    static constexpr std::int64_t kDataInboundFrameSizeLimit = 65'536;
    // A slide socket only ever receives its short handshake frame.
    static constexpr std::int64_t kSlideImagesInboundFrameSizeLimit = 1'024;
    // A command or state message that has not left within this time means a stalled phone.
    static constexpr std::chrono::nanoseconds kDataSendTimeout = std::chrono::seconds(5);
    // Slide images are large; allow a slow Wi-Fi link to drain a few of them.
    static constexpr std::chrono::nanoseconds kSlideImagesSendTimeout = std::chrono::seconds(30);
    static constexpr std::size_t kPrefixSize = 8;

    // Errors of the receive path; description() is what the logs show.
    struct SocketConnectionError {
        enum class Kind : std::uint8_t { abusiveFrameSize, shortPrefix, shortPayload };
        Kind kind;
        std::uint64_t size = 0;
        std::int64_t limit = 0;
        std::int64_t expected = 0;
        std::int64_t actual = 0;
        std::string description() const;
    };

    // Takes the next number of the process-wide counter (0, 1, 2, ... shared by both categories).
    static std::uint64_t makeConnectionId();

    // A strand given as `executor` is shared with its other actors; any other executor gets a strand of its own.
    SocketConnection(const asio::any_io_executor& executor, std::weak_ptr<SocketConnectionDelegate> delegate,
                     std::uint64_t id, SocketConnectionCategory category,
                     std::shared_ptr<PlatformConnection> connection, std::int64_t inboundFrameSizeLimit,
                     std::chrono::nanoseconds outboundSendTimeout,
                     std::shared_ptr<LogRateLimiter> peerLogLimiter = nullptr, Sleep sendTimeoutSleep = {});

    std::uint64_t id() const { return id_; }
    SocketConnectionCategory category() const { return category_; }
    std::int64_t inboundFrameSizeLimit() const { return inboundFrameSizeLimit_; }
    std::chrono::nanoseconds outboundSendTimeout() const { return outboundSendTimeout_; }
    // The platform connection's current state; safe from any thread.
    PlatformConnectionState platformState() const { return connection_->state(); }
    const std::shared_ptr<PlatformConnection>& platformConnection() const { return connection_; }

    // Installs the state handler, starts the platform connection, the receive
    // loop and the sending of queued frames; does nothing on a connection already closed.
    asio::awaitable<void> start();
    // Queues one encoded message, given as parts that are sent back to back (so a
    // broadcast shares one payload between its targets without copying it); true
    // when the platform processed the whole frame. False when the connection was
    // closed, or the send failed, timed out or was abandoned by a close; the
    // connection is then closed or closing.
    asio::awaitable<bool> send(std::vector<SharedBytes> parts);
    asio::awaitable<bool> send(Bytes data) {
        return send(std::vector<SharedBytes>{std::make_shared<const Bytes>(std::move(data))});
    }
    // Ends the connection; later calls return at once.
    asio::awaitable<void> close();
    asio::awaitable<bool> isClosed();
    // The same without a hop onto the connection; set once by close(), never cleared.
    bool isClosedNow() const { return isClosed_.load(std::memory_order_acquire); }

    // Whether the owner has accepted the phone on this connection. Until then
    // what the peer causes here is logged through the owner's rate limiter, so
    // a peer cannot fill the disk through the log.
    void setAccepted(bool accepted) { isAccepted_.store(accepted, std::memory_order_release); }
    bool isAccepted() const { return isAccepted_.load(std::memory_order_acquire); }

private:
    struct QueuedSend {
        std::uint64_t id;
        std::vector<SharedBytes> parts;
        StrandWaiter<bool> sender;                       // resumed with the result
        bool isSenderHere;                               // the sender runs on this connection's strand
        std::chrono::steady_clock::time_point deadline;  // queueing time plus the send time-out
    };

    // Bytes taken from the inbound buffer; valid until the next fillInbound().
    struct InboundBytes {
        ByteView bytes;              // the count asked for, unless the stream ended or failed
        bool isEndOfStream = false;  // the peer ended the stream with (or before) these bytes
        const PlatformError* error = nullptr;
    };

    asio::awaitable<void> receiveLoop();
    asio::awaitable<PlatformConnection::ReceiveResult> receiveSome(std::size_t maxCount);
    // Reads until `count` bytes wait in the inbound buffer, or the stream ended or failed.
    asio::awaitable<void> fillInbound(std::size_t count);
    InboundBytes takeInbound(std::size_t count);
    std::size_t inboundSize() const { return inbound_.size() - inboundStart_; }
    asio::awaitable<void> deliverFrame(ByteView payload);
    // The completion of a loop spawned by start(): an exception that escaped it is logged and closes the connection.
    ReportEscapedError closeOnEscapedError(const char* loop);
    // On the strand: queues the frame and starts it when nothing else is with the platform;
    // `sender` is resumed with the result.
    void queueSend(std::vector<SharedBytes> parts, StrandWaiter<bool> sender, bool isSenderHere);
    static void resumeSender(StrandWaiter<bool>& sender, bool isSenderHere, bool sent);
    // Hands the queue's front to the platform when no frame is with it and the platform is
    // ready, one frame at a time; a queued frame waits for the next `ready` report otherwise.
    void startNextFrame();
    // The platform processed the frame in flight: answers its sender, then starts the next.
    void completeCurrentSend(const std::optional<PlatformError>& error);
    // closeOnActor() from a step that cannot wait, run right here as far as it goes without waiting.
    void closeHere();
    // One timer serves every pending send: sends share one time-out and leave in
    // order, so the earliest deadline is the one in flight or else the oldest queued.
    void armSendTimer();
    // `due`: the deadline the timer was armed for, which has come.
    asio::awaitable<void> checkSendTimeouts(std::chrono::steady_clock::time_point due);
    asio::awaitable<void> handleSendTimeout(std::uint64_t sendId);
    void failPendingSends();
    asio::awaitable<void> handleStateUpdate(PlatformConnectionState state);
    asio::awaitable<void> closeOnActor();
    asio::awaitable<void> notifyClosed();
    // A line the peer caused: as it is once the phone is accepted, else through the limiter under `kind`.
    void logPeer(std::string_view kind, AppLogLevel level, const std::string& text) const;
    // Through the limiter whatever the acceptance: a line a peer can repeat at will.
    void logLimited(std::string_view kind, AppLogLevel level, const std::string& text) const;
    std::string idText() const { return std::to_string(id_); }

    // Spawns `f(self)` on the strand while the connection still exists.
    template <class F>
    void spawnWeak(F f);

    std::weak_ptr<SocketConnectionDelegate> delegate_;
    const std::uint64_t id_;
    const SocketConnectionCategory category_;
    const std::shared_ptr<PlatformConnection> connection_;
    const std::int64_t inboundFrameSizeLimit_;
    const std::chrono::nanoseconds outboundSendTimeout_;

    const std::shared_ptr<LogRateLimiter> peerLogLimiter_;

    bool isStarted_ = false;
    // What the platform delivered and the receive loop has not cut yet: one read takes
    // whatever has arrived, usually a whole command frame. Touched by the receive loop only.
    static constexpr std::size_t kReadAhead = 4096;
    Bytes inbound_;
    std::size_t inboundStart_ = 0;  // the bytes before it were taken
    bool inboundEnded_ = false;
    std::optional<PlatformError> inboundError_;
    std::deque<QueuedSend> sendingQueue_;
    std::optional<QueuedSend> frameInFlight_;  // with the platform
    bool isStartingFrame_ = false;             // within the platform's send()
    const Sleep sendTimeoutSleep_;             // unset: the steady clock
    // Ends the send timer's wait on close; one per arming, so a new wait never shares an old one's slot.
    std::shared_ptr<asio::cancellation_signal> sendTimerCancel_;
    bool isSendTimerArmed_ = false;
    std::uint64_t nextSendId_ = 0;
    std::atomic<bool> isClosed_{false};
    std::atomic<bool> isAccepted_{false};
    bool didNotifyClose_ = false;
};

}  // namespace vt
