#include "support/phone_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vt::test {

PhoneClient::PhoneClient(std::uint16_t port, const std::string& host) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_INET;
    if (host.find(':') != std::string::npos) {
        family = AF_INET6;
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        if (inet_pton(AF_INET6, host.c_str(), &a->sin6_addr) != 1) throw std::runtime_error("bad address " + host);
        length = sizeof(sockaddr_in6);
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        if (inet_pton(AF_INET, host.c_str(), &a->sin_addr) != 1) throw std::runtime_error("bad address " + host);
        length = sizeof(sockaddr_in);
    }
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
        const auto error = std::string(std::strerror(errno));
        close();
        throw std::runtime_error("connect to port " + std::to_string(port) + ": " + error);
    }
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

PhoneClient::~PhoneClient() { close(); }

PhoneClient::PhoneClient(PhoneClient&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

PhoneClient& PhoneClient::operator=(PhoneClient&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void PhoneClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void PhoneClient::setSmallReceiveBuffer() {
    const int size = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

void PhoneClient::sendRaw(ByteView bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("send: " + std::string(std::strerror(errno)));
        }
        done += static_cast<std::size_t>(n);
    }
}

void PhoneClient::sendFrame(ByteView payload) {
    Bytes frame = uint64Data(payload.size());
    frame.insert(frame.end(), payload.begin(), payload.end());
    sendRaw(frame);
}

void PhoneClient::sendPrefix(std::uint64_t length) { sendRaw(uint64Data(length)); }

void PhoneClient::sendMessage(const Message& message) { sendFrame(message.encode()); }

void PhoneClient::sendConnectRequest(const Uuid& device, const std::string& name, std::uint16_t sequenceNumber) {
    Bytes payload = device.data();
    payload.insert(payload.end(), name.begin(), name.end());
    sendMessage(Message{sequenceNumber, MessageType::connect, std::move(payload)});
}

void PhoneClient::sendSlideConnect(ByteView token, std::uint16_t sequenceNumber) {
    sendMessage(Message{sequenceNumber, MessageType::connect, Bytes(token.begin(), token.end())});
}

bool PhoneClient::readExactly(std::uint8_t* out, std::size_t count, std::chrono::steady_clock::time_point deadline) {
    std::size_t done = 0;
    while (done < count) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const auto n = ::recv(fd_, out + done, count - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<Bytes> PhoneClient::readFrame(std::chrono::milliseconds timeout) {
    if (fd_ < 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::uint8_t prefix[8];
    if (!readExactly(prefix, sizeof prefix, deadline)) return std::nullopt;
    const auto length = uint64FromData(ByteView(prefix, sizeof prefix)).value_or(0);
    if (length > (64u << 20)) return std::nullopt;  // not a frame this protocol sends
    Bytes payload(length);
    if (length > 0 && !readExactly(payload.data(), payload.size(), deadline)) return std::nullopt;
    return payload;
}

std::optional<Message> PhoneClient::readMessage(std::chrono::milliseconds timeout) {
    auto frame = readFrame(timeout);
    if (!frame) return std::nullopt;
    return Message::decode(*frame);
}

std::optional<Message> PhoneClient::readMessageOfType(MessageType type, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        auto message = readMessage(left);
        if (!message) return std::nullopt;
        if (message->type == type) return message;
    }
}

bool PhoneClient::waitForClose(std::chrono::milliseconds timeout) {
    if (fd_ < 0) return true;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::uint8_t buffer[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const auto n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return true;  // end of stream or reset
    }
}

std::optional<Bytes> PhoneClient::requestConnect(const Uuid& device, const std::string& name,
                                                 std::chrono::milliseconds timeout) {
    sendConnectRequest(device, name);
    auto answer = readMessageOfType(MessageType::connect, timeout);
    if (!answer || !answer->payload || answer->payload->size() != 17 || (*answer->payload)[0] != 0x01)
        return std::nullopt;
    return Bytes(answer->payload->begin() + 1, answer->payload->end());
}

std::optional<std::uint8_t> PhoneClient::bindSlideSocket(ByteView token, std::chrono::milliseconds timeout) {
    sendSlideConnect(token);
    auto answer = readMessageOfType(MessageType::connect, timeout);
    if (!answer || !answer->payload || answer->payload->size() != 1) return std::nullopt;
    return (*answer->payload)[0];
}

}  // namespace vt::test
