/*
 * Times connections that are not yet accepted and picks the one to drop at the limit. start()
 * records a connection and arms its deadline; awaitAnswer() stops the clock while a request is
 * pending, refused() starts it again, and finish() or expire() drops the record. The records sit
 * in one map keyed by connection number, and the calls that update a record ignore a number
 * without one.
 */
#include "transport/wifi/peer_admission.h"

#include <algorithm>
#include <utility>

namespace vt {

namespace {

const LogChannel& log() { return LogChannel::network(); }

std::chrono::steady_clock::duration toSteady(std::chrono::nanoseconds duration) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration);
}

}  // namespace

PeerAdmission::PeerAdmission(Strand strand, Timing timing)
    : strand_(std::move(strand)),
      timing_(timing),
      logLimiter_(std::make_shared<LogRateLimiter>(LogRateLimiter::kDefaultBurst, toSteady(timing.peerLogInterval))) {}

void PeerAdmission::logPeer(std::string_view kind, AppLogLevel level, const std::string& text, bool isAccepted) const {
    if (isAccepted) {
        log().log(level, text);
        return;
    }
    if (auto line = logLimiter_->filter(kind, text)) log().log(level, *line);
}

const PeerAdmission::Admission* PeerAdmission::find(std::uint64_t number) const {
    const auto found = admissions_.find(number);
    return found == admissions_.end() ? nullptr : &found->second;
}

std::optional<std::uint64_t> PeerAdmission::connectionToEvict(SocketConnectionCategory category,
                                                              const SocketConnectionSet::Map& open,
                                                              const IsAccepted& isAccepted) const {
    // A connection without a record counts as silent. This pass does not look at isAwaitingAnswer,
    // so a waiting request keeps its place here only once noteFrame() has marked its connection.
    // With 3 and 5 not accepted, 3 having sent a frame and 5 none, 5 is returned.
    for (const auto& [number, connection] : open) {
        const auto* a = find(number);
        if (!isAccepted(category, number) && (!a || !a->hasSentFrame)) return number;
    }
    // Reached when each connection not accepted has sent a frame: the first one not waiting goes.
    for (const auto& [number, connection] : open) {
        const auto* a = find(number);
        if (!isAccepted(category, number) && (!a || !a->isAwaitingAnswer)) return number;
    }
    return std::nullopt;
}

void PeerAdmission::start(std::uint64_t number, SocketConnectionCategory category, TimeoutHandler onTimeout) {
    const auto delay =
        category == SocketConnectionCategory::data ? timing_.connectRequestTimeout : timing_.slideTokenTimeout;
    admissions_[number].onTimeout = std::move(onTimeout);
    arm(number, category, std::chrono::steady_clock::now() + toSteady(delay));
}

void PeerAdmission::arm(std::uint64_t number, SocketConnectionCategory category,
                        std::chrono::steady_clock::time_point due) {
    auto& admission = admissions_[number];
    admission.due = due;
    // The task owns copies of the handler and the values it needs, so it never reads the record,
    // which may be erased or re-armed during the wait.
    auto deadline = Task::spawn(
        strand_,
        [onTimeout = admission.onTimeout, number, category, due, pause = timing_.pause]() -> asio::awaitable<void> {
            // Always a wait, even for a time already past: the time-out never runs inside this call.
            const auto left =
                std::max(due - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
            if (!co_await pause(left)) co_return;
            co_await onTimeout(number, category);
        });
    admission.deadline.cancel();
    admission.deadline = std::move(deadline);
}

void PeerAdmission::finish(std::uint64_t number) {
    const auto found = admissions_.find(number);
    if (found == admissions_.end()) return;
    found->second.deadline.cancel();
    admissions_.erase(found);
}

void PeerAdmission::noteFrame(std::uint64_t number) {
    if (const auto found = admissions_.find(number); found != admissions_.end()) found->second.hasSentFrame = true;
}

void PeerAdmission::awaitAnswer(std::uint64_t number) {
    const auto found = admissions_.find(number);
    if (found == admissions_.end()) return;
    found->second.isAwaitingAnswer = true;
    // The record and its due time stay: refused() needs them if the answer is no.
    found->second.deadline.cancel();
}

void PeerAdmission::refused(std::uint64_t number) {
    const auto found = admissions_.find(number);
    if (found == admissions_.end()) return;
    auto& refused = found->second;
    refused.isAwaitingAnswer = false;
    // A later refusal keeps the time set by the first. With a 10-second timeout, a first refusal
    // at second 20 sets 30; another at 25 still ends at 30, and one at 35 arms a wait of zero.
    auto due = refused.due;
    if (!refused.wasRefused) {
        refused.wasRefused = true;
        due = std::chrono::steady_clock::now() + toSteady(timing_.connectRequestTimeout);
    }
    arm(number, SocketConnectionCategory::data, due);
}

std::optional<bool> PeerAdmission::expire(std::uint64_t number) {
    const auto found = admissions_.find(number);
    // A deadline whose wait has already ended may still get here after finish() or awaitAnswer()
    // cancelled it, so both cases are checked.
    if (found == admissions_.end() || found->second.isAwaitingAnswer) return std::nullopt;
    const bool wasRefused = found->second.wasRefused;
    // The deadline that called is this one: it ends by itself.
    admissions_.erase(found);
    return wasRefused;
}

}  // namespace vt
