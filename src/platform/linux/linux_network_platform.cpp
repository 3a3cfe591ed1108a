/*
 * Implements TCP listening, accepted connections and network monitoring with asio and Linux kernel
 * interfaces. The listener accepts each socket on a fresh strand and hands it over as a connection
 * still in its setup state; calling start on that connection moves the socket to the receiver's
 * executor. The monitor uses rtnetlink messages only as a wake-up and rebuilds the whole path from
 * the interface addresses, the route tables and sysfs. All three classes hold themselves through
 * shared_from_this in their pending operations, so they must be owned by a shared_ptr, and cancel
 * is what ends those operations.
 */
#include "platform/linux/linux_network_platform.h"

#include <ifaddrs.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/bind_executor.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/write.hpp>
#include <algorithm>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <typeinfo>

#include "core/async/task.h"
#include "core/log.h"

namespace vt {

namespace {

using asio::ip::tcp;

// The completion condition of a frame's write: everything, offered to the
// kernel at once. asio's transfer_all offers at most 64 KiB a call, which cuts a
// slide image into several writes and costs a turn of the event loop for each.
// The kernel takes what its socket buffer holds; the rest follows when there is room.
struct TransferAllAtOnce {
    // asio asks this before each write how many bytes may go next. Zero ends the operation, which
    // is how an error stops it; the maximum sets no limit, and the write still ends once the
    // buffers are used up.
    std::size_t operator()(const std::error_code& ec, std::size_t) const {
        return ec ? 0 : std::numeric_limits<std::size_t>::max();
    }
};

// ---------------------------------------------------------------- connection

class LinuxTcpConnection final : public PlatformConnection, public std::enable_shared_from_this<LinuxTcpConnection> {
public:
    // `executor_` is declared before `socket_`, so it is read from the parameter before the socket
    // is moved away. Reordering the members would read a moved-from socket.
    LinuxTcpConnection(tcp::socket socket, std::string endpoint)
        : executor_(socket.get_executor()), socket_(std::move(socket)), endpoint_(std::move(endpoint)) {}

    std::string endpointDescription() const override { return endpoint_; }

    // The current state is not replayed to a new handler, so one set after start() misses the
    // ready state.
    void setStateHandler(StateHandler handler) override {
        std::lock_guard lock(mutex_);
        stateHandler_ = std::move(handler);
    }

    void start(const asio::any_io_executor& callbackExecutor) override {
        // Only the setup state may start: a second call, or a call after cancel has taken effect,
        // does nothing.
        if (state().kind != PlatformConnectionState::Kind::setup) return;
        // Nothing is pending on a socket that was just handed over: move it onto
        // the owner's strand, so that its operations and their completions run
        // there without a hop through a strand of their own.
        std::error_code ec;
        // The protocol has to be read while the socket still owns its descriptor, since assign
        // below needs to know whether it is IPv4 or IPv6. If it cannot be read, `fd` becomes -1,
        // the move is skipped and the connection stays on the executor it was accepted with.
        const auto protocol = socket_.local_endpoint(ec).protocol();
        const auto fd = ec ? -1 : socket_.release(ec);
        if (!ec && fd >= 0) {
            tcp::socket moved(callbackExecutor);
            moved.assign(protocol, fd, ec);
            if (!ec) {
                socket_ = std::move(moved);
                executor_ = callbackExecutor;
                // asio 1.22's target<T>() casts without checking the type; compare it first.
                if (callbackExecutor.target_type() == typeid(Strand)) strand_ = *callbackExecutor.target<Strand>();
            }
        }
        // An accepted socket is connected already.
        setState(PlatformConnectionState::ready());
    }

    PlatformConnectionState state() const override {
        std::lock_guard lock(mutex_);
        return state_;
    }

    void receiveSome(std::size_t maxCount, ReceiveCompletion completion) override {
        // The captured `self` keeps the connection, and with it the read buffer, alive until the
        // read completes. A second receive before then would write into the same buffer and might
        // reallocate it under the first.
        asio::dispatch(executor_, [self = shared_from_this(), maxCount, completion = std::move(completion)]() mutable {
            // One read of whatever has arrived, into a buffer kept for the next one.
            if (self->readBuffer_.size() < maxCount) self->readBuffer_.resize(maxCount);
            // The length is `maxCount`, not the buffer's size, which may be larger from an earlier
            // read: with 16 KiB kept and 4 bytes asked for, at most 4 are taken.
            self->socket_.async_read_some(
                asio::buffer(self->readBuffer_.data(), maxCount),
                asio::bind_executor(self->executor_, [self, completion = std::move(completion)](
                                                         const std::error_code& ec, std::size_t n) {
                    ReceiveResult result;
                    // Copied out before the buffer may be released below. On an error or at the
                    // end of the stream `n` is 0, so the result holds no bytes.
                    result.bytes.assign(self->readBuffer_.begin(),
                                        self->readBuffer_.begin() + static_cast<std::ptrdiff_t>(n));
                    // A large frame's buffer is not kept for the small reads that follow.
                    if (self->readBuffer_.size() > kKeptReadBufferSize) Bytes().swap(self->readBuffer_);
                    // The peer closing its side is an ordinary end, told apart from a failure: it
                    // sets the flag and leaves `error` unset.
                    if (ec == asio::error::eof) {
                        result.isEndOfStream = true;
                    } else if (ec) {
                        result.error = PlatformError{ec.message()};
                    }
                    completion(std::move(result));
                }));
        });
    }

    void send(std::vector<SharedBytes> parts, SendCompletion completion) override {
        // Called on the owner's strand, as every frame of a connection is: started right here.
        if (strand_ && strand_->running_in_this_thread()) {
            // Starting directly saves the dispatch and the copy of its handler; the completion
            // still arrives through the executor, as on the other path.
            startSend(shared_from_this(), std::move(parts), std::move(completion));
            return;
        }
        asio::dispatch(executor_, [self = shared_from_this(), parts = std::move(parts),
                                   completion = std::move(completion)]() mutable {
            startSend(self, std::move(parts), std::move(completion));
        });
    }

    void cancel() override {
        // Closing the socket makes a pending read or write complete with an error, so their
        // completions still run. The state is checked on the executor, so repeated calls report
        // cancelled just once.
        asio::dispatch(executor_, [self = shared_from_this()] {
            if (self->state().kind == PlatformConnectionState::Kind::cancelled) return;
            std::error_code ignored;
            self->socket_.shutdown(tcp::socket::shutdown_both, ignored);
            self->socket_.close(ignored);
            self->setState(PlatformConnectionState::cancelled());
        });
    }

private:
    using Strand = asio::strand<asio::any_io_executor>;

    // Must run on `executor_`, and the previous send must have completed: one async_write may
    // consist of several writes, and a second one started in between could mix its bytes into the
    // first.
    static void startSend(const std::shared_ptr<LinuxTcpConnection>& self, std::vector<SharedBytes> parts,
                          SendCompletion completion) {
        // These buffers are only views. The shared parts themselves travel in the completion
        // handler below, which keeps their bytes alive until the write ends; null parts are
        // skipped.
        std::vector<asio::const_buffer> buffers;
        buffers.reserve(parts.size());
        for (const auto& p : parts)
            if (p) buffers.emplace_back(asio::buffer(*p));
        asio::async_write(
            self->socket_, buffers, TransferAllAtOnce{},
            asio::bind_executor(self->executor_, [self, parts = std::move(parts), completion = std::move(completion)](
                                                     const std::error_code& ec, std::size_t) {
                completion(ec ? std::optional(PlatformError{ec.message()}) : std::nullopt);
            }));
    }

    // The handler is copied under the lock and called after it is released. `mutex_` is not
    // recursive, so a handler that asks for state() or replaces itself would otherwise deadlock.
    void setState(PlatformConnectionState state) {
        StateHandler handler;
        {
            std::lock_guard lock(mutex_);
            state_ = state;
            handler = stateHandler_;
        }
        if (handler) handler(std::move(state));
    }

    // Operations run here: the accepting strand until start(), the owner's strand after it.
    asio::any_io_executor executor_;
    std::optional<Strand> strand_;  // executor_'s strand once started, when it is one
    static constexpr std::size_t kKeptReadBufferSize = 16 * 1024;

    tcp::socket socket_;
    Bytes readBuffer_;  // receiveSome's; one receive at a time
    const std::string endpoint_;
    mutable std::mutex mutex_;
    PlatformConnectionState state_ = PlatformConnectionState::setup();
    StateHandler stateHandler_;
};

// The result is dropped: an option that the kernel refuses keeps the value it had, and the
// connection goes on.
void setIntOption(int fd, int level, int name, int value) { ::setsockopt(fd, level, name, &value, sizeof value); }

// ---------------------------------------------------------------- listener

// After an accept error that leaves the listening socket sound, the listener
// pauses this long and accepts again, so an exhausted resource cannot spin it.
constexpr std::chrono::milliseconds kAcceptRetryDelay{100};

// The system ran short of something; it comes back when other sockets close.
bool isResourceShortage(const std::error_code& ec) {
    // Error numbers mean something only within their category; the same number from another one
    // must not pass for an errno value.
    if (ec.category() != asio::error::get_system_category()) return false;
    switch (ec.value()) {
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM: return true;
        default: return false;
    }
}

// Errors of one pending connection (accept(2) passes the network errors of the
// new socket on) or of a passing shortage: the listening socket itself is sound.
bool isTransientAcceptError(const std::error_code& ec) {
    // ECONNABORTED, for example, leads to another accept, while EBADF reaches the default case and
    // is reported as a failed listener.
    if (isResourceShortage(ec)) return true;
    if (ec.category() != asio::error::get_system_category()) return false;
    switch (ec.value()) {
        case ECONNABORTED:
        case EPROTO:
        case EPERM:  // a firewall rule refused the peer
        case ENETDOWN:
        case ENETUNREACH:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case EHOSTUNREACH:
        case ENONET:
        case EOPNOTSUPP:
        case EINTR:
        case EAGAIN: return true;
        default: return false;
    }
}

class LinuxTcpListener final : public PlatformListener, public std::enable_shared_from_this<LinuxTcpListener> {
public:
    // `acceptor_` is built from `strand_`, so the strand must stay declared before it. The plain
    // executor is kept as well, because each accepted connection gets a strand of its own from it.
    LinuxTcpListener(const asio::any_io_executor& executor, ListenerParameters parameters, Sleep retrySleep)
        : executor_(executor),
          strand_(asio::make_strand(executor)),
          acceptor_(strand_),
          retrySleep_(std::move(retrySleep)),
          parameters_(parameters) {}

    // Opens, binds and listens on `bindAddress`; an IPv6 address that fails
    // (no IPv6 in the kernel) is followed by `ipv4Fallback`.
    std::optional<PlatformError> open(const std::string& bindAddress, const std::string& ipv4Fallback) {
        // Runs on the caller's thread, not on the strand, so it has to finish before start() is
        // called.
        std::error_code ec;
        const auto address = asio::ip::make_address(bindAddress, ec);
        if (ec) return PlatformError{"Invalid listener address " + bindAddress + ": " + ec.message()};
        auto error = openOn(address);
        // The fallback is tried only after an IPv6 address failed and when one is given. If the
        // fallback itself cannot be parsed, the caller gets the first error, which names the
        // original trouble.
        if (!error || !address.is_v6() || ipv4Fallback.empty()) return error;
        const auto fallback = asio::ip::make_address(ipv4Fallback, ec);
        if (ec) return error;
        LogChannel::network().log(
            AppLogLevel::debug,
            "LinuxTcpListener: Cannot listen on " + bindAddress + "; listening on " + ipv4Fallback + " instead",
            LogError(error->text));
        return openOn(fallback);
    }

    void setStateHandler(StateHandler handler) override {
        std::lock_guard lock(callbackMutex_);
        stateHandler_ = std::move(handler);
    }
    void setNewConnectionHandler(NewConnectionHandler handler) override {
        std::lock_guard lock(callbackMutex_);
        newConnectionHandler_ = std::move(handler);
    }
    std::optional<std::uint16_t> port() const override {
        std::lock_guard lock(portMutex_);
        return port_;
    }

    void start() override {
        asio::dispatch(strand_, [self = shared_from_this()] {
            if (self->isCancelled()) return;
            // Reported before the first accept, so no connection is handed over ahead of the ready
            // state. If the handler cancels right here, the acceptor is already closed when
            // acceptNext uses it, and the accept handler stops at its is_open check.
            self->report(PlatformListenerState::ready());
            self->acceptNext();
        });
    }

    // From the moment this returns no handler runs: one that is running is waited
    // for (unless it is the caller), later ones find the listener cancelled.
    void cancel() override {
        {
            std::lock_guard lock(callbackMutex_);
            cancelled_ = true;
            stateHandler_ = nullptr;
            newConnectionHandler_ = nullptr;
        }
        // The acceptor and the retry signal belong to the strand, so they are touched there.
        // Closing ends a pending accept with operation_aborted, and the signal ends a pause before
        // a retry. When the caller is not on the strand, port() may still give the old number
        // until this block has run.
        asio::dispatch(strand_, [self = shared_from_this()] {
            std::error_code ignored;
            self->acceptor_.close(ignored);
            self->retryCancel_.emit(asio::cancellation_type::terminal);
            std::lock_guard lock(self->portMutex_);
            self->port_.reset();
        });
    }

private:
    std::optional<PlatformError> openOn(const asio::ip::address& address) {
        std::error_code ec;
        // Port 0 lets the kernel pick a free port, which is read back once listening has begun.
        // Each step runs only if the ones before it succeeded, and the options are set between
        // open and bind because they influence the bind.
        const tcp::endpoint endpoint(address, 0);
        acceptor_.open(endpoint.protocol(), ec);
        // Dual stack: IPv4 peers reach an IPv6 listener as v4-mapped addresses.
        if (!ec && address.is_v6() && (address.is_unspecified() || address.to_v6().is_v4_mapped()))
            acceptor_.set_option(asio::ip::v6_only(false), ec);
        if (!ec && parameters_.allowLocalEndpointReuse) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec) acceptor_.bind(endpoint, ec);
        if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
        if (!ec) {
            const auto port = acceptor_.local_endpoint(ec).port();
            std::lock_guard lock(portMutex_);
            port_ = port;
        }
        if (ec) {
            // Closed again so that open() can call this a second time for the fallback: an
            // acceptor that is still open refuses to be opened.
            std::error_code ignored;
            acceptor_.close(ignored);
            return PlatformError{ec.message()};
        }
        return std::nullopt;
    }

    bool isCancelled() const {
        std::lock_guard lock(callbackMutex_);
        return cancelled_;
    }

    // Keeps one accept outstanding; the handler calls this again after each connection, which
    // forms the loop. The new socket lives on its own strand, but the handler runs on the
    // listener's, where `acceptFailing_` and the acceptor are used.
    void acceptNext() {
        auto connectionStrand = asio::make_strand(executor_);
        acceptor_.async_accept(
            connectionStrand, asio::bind_executor(strand_, [self = shared_from_this(), connectionStrand](
                                                               const std::error_code& ec, tcp::socket socket) {
                // The is_open check also covers an accept that succeeded just before cancel closed
                // the acceptor: its handler was queued without an error, and the new socket closes
                // as it goes out of scope.
                if (ec == asio::error::operation_aborted || !self->acceptor_.is_open()) return;
                if (ec) {
                    self->handleAcceptError(ec);
                    return;
                }
                // Ends the run of failures, so that the next one is logged again.
                self->acceptFailing_ = false;
                self->configure(socket);
                std::error_code ignored;
                // A peer may be gone already. The text then shows an all-zero IPv4 address with
                // port 0, and the connection is handed over all the same.
                auto endpoint = peerEndpointText(socket.remote_endpoint(ignored));
                auto connection = std::make_shared<LinuxTcpConnection>(std::move(socket), std::move(endpoint));
                bool handedOver = false;
                {
                    // The check and the call share one lock, so cancel cannot slip in between
                    // them.
                    std::lock_guard lock(self->callbackMutex_);
                    if (!self->cancelled_ && self->newConnectionHandler_) {
                        self->newConnectionHandler_(connection);
                        handedOver = true;
                    }
                }
                // Nobody took the connection, so it is closed here and the peer is not left
                // waiting.
                if (!handedOver) connection->cancel();
                self->acceptNext();
            }));
    }

    // A transient error keeps the socket and its port: pause, then accept again.
    // Only a listening socket that is broken itself is reported failed.
    void handleAcceptError(const std::error_code& ec) {
        // Returning without another accept ends the loop; the acceptor stays open until cancel.
        if (!isTransientAcceptError(ec)) {
            report(PlatformListenerState::failed(ec.message()));
            return;
        }
        // One line per run of failures; a peer's own errors are its business.
        if (!acceptFailing_) {
            // Running out of descriptors (EMFILE) is logged as a warning, a refused peer (EPERM)
            // as debug. Ten failures in a row give one line, at the level of the first.
            const auto level = isResourceShortage(ec) ? AppLogLevel::warning : AppLogLevel::debug;
            LogChannel::network().log(level, "LinuxTcpListener: Accept failed; retrying in 100 ms", LogError(ec));
        }
        acceptFailing_ = true;
        // The captures live in the lambda object and not in the coroutine's frame. co_spawn
        // receives the lambda itself and keeps it while the coroutine runs, so `self` stays valid
        // across the pause.
        auto retry = [self = shared_from_this()]() -> asio::awaitable<void> {
            auto pause = sleepOn(self->retrySleep_, kAcceptRetryDelay);
            const bool waited = co_await std::move(pause);
            // A pause that was cut short must not accept again. The second test covers a cancel
            // that arrived when the pause had already run out.
            if (!waited || !self->acceptor_.is_open()) co_return;
            self->acceptNext();
        };
        asio::co_spawn(strand_, std::move(retry), asio::bind_cancellation_slot(retryCancel_.slot(), asio::detached));
    }

    // Errors are ignored, since a connection works without these options. With keepalive on, a
    // silent peer is given up after about idle + interval × count seconds: 10, 5 and 3 would make
    // 25.
    void configure(tcp::socket& socket) {
        std::error_code ignored;
        socket.set_option(tcp::no_delay(parameters_.noDelay), ignored);
        if (!parameters_.enableKeepalive) return;
        socket.set_option(asio::socket_base::keep_alive(true), ignored);
        const int fd = socket.native_handle();
        setIntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, parameters_.keepaliveIdleSeconds);
        setIntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, parameters_.keepaliveIntervalSeconds);
        setIntOption(fd, IPPROTO_TCP, TCP_KEEPCNT, parameters_.keepaliveCount);
    }

    void report(PlatformListenerState state) {
        std::lock_guard lock(callbackMutex_);
        if (!cancelled_ && stateHandler_) stateHandler_(std::move(state));
    }

    asio::any_io_executor executor_;
    asio::strand<asio::any_io_executor> strand_;
    tcp::acceptor acceptor_;
    const Sleep retrySleep_;                 // unset: the steady clock
    asio::cancellation_signal retryCancel_;  // ends the pause before a retry; on the strand
    const ListenerParameters parameters_;
    bool acceptFailing_ = false;  // on the strand
    mutable std::mutex portMutex_;
    std::optional<std::uint16_t> port_;
    // Held while a handler runs, so that removing a handler or cancelling waits for
    // it; recursive, so that a handler may itself remove handlers or cancel.
    mutable std::recursive_mutex callbackMutex_;
    bool cancelled_ = false;
    StateHandler stateHandler_;
    NewConnectionHandler newConnectionHandler_;
};

// ---------------------------------------------------------------- path monitor

bool pathExists(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec);
}

// Interfaces that carry a default route, from the kernel's route tables.
std::set<std::string> defaultRouteInterfaces() {
    // A table that cannot be opened yields no lines and adds no names, so without IPv6 the set
    // holds the IPv4 interfaces alone.
    std::set<std::string> names;
    std::ifstream v4("/proc/net/route");
    std::string line;
    std::getline(v4, line);  // header
    while (std::getline(v4, line)) {
        std::istringstream in(line);
        std::string iface, destination, gateway;
        unsigned flags = 0;
        in >> iface >> destination >> gateway >> std::hex >> flags;
        // The columns are hexadecimal, and an all-zero destination is the default route. Flags of
        // "0003", for example, have the lowest bit set, so the route is up and its interface
        // counts.
        if (destination == "00000000" && (flags & 0x1 /* RTF_UP */)) names.insert(iface);
    }
    std::ifstream v6("/proc/net/ipv6_route");
    while (std::getline(v6, line)) {
        std::istringstream in(line);
        std::string destination, prefix, source, sourcePrefix, nextHop, metric, refs, use, flags, iface;
        in >> destination >> prefix >> source >> sourcePrefix >> nextHop >> metric >> refs >> use >> flags >> iface;
        // Here the destination is 32 hexadecimal digits and the prefix length a column of its own;
        // both must be zero. The loopback interface is left out because the kernel can list
        // default entries on it that lead nowhere.
        if (destination == std::string(32, '0') && prefix == "00" && iface != "lo") names.insert(iface);
    }
    return names;
}

class LinuxPathMonitor final : public PathMonitor, public std::enable_shared_from_this<LinuxPathMonitor> {
public:
    LinuxPathMonitor(const asio::any_io_executor& executor, std::filesystem::path sysClassNet,
                     std::chrono::milliseconds coalescingDelay)
        : strand_(asio::make_strand(executor)),
          netlink_(strand_),
          timer_(strand_),
          sysClassNet_(std::move(sysClassNet)),
          coalescingDelay_(coalescingDelay) {}

    void setUpdateHandler(UpdateHandler handler) override {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }

    void start() override {
        asio::dispatch(strand_, [self = shared_from_this()] {
            // Subscribing comes before the first reading, so a change between the two still
            // triggers a refresh. The forced publish gives the handler a first path even when it
            // equals the default one.
            self->openNetlink();
            self->publish(true);
        });
    }

    void cancel() override {
        {
            std::lock_guard lock(mutex_);
            handler_ = nullptr;
        }
        asio::dispatch(strand_, [self = shared_from_this()] {
            // Read and written only on the strand, so this flag needs no lock.
            self->cancelled_ = true;
            std::error_code ignored;
            self->netlink_.close(ignored);
            self->timer_.cancel();
        });
    }

    NetworkPath currentPath() const override {
        std::lock_guard lock(mutex_);
        return current_;
    }

private:
    void openNetlink() {
        // If the socket cannot be opened or bound, the error is logged and the monitor stays
        // without change events; start() still publishes the first path.
        const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
        if (fd < 0) {
            LogChannel::network().log(AppLogLevel::error, "LinuxPathMonitor: Cannot open rtnetlink socket",
                                      LogError(std::error_code(errno, std::generic_category())));
            return;
        }
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups =
            RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            LogChannel::network().log(AppLogLevel::error, "LinuxPathMonitor: Cannot subscribe to rtnetlink",
                                      LogError(std::error_code(errno, std::generic_category())));
            ::close(fd);
            return;
        }
        // From here `netlink_` owns the descriptor and closes it; the failed bind above had to
        // close it by hand.
        netlink_.assign(fd);
        readNext();
    }

    // The messages are not parsed and the byte count is ignored: any event means that the state
    // should be read anew, so a truncated or skipped message does no harm.
    void readNext() {
        netlink_.async_read_some(asio::buffer(buffer_),
                                 [self = shared_from_this()](const std::error_code& ec, std::size_t) {
                                     if (self->cancelled_ || ec == asio::error::operation_aborted) return;
                                     if (ec && ec != asio::error::no_buffer_space)
                                         return;  // ENOBUFS: events were lost; re-read the state anyway
                                     self->scheduleRefresh();
                                     self->readNext();
                                 });
    }

    void scheduleRefresh() {
        // The first event starts the timer and later ones do not push it back, so a steady stream
        // cannot hold off the update. With a delay of 200 ms, events at 0, 50 and 190 ms give one
        // publish at 200 ms.
        if (refreshPending_) return;
        refreshPending_ = true;
        timer_.expires_after(coalescingDelay_);
        timer_.async_wait([self = shared_from_this()](const std::error_code& ec) {
            // Cleared before the checks, so that even a failed wait leaves the way open for the
            // next event to start the timer.
            self->refreshPending_ = false;
            if (ec || self->cancelled_) return;
            self->publish(false);
        });
    }

    // A path goes out when it or the options it gives the transport changed: a
    // new DHCP lease changes an address while interface, subnet and gateway stay.
    void publish(bool always) {
        // One snapshot serves both the path and the options; the lambda below returns it again
        // instead of reading anew, so the two cannot describe different moments. If reading fails,
        // a default path without options is compared and published like any other.
        const auto addresses = readSystemInterfaceAddresses();
        auto path = addresses ? linuxNetworkPath(*addresses, defaultRouteInterfaces(), sysClassNet_) : NetworkPath{};
        const auto descriptors = networkInterfaceDescriptors(path);
        auto options = addresses ? networkInterfaceOptions(
                                       descriptors, interfaceAddressRecords(descriptors, [&] { return addresses; }))
                                 : std::vector<NetworkInterfaceOption>{};
        UpdateHandler handler;
        {
            std::lock_guard lock(mutex_);
            // Both values are stored together, so the next comparison is made against what was
            // last published.
            if (!always && path == current_ && options == advertised_) return;
            current_ = path;
            advertised_ = std::move(options);
            handler = handler_;
        }
        // Called after the lock is released, because `mutex_` is not recursive and the handler may
        // ask for currentPath().
        if (handler) handler(std::move(path));
    }

    asio::strand<asio::any_io_executor> strand_;
    asio::posix::stream_descriptor netlink_;
    asio::steady_timer timer_;
    const std::filesystem::path sysClassNet_;
    const std::chrono::milliseconds coalescingDelay_;
    std::array<std::uint8_t, 16384> buffer_{};
    bool refreshPending_ = false;
    bool cancelled_ = false;
    mutable std::mutex mutex_;
    NetworkPath current_;
    std::vector<NetworkInterfaceOption> advertised_;  // what the transport makes of current_
    UpdateHandler handler_;
};

}  // namespace

LinuxNetworkPlatform::LinuxNetworkPlatform(const asio::any_io_executor& executor, Options options)
    : executor_(executor), options_(std::move(options)) {}

std::shared_ptr<PathMonitor> LinuxNetworkPlatform::makePathMonitor() {
    return std::make_shared<LinuxPathMonitor>(executor_, options_.sysClassNet, options_.pathCoalescingDelay);
}

ListenerCreation LinuxNetworkPlatform::makeListener(const ListenerParameters& parameters) {
    // The socket is bound and listening when this succeeds, so port() has a value before start().
    // On failure the listener is dropped and only the error is returned.
    auto listener = std::make_shared<LinuxTcpListener>(executor_, parameters, options_.acceptRetrySleep);
    if (auto error = listener->open(options_.bindAddress, options_.ipv4FallbackAddress)) return *error;
    return std::shared_ptr<PlatformListener>(std::move(listener));
}

std::string peerEndpointText(const asio::ip::tcp::endpoint& endpoint) {
    // An IPv4 peer on a dual-stack listener arrives as a v4-mapped IPv6 address and is turned back
    // into dotted form. Real IPv6 addresses get brackets, without which the port could not be told
    // from the last group.
    auto address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    if (address.is_v6()) return "[" + address.to_string() + "]:" + std::to_string(endpoint.port());
    return address.to_string() + ":" + std::to_string(endpoint.port());
}

// The name becomes one component of a sysfs path, so it must not be empty, contain a slash or name
// the directory itself or its parent. Dots inside a name are fine: "eth0.5" passes.
bool isSafeInterfaceName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

NetworkInterfaceType classifyLinuxInterface(const std::string& name, bool isLoopback,
                                            const std::filesystem::path& sysClassNet) {
    // The order matters. Loopback is decided by its flag without a look at the file system, and
    // the wireless entries are tested before "device", since a Wi-Fi card has that one too. A
    // bridge has none of them and comes out as other.
    if (isLoopback) return NetworkInterfaceType::loopback;
    if (!isSafeInterfaceName(name)) return NetworkInterfaceType::other;
    const auto dir = sysClassNet / name;
    if (pathExists(dir / "wireless") || pathExists(dir / "phy80211")) return NetworkInterfaceType::wifi;
    if (pathExists(dir / "device")) return NetworkInterfaceType::wiredEthernet;
    return NetworkInterfaceType::other;
}

bool isBackedByPhysicalDevice(const std::string& name, const std::filesystem::path& sysClassNet) {
    // Stacked interfaces are a few levels deep at most; the bound ends a loop in a broken tree.
    constexpr int kMaxDepth = 8;
    // A std::function because the lambda has to call itself by name. Depth starts at 0 and 8 is
    // still examined, so at most nine levels are visited before a chain counts as not backed.
    const std::function<bool(const std::string&, int)> backed = [&](const std::string& n, int depth) {
        if (!isSafeInterfaceName(n) || depth > kMaxDepth) return false;
        const auto dir = sysClassNet / n;
        if (pathExists(dir / "device")) return true;
        std::error_code ec;
        // A stacked interface has a "lower_" entry for each interface beneath it. For a bridge
        // with "lower_eth0", cutting the six leading characters gives "eth0", whose "device" entry
        // makes the bridge physical. A missing directory sets `ec`, so the loop is not entered.
        for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            const auto entry = it->path().filename().string();
            if (entry.rfind("lower_", 0) == 0 && backed(entry.substr(6), depth + 1)) return true;
        }
        return false;
    };
    return backed(name, 0);
}

NetworkPath linuxNetworkPath(const std::vector<SystemInterfaceAddress>& addresses,
                             const std::set<std::string>& defaultRouteInterfaces,
                             const std::filesystem::path& sysClassNet) {
    NetworkPath path;
    std::set<std::string> virtualOnly;  // checked already: no physical device below
    bool hasUsableAddress = false;
    for (const auto& entry : addresses) {
        if (!entry.hasAddress || !entry.isUp || !entry.isRunning) continue;
        // getifaddrs also lists link-layer entries, which would otherwise make an interface
        // without any IP address appear available.
        if (entry.family == SystemInterfaceAddress::Family::other) continue;
        const auto type = classifyLinuxInterface(entry.name, entry.isLoopback, sysClassNet);
        // An interface has one entry per address, so the same name can come up several times; it
        // is listed once, in the order of its first entry.
        const bool known = std::any_of(path.availableInterfaces.begin(), path.availableInterfaces.end(),
                                       [&](const PathInterface& i) { return i.name == entry.name; });
        if (!known) path.availableInterfaces.push_back({entry.name, type});
        // One usable address settles the status, so the sysfs walks stop after the first hit, and
        // `virtualOnly` saves repeating a walk for another address of the same interface.
        if (!entry.isLoopback && entry.numericHost && !hasUsableAddress) {
            const auto& host = *entry.numericHost;
            // Self-assigned addresses do not prove a working network. Comparing prefixes also
            // works for IPv6 text that ends in a zone such as "%eth0".
            const bool linkLocal = host.rfind("169.254.", 0) == 0 || host.rfind("fe80:", 0) == 0;
            if (!linkLocal && !virtualOnly.contains(entry.name)) {
                // A container bridge with an address but no hardware below it stays in the list of
                // interfaces, yet does not make the path satisfied.
                if (isBackedByPhysicalDevice(entry.name, sysClassNet)) {
                    hasUsableAddress = true;
                } else {
                    virtualOnly.insert(entry.name);
                }
            }
        }
        if (defaultRouteInterfaces.contains(entry.name) && !path.usesInterfaceType(type))
            path.usedInterfaceTypes.push_back(type);
    }
    // No default route is needed: a local network without a gateway is satisfied as well.
    path.status = hasUsableAddress ? NetworkPath::Status::satisfied : NetworkPath::Status::unsatisfied;
    return path;
}

NetworkPath readLinuxNetworkPath(const std::filesystem::path& sysClassNet) {
    const auto addresses = readSystemInterfaceAddresses();
    // A failed read gives a default path instead of an error.
    if (!addresses) return {};
    return linuxNetworkPath(*addresses, defaultRouteInterfaces(), sysClassNet);
}

std::optional<std::vector<SystemInterfaceAddress>> readSystemInterfaceAddresses() {
    ifaddrs* list = nullptr;
    // nullopt means that reading failed, which callers can tell from an empty list.
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::vector<SystemInterfaceAddress> out;
    for (auto* entry = list; entry; entry = entry->ifa_next) {
        SystemInterfaceAddress a;
        a.name = entry->ifa_name ? entry->ifa_name : "";
        a.isUp = entry->ifa_flags & IFF_UP;
        a.isRunning = entry->ifa_flags & IFF_RUNNING;
        a.isLoopback = entry->ifa_flags & IFF_LOOPBACK;
        // The kernel may list an interface without an address. The pointer is then null, and the
        // family and host text are left at their defaults.
        a.hasAddress = entry->ifa_addr != nullptr;
        if (a.hasAddress) {
            const int family = entry->ifa_addr->sa_family;
            a.family = family == AF_INET    ? SystemInterfaceAddress::Family::ipv4
                       : family == AF_INET6 ? SystemInterfaceAddress::Family::ipv6
                                            : SystemInterfaceAddress::Family::other;
            if (a.family != SystemInterfaceAddress::Family::other) {
                char host[NI_MAXHOST];  // 1,025 bytes
                // getnameinfo needs the size of the actual address structure, which differs
                // between the two families.
                const socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
                // NI_NUMERICHOST keeps this a plain conversion without a name lookup that could
                // block. If it fails, the entry is kept without a host text.
                if (::getnameinfo(entry->ifa_addr, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) == 0)
                    a.numericHost = host;
            }
        }
        out.push_back(std::move(a));
    }
    ::freeifaddrs(list);
    return out;
}

NetworkInterfaceProvider makeLinuxNetworkInterfaceProvider() {
    // Passes the reading function itself, not a list read at this moment.
    return makeDefaultNetworkInterfaceProvider(&readSystemInterfaceAddresses);
}

}  // namespace vt
