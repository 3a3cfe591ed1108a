// The BlueZ backend under the Bluetooth transport, against a stand-in BlueZ on
// a private bus: D-Bus marshalling, deferred write replies, AcquireNotify
// sockets and their flow control are exercised for real.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "platform/linux/bluez_peripheral_manager.h"
#include "support/bluetooth_transport_harness.h"
#include "support/log_capture.h"
#include "support/private_dbus.h"
#include "support/standin_bluez.h"
#include "transport/bluetooth/bluetooth_identifiers.h"

namespace vt {
namespace {

namespace ids = bluetooth_ids;
using namespace std::chrono_literals;
using platform::BluezPlatform;
using test::BluetoothTransportHarness;
using test::RecordingBluetoothDelegate;
using test::StandInBluez;
using test::waitUntil;

const auto& channel() { return LogChannel::bluetooth(); }

// Counts up from 1, so pattern(3) is 1, 2, 3, and a lost, doubled or swapped byte shows in a
// comparison. The cast wraps: the 256th byte would be 0.
Bytes pattern(std::size_t size) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i + 1);
    return b;
}

// Reads whole byte strings (pieces up to "$EOM$") from a notify socket.
std::optional<Bytes> readWhole(int fd, std::vector<std::size_t>* pieceSizes = nullptr) {
    Bytes whole;
    // Ends without a result when no further packet comes; the pieces read so far are then dropped,
    // so a caller never takes a cut message for a whole one.
    while (auto piece = test::readNotifyPacket(fd)) {
        // The marker has to arrive as a packet of its own. It is left out of both the bytes and
        // the piece sizes.
        if (toString(*piece) == "$EOM$") return whole;
        if (pieceSizes) pieceSizes->push_back(piece->size());
        whole.insert(whole.end(), piece->begin(), piece->end());
    }
    return std::nullopt;
}

class BluezBackendTest : public ::testing::Test {
protected:
    void startWithStandIn(StandInBluez::Options options = {}, BluezPlatform::Options platformOptions = {}) {
        // The service is on the bus before the backend looks for it, so the first state reported
        // already reflects the options given.
        bluez.emplace(bus.address(), options);
        // Overwrites what the caller passed, which is why tests that set other platform options
        // can leave the address empty.
        platformOptions.busAddress = bus.address();
        harness.emplace(std::make_shared<BluezPlatform>(platformOptions));
        harness->start();
    }
    std::vector<TransportState> states() const { return harness->delegate->states(); }
    // Counts how often a state has been reported since the start and not what holds now. To see a
    // state come back after a break, ask for a count of 2; with 1 the old report would satisfy it
    // at once.
    bool waitForState(TransportState state, std::size_t count = 1) {
        return waitUntil([&] {
            // One copy is kept for the whole check, since begin() and end() of two separate calls
            // would belong to different vectors.
            const auto s = states();
            return std::count(s.begin(), s.end(), state) >= static_cast<std::ptrdiff_t>(count);
        });
    }
    // Derives the identifier with the backend's own functions from adapter and device address, so
    // a test can name the connection it expects.
    Uuid centralOf(int device) {
        return BluezPlatform::centralIdentifier(StandInBluez::kAdapterAddress,
                                                BluezPlatform::deviceAddressFromPath(StandInBluez::devicePath(device)));
    }
    // A device subscribed to the current indicate characteristic whose connect request was accepted.
    int acceptedDevice(int device) {
        // Subscribes before asking to connect, so the socket for messages is in place when the
        // phone is accepted. The descriptor goes to the caller, who either closes it or puts it in
        // `fds`.
        const int fd = bluez->acquireNotify(device, ids::notify());
        if (fd < 0) return fd;
        auto answer = bluez->writeValue(device, ids::write(), test::connectRequestBytes(Uuid::random(), "Phone"), true);
        // Waiting with a limit comes first because get() alone would block for good on a missing
        // reply. The result holds an error name, so a value means refusal and an empty one
        // success.
        if (answer.wait_for(test::kWaitTimeout) != std::future_status::ready || answer.get()) return -1;
        return fd;
    }

    test::LogCapture logs;
    test::PrivateDbus bus;
    // Optional, so that a test can end the service in mid-run with reset() and put a new one on
    // the same bus.
    std::optional<StandInBluez> bluez;
    std::optional<BluetoothTransportHarness> harness;
    std::vector<int> fds;  // closed at the end

    // Runs before the members are destroyed, so the sockets close while the backend is still
    // there. A descriptor a test closes itself must stay out of `fds`: its number may have been
    // reused, and a second close would hit something else.
    void TearDown() override {
        for (int fd : fds) close(fd);
    }
};

TEST_F(BluezBackendTest, MissingBusServiceOrAdapterIsNotSupportedAndNeverACrash) {
    const std::string unavailable = "BluezPeripheralManager: Bluetooth LE is unavailable; ";
    const std::string notSupported = "BluetoothTransport: Bluetooth is not supported on this device";
    {
        // Nothing listens at this path, so the failure comes at the connection to the bus itself,
        // one step before the missing service and two before the missing adapter.
        BluetoothTransportHarness noBus(
            std::make_shared<BluezPlatform>(BluezPlatform::Options{"unix:path=/nonexistent/vt-bus", {}}));
        noBus.start();
        ASSERT_TRUE(noBus.delegate->waitForStateCount(1));
        EXPECT_EQ(noBus.delegate->states()[0], TransportState::notSupported());
    }
    {
        // A bus with no Bluetooth service on it.
        BluetoothTransportHarness noService(std::make_shared<BluezPlatform>(BluezPlatform::Options{bus.address(), {}}));
        noService.start();
        ASSERT_TRUE(noService.delegate->waitForStateCount(1));
        EXPECT_EQ(noService.delegate->states()[0], TransportState::notSupported());
    }
    // The last of the three cases: the service answers but has no adapter to offer.
    startWithStandIn({.withAdapter = false, .powered = true, .advertisingError = std::nullopt});
    ASSERT_TRUE(waitForState(TransportState::notSupported()));
    // One warning for each of the three starts in this test.
    EXPECT_EQ(logs.countExact(AppLogLevel::warning, channel(), notSupported), 3u);
    // The cause is told once per process, whatever comes after.
    EXPECT_LE(logs.withPrefix(AppLogLevel::warning, channel(), unavailable).size(), 1u);
}

TEST_F(BluezBackendTest, PoweredAdapterGetsTheApplicationAndTheAdvertisement) {
    startWithStandIn();
    ASSERT_TRUE(waitForState(TransportState::available())) << logs.dump();
    ASSERT_TRUE(bluez->waitForApplication());
    ASSERT_TRUE(bluez->waitForAdvertisement());
    // The name depends on the machine that runs the test, so it is asked from the backend's own
    // lookup, with a fixed text where the host has none.
    EXPECT_EQ(bluez->advertisedLocalName(), BluezPlatform().hostLocalizedName().value_or("Vantorelle Desktop"));
    EXPECT_EQ(bluez->advertisedServiceUuids(), std::vector<std::string>{"00342ccd-8841-4c29-99d7-ba1b251cf08f"});

    const auto registered = bluez->characteristics();
    // Two groups of four with the same flags in the same order: read, indicate, write, write
    // without response.
    ASSERT_EQ(registered.size(), 8u);
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected{
        {"1dc55dd5-ccac-470a-afac-a8a32bea423b", {"read"}},
        {"f95bd6c1-f4b4-45e4-9414-3f400d49c290", {"indicate"}},
        {"1cdd4f9d-f1c4-4f7d-81d9-ae6acf9076fa", {"write"}},
        {"eb7b591f-a949-4ba0-9c32-3a66fb216e9c", {"write-without-response"}},
        {"0db664f3-f7eb-4605-b82d-f7acdbf35a74", {"read"}},
        {"026a0a20-2039-4602-9d86-83738bdf0302", {"indicate"}},
        {"b6096647-6951-4d90-8235-9224721b0d36", {"write"}},
        {"0858d7db-f502-4a6a-883a-efbec270888b", {"write-without-response"}},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(registered[i].uuid, expected[i].first);
        EXPECT_EQ(registered[i].flags, expected[i].second);
        // AcquireNotify must have been taken up for the two indicate characteristics and for none
        // of the others.
        EXPECT_EQ(registered[i].notifyAcquired, expected[i].second == std::vector<std::string>{"indicate"});
    }
    // Values are answered by the backend alone.
    EXPECT_EQ(bluez->readValue(ids::marker()).get(), std::make_pair(StandInBluez::CallResult{}, Bytes{0x00}));
    EXPECT_EQ(bluez->readValue(ids::version()).get(),
              std::make_pair(StandInBluez::CallResult{}, toBytes("dt_1.7.3_macos")));
    // The write characteristic carries no read flag, so a read ends in an error and not in an
    // empty value.
    EXPECT_EQ(bluez->readValue(ids::write()).get().first, StandInBluez::CallResult("org.bluez.Error.NotPermitted"));
}

TEST_F(BluezBackendTest, WritesAreAnsweredThroughDeferredRepliesAndMessagesArriveAsIndications) {
    startWithStandIn();
    ASSERT_TRUE(waitForState(TransportState::available()));
    ASSERT_TRUE(bluez->waitForApplication());
    const int fd = acceptedDevice(1);
    ASSERT_GE(fd, 0) << logs.dump();
    fds.push_back(fd);
    // The connect request counts as the first message received, so the commands that follow stand
    // at index 1 and 2.
    ASSERT_TRUE(harness->delegate->waitForReceivedCount(1));
    const auto connect = harness->delegate->received()[0];
    EXPECT_EQ(connect.source, ConnectionId::bluetooth(centralOf(1)));
    EXPECT_TRUE(
        logs.hasExact(AppLogLevel::information, channel(),
                      "BluetoothTransport: Notify subscription started; central=" + centralOf(1).uuidString() +
                          "; characteristic=F95BD6C1-F4B4-45E4-9414-3F400D49C290; legacy=false; maxUpdateLength=182"));

    // A command with response, one without, and a short write.
    EXPECT_EQ(bluez->writeValue(1, ids::write(), Bytes{0, 1, 10}, true).get(), std::nullopt);
    EXPECT_EQ(bluez->writeValue(1, ids::writeWithoutResponse(), Bytes{0, 2, 9}, false).get(), std::nullopt);
    // Two bytes end before the type, so the write is answered with an error and no message comes
    // of it.
    EXPECT_EQ(bluez->writeValue(1, ids::write(), Bytes{0, 3}, true).get(), "org.bluez.Error.NotSupported");
    // Three is the connect request plus the two good commands; the short write adds nothing.
    ASSERT_TRUE(harness->delegate->waitForReceivedCount(3));
    EXPECT_EQ(harness->delegate->received()[1].message, (Message{1, MessageType::nextSlide, std::nullopt}));
    EXPECT_EQ(harness->delegate->received()[2].message, (Message{2, MessageType::previousSlide, std::nullopt}));

    // A refused phone hears write-not-permitted.
    harness->delegate->setConnectPolicy(RecordingBluetoothDelegate::ConnectPolicy::refuse);
    // Sent by another device and to the legacy characteristic, so the refusal is seen to travel
    // back there as well, as the error of the write that carried the request.
    EXPECT_EQ(bluez->writeValue(2, ids::legacyWrite(), toBytes("cr_1_Other"), true).get(),
              "org.bluez.Error.NotPermitted");

    const Message message{7, MessageType::presentationNameChanged, pattern(42)};
    harness->send(message);
    std::vector<std::size_t> sizes;
    EXPECT_EQ(readWhole(fd, &sizes), message.encode());
    // The 42 bytes of content are encoded to 45, which go out as 20, 20 and 5, followed by the end
    // marker.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{20, 20, 5}));
}

// Checks that a full socket costs no data: what does not fit waits in the transport and goes out,
// whole and in order, as the phone reads.
TEST_F(BluezBackendTest, AFullNotifySocketHoldsTheStreamUntilItDrains) {
    // The smallest send buffer the kernel allows: a central that does not read fills it at once.
    startWithStandIn({}, {.busAddress = std::nullopt, .adapterPath = std::nullopt, .notifySocketSendBuffer = 1});
    ASSERT_TRUE(waitForState(TransportState::available()));
    ASSERT_TRUE(bluez->waitForApplication());
    const int fd = acceptedDevice(1);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
    ASSERT_TRUE(harness->delegate->waitForReceivedCount(1));

    constexpr int kFrames = 200;
    std::vector<Bytes> sent;
    for (int i = 0; i < kFrames; ++i) {
        // Contents run from 40 to 46 bytes, so neighbouring frames differ in number and length,
        // and a piece that strays into the next frame is noticed. Encoded they take 43 to 49
        // bytes: three pieces and a marker each.
        Message m{static_cast<std::uint16_t>(i), MessageType::presentationNameChanged, pattern(40 + i % 7)};
        // Encoded before the move on the next line, which may leave `m` without its content.
        sent.push_back(m.encode());
        harness->send(std::move(m));
    }
    // Nothing has been read: most frames wait in the transport's queue.
    EXPECT_GT(harness->run(harness->transport->sendQueueCount()), 0u);
    // Each read makes room in the socket, and the waiting frames follow. A frame that fails to
    // come stops the test here and names its number.
    for (int i = 0; i < kFrames; ++i) {
        const auto whole = readWhole(fd);
        ASSERT_TRUE(whole) << "frame " << i;
        EXPECT_EQ(*whole, sent[static_cast<std::size_t>(i)]) << "frame " << i;
    }
    EXPECT_EQ(harness->run(harness->transport->sendQueueCount()), 0u);
}

TEST_F(BluezBackendTest, APhoneThatLeavesWhileItsSocketIsFullDoesNotHoldTheOthers) {
    startWithStandIn({}, {.busAddress = std::nullopt, .adapterPath = std::nullopt, .notifySocketSendBuffer = 1});
    ASSERT_TRUE(waitForState(TransportState::available()));
    ASSERT_TRUE(bluez->waitForApplication());
    const int slow = acceptedDevice(1);
    const int reader = acceptedDevice(2);
    ASSERT_GE(slow, 0);
    ASSERT_GE(reader, 0);
    // `slow` is not added to the list because the test closes it itself further down.
    fds.push_back(reader);
    constexpr int kFrames = 50;
    // One phone reads all the time; the other never does, so only its socket fills.
    std::vector<Bytes> got;
    // `got` is shared without a lock. That holds because the main thread does not look at it until
    // after the join.
    std::thread readerThread([&] {
        for (int i = 0; i < kFrames; ++i) {
            auto whole = readWhole(reader);
            // Gives up when a message fails to arrive, so the join below cannot wait for ever; the
            // shorter list then fails the comparison.
            if (!whole) return;
            got.push_back(std::move(*whole));
        }
    });
    std::vector<Bytes> sent;
    for (int i = 0; i < kFrames; ++i) {
        Message m{static_cast<std::uint16_t>(i), MessageType::presentationNameChanged, pattern(45)};
        sent.push_back(m.encode());
        harness->send(std::move(m));
    }
    // Frames wait although one phone reads eagerly, because the other's full socket holds the
    // stream for both. This must be an EXPECT: an ASSERT would return here and destroy a thread
    // not yet joined, which ends the whole process.
    EXPECT_GT(harness->run(harness->transport->sendQueueCount()), 0u);
    // Closing the unread socket ends that subscription, and the stream goes on for the phone that
    // is left.
    close(slow);
    readerThread.join();
    // The reader has missed nothing, neither what was sent during the hold nor what came after it.
    EXPECT_EQ(got, sent);
}

TEST_F(BluezBackendTest, ClosedNotifySocketEndsTheSubscription) {
    startWithStandIn();
    ASSERT_TRUE(waitForState(TransportState::available()));
    ASSERT_TRUE(bluez->waitForApplication());
    const int fd = acceptedDevice(3);
    ASSERT_GE(fd, 0);
    // Closing the phone's end is the whole signal: no D-Bus call tells the backend that the
    // subscription is over.
    close(fd);
    ASSERT_TRUE(harness->delegate->waitForDisconnectCount(1));
    EXPECT_EQ(harness->delegate->disconnects()[0], ConnectionId::bluetooth(centralOf(3)));
    // Polled, since the transport's own list may be cleared a moment after the delegate has been
    // told.
    EXPECT_TRUE(waitUntil([&] { return harness->run(harness->transport->acceptedCentralIds()).empty(); }));
}

TEST_F(BluezBackendTest, PowerFollowsTheAdapter) {
    startWithStandIn({.withAdapter = true, .powered = false, .advertisingError = std::nullopt});
    ASSERT_TRUE(waitForState(TransportState::poweredOff()));
    bluez->setPowered(true);
    ASSERT_TRUE(waitForState(TransportState::available()));
    ASSERT_TRUE(bluez->waitForApplication());
    bluez->setPowered(false);
    // The adapter began powered off, so this is the second such report, and the return to
    // available below is counted in the same way.
    ASSERT_TRUE(waitForState(TransportState::poweredOff(), 2));
    bluez->setPowered(true);
    ASSERT_TRUE(waitForState(TransportState::available(), 2));
    // After the power returns the application has to be registered a second time; the registration
    // from before the break is not enough.
    EXPECT_TRUE(bluez->waitForApplication(2));
}

// A powered adapter that refuses the advertisement must not end up as available: the first state
// reported is already the error.
TEST_F(BluezBackendTest, RefusedAdvertisementIsReportedWithBlueZsError) {
    startWithStandIn({.withAdapter = true, .powered = true, .advertisingError = "org.bluez.Error.NotPermitted"});
    ASSERT_TRUE(harness->delegate->waitForStateCount(1));
    EXPECT_EQ(states()[0].kind, TransportState::Kind::other);
    // The text passed on is the readable message, not the D-Bus error name scripted above.
    EXPECT_EQ(states()[0].errorText, "Advertising refused");
    EXPECT_TRUE(logs.hasExact(AppLogLevel::error, channel(),
                              "BluetoothTransport: Failed to start advertising: Advertising refused"));
}

TEST_F(BluezBackendTest, BluetoothServiceThatGoesAndComesBackIsFollowed) {
    startWithStandIn();
    ASSERT_TRUE(waitForState(TransportState::available()));
    ASSERT_TRUE(bluez->waitForApplication());
    const int fd = acceptedDevice(1);
    ASSERT_GE(fd, 0);
    // This end of the socket belongs to the test and outlives the service, so it still has to be
    // closed at the end.
    fds.push_back(fd);

    bluez.reset();  // bluetoothd ends
    ASSERT_TRUE(waitForState(TransportState::notSupported())) << logs.dump();
    EXPECT_TRUE(logs.hasExact(AppLogLevel::warning, channel(), "BluezPeripheralManager: Bluetooth service went away"));
    // Its phones went with it.
    ASSERT_TRUE(harness->delegate->waitForDisconnectCount(1));
    EXPECT_EQ(harness->delegate->disconnects()[0], ConnectionId::bluetooth(centralOf(1)));
    EXPECT_TRUE(waitUntil([&] { return harness->run(harness->transport->acceptedCentralIds()).empty(); }));

    // The same bus and the same harness go on; only the service is new, so what follows shows the
    // backend finding it by itself.
    bluez.emplace(bus.address(), StandInBluez::Options{});  // and starts again
    ASSERT_TRUE(waitForState(TransportState::available(), 2)) << logs.dump();
    EXPECT_TRUE(bluez->waitForApplication());
    EXPECT_TRUE(bluez->waitForAdvertisement());
    // The same device can subscribe and be accepted again, so nothing left from its first
    // connection stands in the way.
    EXPECT_GE(acceptedDevice(1), 0);
}

TEST_F(BluezBackendTest, AdapterAddedAfterTheStartIsTakenUp) {
    startWithStandIn({.withAdapter = false, .powered = true, .advertisingError = std::nullopt});
    ASSERT_TRUE(waitForState(TransportState::notSupported()));
    // Nothing is restarted: the backend has to notice the new adapter on a service it had already
    // found without one.
    bluez->addAdapter();
    ASSERT_TRUE(waitForState(TransportState::available())) << logs.dump();
    EXPECT_TRUE(bluez->waitForApplication());
    EXPECT_TRUE(bluez->waitForAdvertisement());
}

TEST_F(BluezBackendTest, WritesThatCannotBeTakenAreRefusedWithTheirOwnErrors) {
    startWithStandIn();
    ASSERT_TRUE(waitForState(TransportState::available()));
    ASSERT_TRUE(bluez->waitForApplication());
    const int fd = acceptedDevice(1);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
    // Characteristics that take no writes.
    EXPECT_EQ(bluez->writeValue(1, ids::marker(), Bytes{1}, true).get(), "org.bluez.Error.NotPermitted");
    // The bytes form a valid command, so the refusal is due to the characteristic and not to the
    // content.
    EXPECT_EQ(bluez->writeValue(1, ids::notify(), Bytes{0, 1, 10}, true).get(), "org.bluez.Error.NotPermitted");
    // A part of a long write is not a message.
    EXPECT_EQ(bluez->writeValue(1, ids::write(), Bytes{0, 1, 10}, true, 3).get(), "org.bluez.Error.InvalidOffset");
    // A write without response reports no error to the phone, so the empty result says nothing
    // about its fate; the count of received messages below does.
    EXPECT_EQ(bluez->writeValue(1, ids::writeWithoutResponse(), Bytes{0, 1, 10}, false, 3).get(), std::nullopt);
    // None of them reached the transport: the next message is the second one.
    EXPECT_EQ(bluez->writeValue(1, ids::write(), Bytes{0, 2, 9}, true).get(), std::nullopt);
    ASSERT_TRUE(harness->delegate->waitForReceivedCount(2));
    // The wait above is met by two or more, so the exact size is checked as well: the connect
    // request and this one command.
    EXPECT_EQ(harness->delegate->received().size(), 2u);
    EXPECT_EQ(harness->delegate->received()[1].message, (Message{2, MessageType::previousSlide, std::nullopt}));
}

// The parameter chooses between a socket for each device and one socket shared by all of them.
class BluezNotifySocketTest : public BluezBackendTest, public ::testing::WithParamInterface<bool> {};

TEST_P(BluezNotifySocketTest, IndicationsNeverReachACentralThatIsNotAccepted) {
    const bool shared = GetParam();
    startWithStandIn(
        {.withAdapter = true, .powered = true, .advertisingError = std::nullopt, .sharedNotifySockets = shared});
    ASSERT_TRUE(waitForState(TransportState::available()));
    ASSERT_TRUE(bluez->waitForApplication());
    // Both devices are connected before either subscribes, which starts a deadline for each of
    // them.
    bluez->connectDevice(2);
    bluez->connectDevice(1);
    // The stranger subscribes first (with one socket for all, the socket is handed over for it) and never asks.
    const int stranger = bluez->acquireNotify(2, ids::notify());
    ASSERT_GE(stranger, 0);
    fds.push_back(stranger);
    const int phone = acceptedDevice(1);
    ASSERT_GE(phone, 0);
    fds.push_back(phone);

    const Message message{7, MessageType::connectionData, pattern(42)};
    harness->send(message);
    // Two deadlines at the connects, two at the phone's request; the stranger's time runs out.
    ASSERT_TRUE(waitUntil([&] { return harness->clock->sleepCount() >= 4; }));
    harness->clock->elapse(15s);
    ASSERT_TRUE(waitUntil([&] { return !bluez->disconnectRequests().empty(); }));
    // The accepted phone is not asked to leave, although a deadline was started for it too.
    EXPECT_EQ(bluez->disconnectRequests(), std::vector<int>{2});
    // The accepted phone gets the message whole (with one socket for all, once the stranger has gone); the stranger
    // nothing.
    EXPECT_EQ(readWhole(phone), message.encode());
    Bytes buffer(64);
    // Does not block: -1 means nothing was waiting and 0 that the other end is closed. A positive
    // count would be bytes that leaked to the stranger.
    EXPECT_LE(recv(stranger, buffer.data(), buffer.size(), MSG_DONTWAIT), 0);
}

TEST_F(BluezBackendTest, PhoneAcceptedWhileIndicationsWaitForItLetsThemGo) {
    // The shared socket is what makes this case: a message for the first phone would be heard by
    // the second too.
    startWithStandIn(
        {.withAdapter = true, .powered = true, .advertisingError = std::nullopt, .sharedNotifySockets = true});
    ASSERT_TRUE(waitForState(TransportState::available()));
    ASSERT_TRUE(bluez->waitForApplication());
    bluez->connectDevice(1);
    const int first = acceptedDevice(1);
    ASSERT_GE(first, 0);
    fds.push_back(first);
    bluez->connectDevice(2);
    const int second = bluez->acquireNotify(2, ids::notify());
    ASSERT_GE(second, 0);
    fds.push_back(second);
    // Held: the second phone hears whatever goes on the socket and is not accepted yet.
    const Message message{3, MessageType::presentationNameChanged, pattern(30)};
    harness->send(message);
    auto answer = bluez->writeValue(2, ids::write(), test::connectRequestBytes(Uuid::random(), "Second"), true);
    // Acceptance is what releases the message. The clock is not moved in this test, so no deadline
    // can have done it.
    ASSERT_EQ(answer.get(), std::nullopt);
    EXPECT_EQ(readWhole(first), message.encode());
}

// The function turns the parameter into the end of the test name: false gives perDevice, true
// sharedByAll.
INSTANTIATE_TEST_SUITE_P(Sockets, BluezNotifySocketTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "sharedByAll" : "perDevice"); });

TEST(BluezPlatformTest, CentralIdentifierIsANameBasedUuidOfBothAddresses) {
    const auto a = BluezPlatform::centralIdentifier("00:11:22:33:44:55", "AA:BB:CC:DD:EE:01");
    // The same pair of addresses gives the same identifier again, so a phone is recognised after a
    // reconnect; a change in either address gives another.
    EXPECT_EQ(a, BluezPlatform::centralIdentifier("00:11:22:33:44:55", "AA:BB:CC:DD:EE:01"));
    EXPECT_NE(a, BluezPlatform::centralIdentifier("00:11:22:33:44:66", "AA:BB:CC:DD:EE:01"));
    EXPECT_NE(a, BluezPlatform::centralIdentifier("00:11:22:33:44:55", "AA:BB:CC:DD:EE:02"));
    // The version is the upper half of byte 6, so 0x5A gives 5. The variant is the top two bits of
    // byte 8, which must be 10: values from 0x80 to 0xBF pass.
    EXPECT_EQ(a.bytes()[6] >> 4, 5);       // version 5
    EXPECT_EQ(a.bytes()[8] & 0xC0, 0x80);  // RFC 4122 variant
    // The address is the part after dev_, with the underscores turned into colons.
    EXPECT_EQ(BluezPlatform::deviceAddressFromPath("/org/bluez/hci0/dev_AA_BB_CC_DD_EE_01"), "AA:BB:CC:DD:EE:01");
}

TEST(BluezPlatformTest, PrettyHostnameIsReadFromMachineInfo) {
    // Other keys are skipped and the quotes around the value removed; a value without quotes is
    // taken as it stands.
    EXPECT_EQ(BluezPlatform::prettyHostnameFromMachineInfo("CHASSIS=laptop\nPRETTY_HOSTNAME=\"Ada's Laptop\"\n"),
              "Ada's Laptop");
    EXPECT_EQ(BluezPlatform::prettyHostnameFromMachineInfo("PRETTY_HOSTNAME=Desk\n"), "Desk");
    // An empty value counts as no name, the same as a missing key, so a caller can go on to its
    // fallback in both cases.
    EXPECT_EQ(BluezPlatform::prettyHostnameFromMachineInfo("PRETTY_HOSTNAME=\n"), std::nullopt);
    EXPECT_EQ(BluezPlatform::prettyHostnameFromMachineInfo("CHASSIS=desktop\n"), std::nullopt);
}

}  // namespace
}  // namespace vt
