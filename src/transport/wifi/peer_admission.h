#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/actor.h"
#include "core/async/task.h"
#include "core/log.h"
#include "core/log_rate_limiter.h"
#include "core/types.h"
#include "transport/wifi/socket_connection_set.h"

namespace vt {

// Keeps peers that are not accepted from crowding out a phone: each new
// connection has a time to send its connect request (data) or a valid bind token
// (slide socket); at the limit of open connections, the oldest one not accepted
// gives up its place, silent ones first; a connection whose connect request waits
// for an answer (perhaps the user's) is neither timed out nor evicted. The lines
// such peers cause go through one limiter per kind.
// Plain state of the socket transport, touched only on its strand.
class PeerAdmission {
public:
    // A phone needs a place whatever idle peers hold: at this many open
    // connections in a category, a new one takes the place of the oldest
    // connection not yet accepted, and is refused only when every place holds
    // an accepted phone or a request awaiting its answer.
    static constexpr std::size_t kMaxOpenConnectionsPerCategory = 64;

    struct Timing {
        std::chrono::nanoseconds connectRequestTimeout;
        std::chrono::nanoseconds slideTokenTimeout;
        std::chrono::nanoseconds peerLogInterval;
        // The deadlines' wait (the transport's, so tests can hand in their clock);
        // false when the waiting task was cancelled.
        std::function<asio::awaitable<bool>(std::chrono::nanoseconds)> pause;
    };
    // Runs on the strand when the connection's time is up; holds its owner weakly.
    using TimeoutHandler = std::function<asio::awaitable<void>(std::uint64_t, SocketConnectionCategory)>;
    // Whether the connection of that category and number belongs to an accepted phone.
    using IsAccepted = std::function<bool(SocketConnectionCategory, std::uint64_t)>;

    PeerAdmission(Strand strand, Timing timing);

    // Shared with every connection: a kind counts the same whichever connection writes it.
    const std::shared_ptr<LogRateLimiter>& logLimiter() const { return logLimiter_; }
    // A line a peer caused: as it is when its phone is accepted, else through the limiter under `kind`.
    void logPeer(std::string_view kind, AppLogLevel level, const std::string& text, bool isAccepted = false) const;

    // The connection that gives up its place at the limit: the oldest that has sent
    // nothing, else the oldest not accepted whose request is not waiting for an answer.
    std::optional<std::uint64_t> connectionToEvict(SocketConnectionCategory category,
                                                   const SocketConnectionSet::Map& open,
                                                   const IsAccepted& isAccepted) const;

    // Starts the time a new connection has to send its connect request or a valid token.
    void start(std::uint64_t number, SocketConnectionCategory category, TimeoutHandler onTimeout);
    // The connection is accepted or gone: nothing left to time.
    void finish(std::uint64_t number);
    void noteFrame(std::uint64_t number);

    // The data connection's connect request goes to the delegate, which may wait for the user.
    void awaitAnswer(std::uint64_t number);
    // The answer came and the connection is still open but not accepted: a peer
    // that keeps asking is closed one admission time after its first refusal.
    void refused(std::uint64_t number);
    bool isPending(std::uint64_t number) const { return admissions_.contains(number); }

    // At the time-out: no value when the connection was let in or removed, or waits for an answer;
    // else it is no longer timed, and the value tells whether it had been refused.
    std::optional<bool> expire(std::uint64_t number);

private:
    struct Admission {
        TimeoutHandler onTimeout;
        Task deadline;
        std::chrono::steady_clock::time_point due;
        // A frame has arrived: at the limit, silent connections give up their place first.
        bool hasSentFrame = false;
        // Its connect request waits for an answer (perhaps the user's): neither evicted nor timed out.
        bool isAwaitingAnswer = false;
        // Refused once: its time runs from that refusal and later requests do not restart it.
        bool wasRefused = false;
    };

    const Admission* find(std::uint64_t number) const;
    void arm(std::uint64_t number, SocketConnectionCategory category, std::chrono::steady_clock::time_point due);

    const Strand strand_;
    const Timing timing_;
    // Connections that have not yet been accepted, by number.
    std::map<std::uint64_t, Admission> admissions_;
    const std::shared_ptr<LogRateLimiter> logLimiter_;
};

}  // namespace vt
