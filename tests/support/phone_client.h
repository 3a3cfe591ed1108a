#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/bytes.h"
#include "core/message.h"
#include "core/uuid.h"

namespace vt::test {

// A phone speaking the Wi-Fi wire protocol over a real loopback socket:
// 8-byte big-endian length frames, each one encoded Message. Blocking, with
// generous time-outs, for use from the test thread.
class PhoneClient {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{20'000};

    // Connects to 127.0.0.1:port; throws when the connection cannot be made.
    explicit PhoneClient(std::uint16_t port, const std::string& host = "127.0.0.1");
    ~PhoneClient();
    PhoneClient(PhoneClient&& other) noexcept;
    PhoneClient& operator=(PhoneClient&& other) noexcept;
    PhoneClient(const PhoneClient&) = delete;
    PhoneClient& operator=(const PhoneClient&) = delete;

    // ---- sending ----
    void sendRaw(ByteView bytes);
    // One frame: the payload's length, then the payload.
    void sendFrame(ByteView payload);
    // A prefix announcing `length` bytes, without the payload.
    void sendPrefix(std::uint64_t length);
    void sendMessage(const Message& message);
    // A data connection's connect request: the device UUID, then the name in UTF-8.
    void sendConnectRequest(const Uuid& device, const std::string& name, std::uint16_t sequenceNumber = 1);
    // A slide socket's connect: the bind token (and any further bytes).
    void sendSlideConnect(ByteView token, std::uint16_t sequenceNumber = 1);

    // ---- receiving ----
    // The next frame's payload; none on time-out, end of stream or error.
    std::optional<Bytes> readFrame(std::chrono::milliseconds timeout = kDefaultTimeout);
    // The next frame decoded; none as above or when it does not decode.
    std::optional<Message> readMessage(std::chrono::milliseconds timeout = kDefaultTimeout);
    // The next message of `type`, skipping others.
    std::optional<Message> readMessageOfType(MessageType type, std::chrono::milliseconds timeout = kDefaultTimeout);
    // True when the Mac closed the connection within the time (any data before the close is discarded).
    bool waitForClose(std::chrono::milliseconds timeout = kDefaultTimeout);

    // ---- the pairing steps ----
    // Sends a connect request and reads the answer; the 16-byte bind token when accepted.
    std::optional<Bytes> requestConnect(const Uuid& device, const std::string& name = "Test Phone",
                                        std::chrono::milliseconds timeout = kDefaultTimeout);
    // Sends the slide-socket connect and reads the one-byte result (0x01 authorised, 0x00 rejected).
    std::optional<std::uint8_t> bindSlideSocket(ByteView token, std::chrono::milliseconds timeout = kDefaultTimeout);

    // Shrinks the receive buffer so that a phone that stops reading stalls the Mac's sends quickly.
    void setSmallReceiveBuffer();
    void close();
    bool isOpen() const { return fd_ >= 0; }
    int nativeHandle() const { return fd_; }

private:
    // Reads exactly `count` bytes; false on time-out, end of stream or error.
    bool readExactly(std::uint8_t* out, std::size_t count, std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
};

}  // namespace vt::test
