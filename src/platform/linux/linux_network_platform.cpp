#include "platform/linux/linux_network_platform.h"

#include <ifaddrs.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/ip/tcp.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/write.hpp>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "core/log.h"

namespace vt {

namespace {

using asio::ip::tcp;

// ---------------------------------------------------------------- connection

class LinuxTcpConnection final : public PlatformConnection, public std::enable_shared_from_this<LinuxTcpConnection> {
public:
    LinuxTcpConnection(tcp::socket socket, std::string endpoint)
        : executor_(socket.get_executor()), socket_(std::move(socket)), endpoint_(std::move(endpoint)) {}

    std::string endpointDescription() const override { return endpoint_; }

    void setStateHandler(StateHandler handler) override {
        std::lock_guard lock(mutex_);
        stateHandler_ = std::move(handler);
    }

    void start(const asio::any_io_executor& callbackExecutor) override {
        if (state().kind != PlatformConnectionState::Kind::setup) return;
        // Nothing is pending on a socket that was just handed over: move it onto
        // the owner's strand, so that its operations and their completions run
        // there without a hop through a strand of their own.
        std::error_code ec;
        const auto protocol = socket_.local_endpoint(ec).protocol();
        const auto fd = ec ? -1 : socket_.release(ec);
        if (!ec && fd >= 0) {
            tcp::socket moved(callbackExecutor);
            moved.assign(protocol, fd, ec);
            if (!ec) {
                socket_ = std::move(moved);
                executor_ = callbackExecutor;
            }
        }
        // An accepted socket is connected already.
        setState(PlatformConnectionState::ready());
    }

    PlatformConnectionState state() const override {
        std::lock_guard lock(mutex_);
        return state_;
    }

    void receive(std::size_t count, ReceiveCompletion completion) override {
        asio::dispatch(executor_, [self = shared_from_this(), count, completion = std::move(completion)]() mutable {
            auto buffer = std::make_shared<Bytes>(count);
            asio::async_read(self->socket_, asio::buffer(*buffer),
                             asio::bind_executor(self->executor_, [self, buffer, completion = std::move(completion)](
                                                                      const std::error_code& ec, std::size_t n) {
                                 ReceiveResult result;
                                 buffer->resize(n);
                                 result.bytes = std::move(*buffer);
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
        asio::dispatch(executor_, [self = shared_from_this(), parts = std::move(parts),
                                   completion = std::move(completion)]() mutable {
            std::vector<asio::const_buffer> buffers;
            buffers.reserve(parts.size());
            for (const auto& p : parts)
                if (p) buffers.emplace_back(asio::buffer(*p));
            asio::async_write(self->socket_, buffers,
                              asio::bind_executor(self->executor_, [self, parts = std::move(parts),
                                                                    completion = std::move(completion)](
                                                                       const std::error_code& ec, std::size_t) {
                                  completion(ec ? std::optional(PlatformError{ec.message()}) : std::nullopt);
                              }));
        });
    }

    void cancel() override {
        asio::dispatch(executor_, [self = shared_from_this()] {
            if (self->state().kind == PlatformConnectionState::Kind::cancelled) return;
            std::error_code ignored;
            self->socket_.shutdown(tcp::socket::shutdown_both, ignored);
            self->socket_.close(ignored);
            self->setState(PlatformConnectionState::cancelled());
        });
    }

private:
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
    tcp::socket socket_;
    const std::string endpoint_;
    mutable std::mutex mutex_;
    PlatformConnectionState state_ = PlatformConnectionState::setup();
    StateHandler stateHandler_;
};

void setIntOption(int fd, int level, int name, int value) { ::setsockopt(fd, level, name, &value, sizeof value); }

std::string endpointText(const tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    if (address.is_v6()) return "[" + address.to_string() + "]:" + std::to_string(endpoint.port());
    return address.to_string() + ":" + std::to_string(endpoint.port());
}

// ---------------------------------------------------------------- listener

class LinuxTcpListener final : public PlatformListener, public std::enable_shared_from_this<LinuxTcpListener> {
public:
    LinuxTcpListener(const asio::any_io_executor& executor, ListenerParameters parameters)
        : executor_(executor), strand_(asio::make_strand(executor)), acceptor_(strand_), parameters_(parameters) {}

    std::optional<PlatformError> open(const std::string& bindAddress) {
        std::error_code ec;
        auto address = asio::ip::make_address(bindAddress, ec);
        if (ec) return PlatformError{"Invalid listener address " + bindAddress + ": " + ec.message()};
        const tcp::endpoint endpoint(address, 0);
        acceptor_.open(endpoint.protocol(), ec);
        if (!ec && address.is_v6() && address.is_unspecified()) acceptor_.set_option(asio::ip::v6_only(false), ec);
        if (!ec && parameters_.allowLocalEndpointReuse) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec) acceptor_.bind(endpoint, ec);
        if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            std::error_code ignored;
            acceptor_.close(ignored);
            return PlatformError{ec.message()};
        }
        port_ = acceptor_.local_endpoint(ec).port();
        return std::nullopt;
    }

    void setStateHandler(StateHandler handler) override {
        std::lock_guard lock(mutex_);
        stateHandler_ = std::move(handler);
    }
    void setNewConnectionHandler(NewConnectionHandler handler) override {
        std::lock_guard lock(mutex_);
        newConnectionHandler_ = std::move(handler);
    }
    std::optional<std::uint16_t> port() const override {
        std::lock_guard lock(mutex_);
        return port_;
    }

    void start() override {
        asio::dispatch(strand_, [self = shared_from_this()] {
            self->report(PlatformListenerState::ready());
            self->acceptNext();
        });
    }

    void cancel() override {
        asio::dispatch(strand_, [self = shared_from_this()] {
            std::error_code ignored;
            self->acceptor_.close(ignored);
            std::lock_guard lock(self->mutex_);
            self->port_.reset();
        });
    }

private:
    void acceptNext() {
        auto connectionStrand = asio::make_strand(executor_);
        acceptor_.async_accept(connectionStrand, asio::bind_executor(strand_, [self = shared_from_this(), connectionStrand](
                                                                                 const std::error_code& ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted || !self->acceptor_.is_open()) return;
            if (ec) {
                // A peer that gave up before the accept is no fault of the listener.
                if (ec == asio::error::connection_aborted) {
                    self->acceptNext();
                    return;
                }
                self->report(PlatformListenerState::failed(ec.message()));
                return;
            }
            self->configure(socket);
            std::error_code ignored;
            auto endpoint = endpointText(socket.remote_endpoint(ignored));
            auto connection = std::make_shared<LinuxTcpConnection>(std::move(socket), std::move(endpoint));
            NewConnectionHandler handler;
            {
                std::lock_guard lock(self->mutex_);
                handler = self->newConnectionHandler_;
            }
            if (handler) {
                handler(std::move(connection));
            } else {
                connection->cancel();
            }
            self->acceptNext();
        }));
    }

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
        StateHandler handler;
        {
            std::lock_guard lock(mutex_);
            handler = stateHandler_;
        }
        if (handler) handler(std::move(state));
    }

    asio::any_io_executor executor_;
    asio::strand<asio::any_io_executor> strand_;
    tcp::acceptor acceptor_;
    const ListenerParameters parameters_;
    mutable std::mutex mutex_;
    std::optional<std::uint16_t> port_;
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
    std::set<std::string> names;
    std::ifstream v4("/proc/net/route");
    std::string line;
    std::getline(v4, line);  // header
    while (std::getline(v4, line)) {
        std::istringstream in(line);
        std::string iface, destination, gateway;
        unsigned flags = 0;
        in >> iface >> destination >> gateway >> std::hex >> flags;
        if (destination == "00000000" && (flags & 0x1 /* RTF_UP */)) names.insert(iface);
    }
    std::ifstream v6("/proc/net/ipv6_route");
    while (std::getline(v6, line)) {
        std::istringstream in(line);
        std::string destination, prefix, source, sourcePrefix, nextHop, metric, refs, use, flags, iface;
        in >> destination >> prefix >> source >> sourcePrefix >> nextHop >> metric >> refs >> use >> flags >> iface;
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
        const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
        if (fd < 0) {
            LogChannel::network().log(AppLogLevel::error, "LinuxPathMonitor: Cannot open rtnetlink socket",
                                      LogError(std::error_code(errno, std::generic_category())));
            return;
        }
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            LogChannel::network().log(AppLogLevel::error, "LinuxPathMonitor: Cannot subscribe to rtnetlink",
                                      LogError(std::error_code(errno, std::generic_category())));
            ::close(fd);
            return;
        }
        netlink_.assign(fd);
        readNext();
    }

    void readNext() {
        netlink_.async_read_some(asio::buffer(buffer_), [self = shared_from_this()](const std::error_code& ec, std::size_t) {
            if (self->cancelled_ || ec == asio::error::operation_aborted) return;
            if (ec && ec != asio::error::no_buffer_space) return;  // ENOBUFS: events were lost; re-read the state anyway
            self->scheduleRefresh();
            self->readNext();
        });
    }

    void scheduleRefresh() {
        if (refreshPending_) return;
        refreshPending_ = true;
        timer_.expires_after(coalescingDelay_);
        timer_.async_wait([self = shared_from_this()](const std::error_code& ec) {
            self->refreshPending_ = false;
            if (ec || self->cancelled_) return;
            self->publish(false);
        });
    }

    void publish(bool always) {
        auto path = readLinuxNetworkPath(sysClassNet_);
        UpdateHandler handler;
        {
            std::lock_guard lock(mutex_);
            if (!always && path == current_) return;
            current_ = path;
            handler = handler_;
        }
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
    UpdateHandler handler_;
};

}  // namespace

LinuxNetworkPlatform::LinuxNetworkPlatform(const asio::any_io_executor& executor, Options options)
    : executor_(executor), options_(std::move(options)) {}

std::shared_ptr<PathMonitor> LinuxNetworkPlatform::makePathMonitor() {
    return std::make_shared<LinuxPathMonitor>(executor_, options_.sysClassNet, options_.pathCoalescingDelay);
}

ListenerCreation LinuxNetworkPlatform::makeListener(const ListenerParameters& parameters) {
    auto listener = std::make_shared<LinuxTcpListener>(executor_, parameters);
    if (auto error = listener->open(options_.bindAddress)) return *error;
    return std::shared_ptr<PlatformListener>(std::move(listener));
}

NetworkInterfaceType classifyLinuxInterface(const std::string& name, bool isLoopback,
                                            const std::filesystem::path& sysClassNet) {
    if (isLoopback) return NetworkInterfaceType::loopback;
    // A name from the kernel never holds a slash, but it is a path component here.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return NetworkInterfaceType::other;
    const auto dir = sysClassNet / name;
    if (pathExists(dir / "wireless") || pathExists(dir / "phy80211")) return NetworkInterfaceType::wifi;
    if (pathExists(dir / "device")) return NetworkInterfaceType::wiredEthernet;
    return NetworkInterfaceType::other;
}

NetworkPath readLinuxNetworkPath(const std::filesystem::path& sysClassNet) {
    NetworkPath path;
    const auto addresses = readSystemInterfaceAddresses();
    if (!addresses) return path;
    const auto routed = defaultRouteInterfaces();
    bool hasUsableAddress = false;
    for (const auto& entry : *addresses) {
        if (!entry.hasAddress || !entry.isUp || !entry.isRunning) continue;
        if (entry.family == SystemInterfaceAddress::Family::other) continue;
        const auto type = classifyLinuxInterface(entry.name, entry.isLoopback, sysClassNet);
        const bool known = std::any_of(path.availableInterfaces.begin(), path.availableInterfaces.end(),
                                       [&](const PathInterface& i) { return i.name == entry.name; });
        if (!known) path.availableInterfaces.push_back({entry.name, type});
        if (!entry.isLoopback && entry.numericHost) {
            const auto& host = *entry.numericHost;
            const bool linkLocal = host.rfind("169.254.", 0) == 0 || host.rfind("fe80:", 0) == 0;
            if (!linkLocal) hasUsableAddress = true;
        }
        if (routed.contains(entry.name) && !path.usesInterfaceType(type)) path.usedInterfaceTypes.push_back(type);
    }
    path.status = hasUsableAddress ? NetworkPath::Status::satisfied : NetworkPath::Status::unsatisfied;
    return path;
}

std::optional<std::vector<SystemInterfaceAddress>> readSystemInterfaceAddresses() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::vector<SystemInterfaceAddress> out;
    for (auto* entry = list; entry; entry = entry->ifa_next) {
        SystemInterfaceAddress a;
        a.name = entry->ifa_name ? entry->ifa_name : "";
        a.isUp = entry->ifa_flags & IFF_UP;
        a.isRunning = entry->ifa_flags & IFF_RUNNING;
        a.isLoopback = entry->ifa_flags & IFF_LOOPBACK;
        a.hasAddress = entry->ifa_addr != nullptr;
        if (a.hasAddress) {
            const int family = entry->ifa_addr->sa_family;
            a.family = family == AF_INET    ? SystemInterfaceAddress::Family::ipv4
                       : family == AF_INET6 ? SystemInterfaceAddress::Family::ipv6
                                            : SystemInterfaceAddress::Family::other;
            if (a.family != SystemInterfaceAddress::Family::other) {
                char host[NI_MAXHOST];  // 1,025 bytes
                const socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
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
    return makeDefaultNetworkInterfaceProvider(&readSystemInterfaceAddresses);
}

}  // namespace vt
