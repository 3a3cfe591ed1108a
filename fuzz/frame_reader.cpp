// Fuzz target: the framed socket connection's reader. The input is a phone's
// byte stream; the connection must deliver exactly the messages a plain
// reference parser finds, in order, close once, and never crash.
//
// Byte 0 chooses the category (bit 0) and the platform's chunk size (bits 1-3);
// the rest is the stream.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <filesystem>

#include "core/async/serial_queue.h"
#include "core/log.h"
#include "core/log_writer.h"
#include "transport/wifi/socket_connection.h"

namespace {

using namespace vt;

// Hands out the stream in chunks no larger than asked, then ends it.
class StreamConnection final : public PlatformConnection {
public:
    StreamConnection(Bytes stream, std::size_t chunk) : stream_(std::move(stream)), chunk_(chunk) {}
    std::string endpointDescription() const override { return "fuzz"; }
    void setStateHandler(StateHandler) override {}
    void start(const asio::any_io_executor&) override {}
    PlatformConnectionState state() const override {
        return cancelled_ ? PlatformConnectionState::cancelled() : PlatformConnectionState::ready();
    }
    void receiveSome(std::size_t maxCount, ReceiveCompletion completion) override {
        ReceiveResult r;
        if (cancelled_) {
            r.error = PlatformError{"cancelled"};
        } else {
            // A short chunk size splits frames over several reads.
            const auto n = std::min({maxCount, chunk_, stream_.size() - offset_});
            r.bytes.assign(stream_.begin() + static_cast<std::ptrdiff_t>(offset_),
                           stream_.begin() + static_cast<std::ptrdiff_t>(offset_ + n));
            offset_ += n;
            // An even chunk size ends the stream with its last bytes, an odd one after them.
            r.isEndOfStream = offset_ == stream_.size() && (n == 0 || chunk_ % 2 == 0);
        }
        completion(std::move(r));
    }
    void send(std::vector<SharedBytes>, SendCompletion completion) override { completion(std::nullopt); }
    void cancel() override { cancelled_ = true; }

private:
    Bytes stream_;
    std::size_t chunk_;
    std::size_t offset_ = 0;
    bool cancelled_ = false;
};

class Recorder final : public SocketConnectionDelegate {
public:
    asio::awaitable<void> connectionDidReceive(std::shared_ptr<SocketConnection>, Message m) override {
        if (closes != 0) std::abort();  // nothing after the close
        messages.push_back(std::move(m));
        co_return;
    }
    asio::awaitable<void> connectionDidClose(std::shared_ptr<SocketConnection>) override {
        ++closes;
        co_return;
    }
    std::vector<Message> messages;
    int closes = 0;
};

std::vector<Message> referenceParse(ByteView s, std::uint64_t limit) {
    std::vector<Message> out;
    std::size_t at = 0;
    while (s.size() - at >= 8) {
        std::uint64_t length = 0;
        for (int i = 0; i < 8; ++i) length = length << 8 | s[at + static_cast<std::size_t>(i)];
        at += 8;
        if (length == 0) continue;
        if (length > limit || s.size() - at < length) break;
        if (auto m = Message::decode(s.subspan(at, static_cast<std::size_t>(length)))) out.push_back(std::move(*m));
        at += static_cast<std::size_t>(length);
    }
    return out;
}

class SilentSink final : public SystemLogSink {
public:
    bool isEnabled(EntryType) const override { return false; }
    void emit(EntryType, const std::string&, const std::string&, const std::string&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The connection logs every close; keep those lines off the terminal and out of the log files.
    static const bool quiet = [] {
        Log::setSystemSink(std::make_shared<SilentSink>());
        Log::bootstrap(std::make_shared<JsonLinesFileLogWriter>(
            std::filesystem::temp_directory_path() / "vt-fuzz-logs", "fuzz", AppLogLevel::critical,
            std::make_shared<SerialQueue>("vantorelle.logging.file-writer"),
            [] { return std::chrono::system_clock::now(); }));
        return true;
    }();
    (void)quiet;
    if (size == 0) return 0;
    const bool slides = data[0] & 1;
    const std::size_t chunk = 1 + ((data[0] >> 1) & 7);
    const Bytes stream(data + 1, data + size);
    const std::int64_t limit =
        slides ? SocketConnection::kSlideImagesInboundFrameSizeLimit : SocketConnection::kDataInboundFrameSizeLimit;

    asio::io_context io;
    auto recorder = std::make_shared<Recorder>();
    auto connection = std::make_shared<SocketConnection>(
        io.get_executor(), recorder, SocketConnection::makeConnectionId(),
        slides ? SocketConnectionCategory::slideImages : SocketConnectionCategory::data,
        std::make_shared<StreamConnection>(stream, chunk), limit, std::chrono::seconds(5));
    asio::co_spawn(io, connection->start(), asio::detached);
    io.run();

    if (recorder->closes != 1) std::abort();
    if (recorder->messages != referenceParse(stream, static_cast<std::uint64_t>(limit))) std::abort();
    return 0;
}
