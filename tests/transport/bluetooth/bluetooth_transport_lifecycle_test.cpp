// The Bluetooth transport's start and stop, power states, service, advertising
// and subscriptions, against the simulated peripheral.
#include <gtest/gtest.h>

#include <ostream>

#include "support/bluetooth_transport_harness.h"
#include "support/log_capture.h"
#include "transport/bluetooth/bluetooth_identifiers.h"

namespace vt {
namespace {

namespace ids = bluetooth_ids;
using test::BluetoothTransportHarness;
using test::waitUntil;
using P = PeripheralManagerState;

const auto& channel() { return LogChannel::bluetooth(); }

// The fixture builds the harness but does not start it, so each test chooses its own
// authorization, host name or advertising error before the first start.
class BluetoothLifecycleTest : public ::testing::Test {
protected:
    // Declared before the harness, so it is constructed first and destroyed last, and the capture
    // is in place for the harness's whole life.
    test::LogCapture logs;
    BluetoothTransportHarness h;
};

// Three starts run against one peripheral: the first is refused for lack of permission, the second
// creates the manager, and the third finds it already there.
TEST_F(BluetoothLifecycleTest, StartWithoutPermissionReportsItAndLaterStartsMakeExactlyOneManager) {
    h.peripheral->setAuthorization(ManagerAuthorization::denied);
    h.start();
    EXPECT_EQ(h.peripheral->managersCreated(), 0u);
    ASSERT_EQ(h.delegate->states().size(), 1u);
    EXPECT_EQ(h.delegate->states()[0], TransportState::permissionMissing());
    EXPECT_TRUE(logs.hasExact(AppLogLevel::error, channel(),
                              "BluetoothTransport: Failed to start bluetooth service: Bluetooth permission missing"));

    h.peripheral->setAuthorization(ManagerAuthorization::allowedAlways);
    h.start();
    // A start on a running transport must leave the existing manager alone. A second manager here
    // would make the count below 2.
    h.start();
    EXPECT_EQ(h.peripheral->managersCreated(), 1u);
    // Every start logs this line before its outcome is known, so the refused one counts too: 1
    // refused + 2 allowed = 3.
    EXPECT_EQ(logs.countExact(AppLogLevel::information, channel(), "BluetoothTransport: Starting bluetooth service"),
              3u);
    // Nothing more is reported until the radio tells its state.
    EXPECT_EQ(h.delegate->states().size(), 1u);

    // A stop drops the manager; the next start makes a fresh one.
    h.stop();
    EXPECT_FALSE(h.peripheral->hasLiveManager());
    h.start();
    // The counter runs over the whole life of the peripheral and is not reset by a stop: 1 from
    // before plus 1 fresh manager gives 2.
    EXPECT_EQ(h.peripheral->managersCreated(), 2u);
}

TEST_F(BluetoothLifecycleTest, PowerOnPublishesTheServiceAndAdvertisesTheHostName) {
    h.peripheral->setHostName("Desk of Ada");
    h.startAndPowerOn();
    EXPECT_EQ(h.delegate->states().back(), TransportState::available());
    // The whole call list is compared, so order matters as well as presence: old services are
    // cleared first, the new one is added, and only then does advertising begin.
    EXPECT_EQ(h.peripheral->calls(), (std::vector<std::string>{"removeAllServices", "addService", "startAdvertising"}));
    EXPECT_EQ(h.peripheral->advertisedName(), "Desk of Ada");
    EXPECT_EQ(h.peripheral->advertisedServiceUuids(), std::vector<Uuid>{ids::service()});
    for (const auto* text :
         {"BluetoothTransport: Bluetooth is turned on; starting advertising",
          "BluetoothTransport: Starting advertising", "BluetoothTransport: Advertising with name=Desk of Ada",
          "BluetoothTransport: Advertising started"})
        EXPECT_TRUE(logs.hasExact(AppLogLevel::information, channel(), text)) << text << "\n" << logs.dump();

    const auto service = h.peripheral->service();
    // The checks below dereference the service, so a missing one has to end the test here.
    ASSERT_TRUE(service);
    EXPECT_EQ(service->uuid.uuidString(), "00342CCD-8841-4C29-99D7-BA1B251CF08F");
    EXPECT_TRUE(service->isPrimary);
    // One expected characteristic. An empty value means that the characteristic must hold no value
    // at all, which is different from holding a single zero byte as the first row does.
    struct Row {
        const char* uuid;
        std::uint8_t properties;
        std::uint8_t permissions;
        std::optional<Bytes> value;
    };
    // Rows are matched to the service by position, so reordering the characteristics fails the
    // test even if their contents stay the same. The UUIDs are spelled out instead of taken from
    // the identifiers header, so a changed constant shows up here and does not shift both sides of
    // the comparison.
    const std::vector<Row> table{
        {"1DC55DD5-CCAC-470A-AFAC-A8A32BEA423B", 0x02, 0x01, Bytes{0x00}},
        {"F95BD6C1-F4B4-45E4-9414-3F400D49C290", 0x20, 0x01, std::nullopt},
        {"1CDD4F9D-F1C4-4F7D-81D9-AE6ACF9076FA", 0x08, 0x02, std::nullopt},
        {"EB7B591F-A949-4BA0-9C32-3A66FB216E9C", 0x04, 0x02, std::nullopt},
        {"0DB664F3-F7EB-4605-B82D-F7ACDBF35A74", 0x02, 0x01, toBytes("dt_1.7.3_macos")},
        {"026A0A20-2039-4602-9D86-83738BDF0302", 0x20, 0x01, std::nullopt},
        {"B6096647-6951-4D90-8235-9224721B0D36", 0x08, 0x02, std::nullopt},
        {"0858D7DB-F502-4A6A-883A-EFBEC270888B", 0x04, 0x02, std::nullopt},
    };
    // Equal sizes are a precondition of the loop, which indexes the service's characteristics with
    // the table's index.
    ASSERT_EQ(service->characteristics.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& c = *service->characteristics[i];
        // Failure messages count from 1, so the row at index 0 is reported as "characteristic 1".
        SCOPED_TRACE("characteristic " + std::to_string(i + 1));
        EXPECT_EQ(c.uuid.uuidString(), table[i].uuid);
        EXPECT_EQ(c.properties, table[i].properties);
        EXPECT_EQ(c.permissions, table[i].permissions);
        EXPECT_EQ(c.value, table[i].value);
    }
}

// With no host name to advertise, the transport falls back to a fixed name and still advertises.
TEST_F(BluetoothLifecycleTest, HostWithoutANameAdvertisesTheProductName) {
    h.peripheral->setHostName(std::nullopt);
    h.startAndPowerOn();
    EXPECT_EQ(h.peripheral->advertisedName(), "Vantorelle Desktop");
}

// A second power-on without a power-off in between must not stack a second service on the first.
// The transport stops advertising and then repeats the full sequence: 3 calls from the first
// power-on and 4 from the second, 7 in total.
TEST_F(BluetoothLifecycleTest, PowerOnWhileAdvertisingRebuildsTheServiceAndAdvertisesAgain) {
    h.startAndPowerOn();
    const auto firstNotify = h.peripheral->characteristic(ids::notify());
    const auto firstLegacy = h.peripheral->characteristic(ids::legacyNotify());
    h.peripheral->setState(P::poweredOn);
    // The first power-on has already produced one report. Waiting for the second ensures that the
    // rebuild has run before the call list is read.
    ASSERT_TRUE(h.delegate->waitForStateCount(2));
    EXPECT_EQ(h.peripheral->calls(),
              (std::vector<std::string>{"removeAllServices", "addService", "startAdvertising", "stopAdvertising",
                                        "removeAllServices", "addService", "startAdvertising"}));
    // Lookups by the same identifiers must now give different characteristics from those kept
    // above, which shows that the rebuild makes new ones and does not add the old ones again.
    EXPECT_NE(h.peripheral->characteristic(ids::notify()), firstNotify);
    EXPECT_NE(h.peripheral->characteristic(ids::legacyNotify()), firstLegacy);
}

// The error is set before power-on because advertising is attempted as soon as the radio is on.
// The peripheral's text must reach both the delegate and the log unchanged.
TEST_F(BluetoothLifecycleTest, AdvertisingErrorIsReportedAsOther) {
    h.peripheral->setAdvertisingError("Advertising is not allowed");
    h.start();
    h.peripheral->setState(P::poweredOn);
    ASSERT_TRUE(h.delegate->waitForStateCount(1));
    EXPECT_EQ(h.delegate->states()[0].kind, TransportState::Kind::other);
    EXPECT_EQ(h.delegate->states()[0].errorText, "Advertising is not allowed");
    EXPECT_TRUE(logs.hasExact(AppLogLevel::error, channel(),
                              "BluetoothTransport: Failed to start advertising: Advertising is not allowed"));
}

// One radio state with the log line it must cause. An empty report means that the state is logged
// but the delegate must hear nothing.
struct StateCase {
    const char* name;
    PeripheralManagerState state;
    AppLogLevel level;
    const char* text;
    std::optional<TransportState> report;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StateCase. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class BluetoothStateTest : public BluetoothLifecycleTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(BluetoothStateTest, StateIsLoggedAndReported) {
    const auto& c = GetParam();
    h.start();
    h.peripheral->setState(c.state);
    if (c.report) {
        ASSERT_TRUE(h.delegate->waitForStateCount(1));
        EXPECT_EQ(h.delegate->states(), std::vector<TransportState>{*c.report});
    }
    // The log line is the one sign that every case gives, so it also serves as the wait for cases
    // that report nothing.
    ASSERT_TRUE(waitUntil([&] { return logs.hasExact(c.level, channel(), c.text); })) << logs.dump();
    // An absent report cannot be waited for. Settling gives a wrong one time to arrive before the
    // check for emptiness.
    h.settle();
    if (!c.report) {
        EXPECT_TRUE(h.delegate->states().empty());
    }
    // Power off, missing authorisation and missing hardware keep the manager for a later power-on.
    EXPECT_TRUE(h.peripheral->hasLiveManager());
    EXPECT_FALSE(h.peripheral->isAdvertising());
}

// Each name becomes part of a test name, so it must be unique and made of characters GoogleTest
// accepts. The unauthorized row reports missing permission although its log line says permission
// is granted: the report follows the radio state, not the authorization. The last row casts a
// number to the enum to show that an unlisted state is logged by its number and otherwise ignored.
INSTANTIATE_TEST_SUITE_P(
    States, BluetoothStateTest,
    ::testing::Values(StateCase{"poweredOff", P::poweredOff, AppLogLevel::warning,
                                "BluetoothTransport: Bluetooth is turned off", TransportState::poweredOff()},
                      StateCase{"unauthorized", P::unauthorized, AppLogLevel::warning,
                                "BluetoothTransport: Bluetooth is unauthorized; permission granted=true",
                                TransportState::permissionMissing()},
                      StateCase{"unsupported", P::unsupported, AppLogLevel::warning,
                                "BluetoothTransport: Bluetooth is not supported on this device",
                                TransportState::notSupported()},
                      StateCase{"resetting", P::resetting, AppLogLevel::warning,
                                "BluetoothTransport: Resetting bluetooth state; waiting for it to come back up",
                                std::nullopt},
                      StateCase{"unknown", P::unknown, AppLogLevel::warning,
                                "BluetoothTransport: State changed to unknown: 0", std::nullopt},
                      StateCase{"outsideTheTable", static_cast<PeripheralManagerState>(9), AppLogLevel::warning,
                                "BluetoothTransport: State changed to unknown: 9", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// An accepted central is subscribed to both the current and the legacy characteristic, so leaving
// both yields two disconnects for one phone, told apart only by the legacy flag.
TEST_F(BluetoothLifecycleTest, UnsubscribeReportsADisconnectPerCharacteristicWithItsLegacyFlag) {
    h.startAndPowerOn();
    auto central = h.acceptedCentral();
    const auto id = central->identifier.uuidString();
    EXPECT_TRUE(
        logs.hasExact(AppLogLevel::information, channel(),
                      "BluetoothTransport: Notify subscription started; central=" + id +
                          "; characteristic=F95BD6C1-F4B4-45E4-9414-3F400D49C290; legacy=false; maxUpdateLength=182"));
    EXPECT_TRUE(
        logs.hasExact(AppLogLevel::information, channel(),
                      "BluetoothTransport: Notify subscription started; central=" + id +
                          "; characteristic=026A0A20-2039-4602-9D86-83738BDF0302; legacy=true; maxUpdateLength=182"));

    h.peripheral->unsubscribe(central, ids::legacyNotify());
    h.peripheral->unsubscribe(central, ids::notify());
    ASSERT_TRUE(h.delegate->waitForDisconnectCount(2));
    const auto disconnects = h.delegate->disconnects();
    // Each unsubscribe is its own task; they may reach the transport in either order.
    std::vector<bool> legacyFlags;
    // Both disconnects equal the same plain connection id although their legacy flags differ, so
    // equality does not take the flag into account. There is no request to carry, since no write
    // caused them.
    for (const auto& d : disconnects) {
        EXPECT_EQ(d, ConnectionId::bluetooth(central->identifier));
        EXPECT_EQ(d.request(), nullptr);
        legacyFlags.push_back(d.isLegacy());
    }
    // Sorting puts false before true, which makes the comparison independent of arrival order.
    std::sort(legacyFlags.begin(), legacyFlags.end());
    EXPECT_EQ(legacyFlags, (std::vector<bool>{false, true}));
    EXPECT_TRUE(logs.hasExact(AppLogLevel::information, channel(),
                              "BluetoothTransport: Notify subscription ended; central=" + id +
                                  "; characteristic=026A0A20-2039-4602-9D86-83738BDF0302; legacy=true; managerState=5; "
                                  "cause=notProvidedByCoreBluetooth"));
    // It no longer receives anything.
    EXPECT_TRUE(h.run(h.transport->acceptedCentralIds()).empty());
}

// With no room to transmit, the first message is taken from the queue and stays stuck in sending,
// while the second remains queued. That is why two sends give a count of 1.
TEST_F(BluetoothLifecycleTest, StopReportsNothingAndForgetsAcceptedCentralsAndQueuedData) {
    h.startAndPowerOn();
    auto central = h.acceptedCentral();
    h.peripheral->setTransmitCapacity(0);
    h.send(Message{1, MessageType::presentationNameChanged, toBytes("Deck")});
    h.send(Message{2, MessageType::presentationNameChanged, toBytes("Deck")});
    EXPECT_EQ(h.run(h.transport->sendQueueCount()), 1u);
    // Taken before the stop, so the last check shows that stopping adds no state report.
    const auto states = h.delegate->states().size();

    h.stop();
    EXPECT_TRUE(logs.hasExact(AppLogLevel::information, channel(), "BluetoothTransport: Stopping bluetooth service"));
    EXPECT_FALSE(h.peripheral->isAdvertising());
    EXPECT_FALSE(h.peripheral->hasLiveManager());
    EXPECT_EQ(h.run(h.transport->sendQueueCount()), 0u);
    EXPECT_TRUE(h.run(h.transport->acceptedCentralIds()).empty());
    // The central was still subscribed when the transport stopped, yet its loss is not reported as
    // a disconnect.
    EXPECT_TRUE(h.delegate->disconnects().empty());
    EXPECT_EQ(h.delegate->states().size(), states);
}

TEST_F(BluetoothLifecycleTest, ResettingForgetsAcceptedCentralsAndQueuedData) {
    h.startAndPowerOn();
    h.acceptedCentral();
    h.peripheral->setTransmitCapacity(0);
    h.send(Message{1, MessageType::presentationNameChanged, toBytes("Deck")});
    h.send(Message{2, MessageType::presentationNameChanged, toBytes("Deck")});
    h.peripheral->setState(P::resetting);
    // The state change is handled asynchronously, so the test polls until the accepted list is
    // empty before it looks at the queue.
    ASSERT_TRUE(waitUntil([&] { return h.run(h.transport->acceptedCentralIds()).empty(); }));
    EXPECT_EQ(h.run(h.transport->sendQueueCount()), 0u);
    // Nothing is left to resume once the queue frees.
    const auto offered = h.peripheral->refusals();
    // Room alone is not enough: the ready signal that follows is what makes the transport resume.
    // A leftover piece would then show up either as an update or as one more refusal, and both are
    // checked.
    h.peripheral->setTransmitCapacity(SIZE_MAX);
    h.peripheral->freeSpace();
    h.settle();
    EXPECT_TRUE(h.peripheral->updates().empty());
    EXPECT_EQ(h.peripheral->refusals(), offered);
}

}  // namespace
}  // namespace vt
