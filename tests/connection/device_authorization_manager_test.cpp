#include <gtest/gtest.h>

#include "connection/device_authorization_fixture.h"
#include "connection/sqlite_paired_devices.h"

namespace vt {
namespace {

using test::DeviceAuthorizationFixture;
using Reply = test::ScriptedConnectDialog::Reply;
using namespace std::chrono_literals;

const LogChannel& general() { return LogChannel::general(); }

const Uuid kPhone = *Uuid::parse("11111111-2222-4333-8444-555555555555");
const Uuid kOtherPhone = *Uuid::parse("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
const Uuid kCentral = *Uuid::parse("0000FEED-0000-4000-8000-000000000001");

class DeviceAuthorizationTest : public DeviceAuthorizationFixture, public testing::Test {};

// ---- the decision ----

struct DecisionCase {
    const char* label;
    bool paired;
    bool connectedOverWifi;  // registered on another connection before the request
    bool allowRequests;
    std::optional<Reply> reply;  // none: no dialog expected
    bool expected;
    bool expectStored;
};

void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.label; }

class DecisionTableTest : public DeviceAuthorizationTest, public testing::WithParamInterface<DecisionCase> {};

TEST_P(DecisionTableTest, DecidesAndRegistersAsTheTableSays) {
    const auto& c = GetParam();
    if (c.paired) store->replaceRecords({{kPhone, "Stored"}});
    makeAuthorization();
    if (c.connectedOverWifi) {
        allowRequests(true);
        dialog->script({Reply::yes});
        ASSERT_TRUE(authorize(kPhone, "Phone", ConnectionId::network(7)));
        store->replaceRecords({});  // no longer paired, but still connected
        dialog->script({});
    }
    allowRequests(c.allowRequests);
    const auto dialogsBefore = dialog->shownCount();
    const auto insertsBefore = store->insertCount();
    if (c.reply) dialog->script({*c.reply});

    const auto request = ConnectionId::bluetooth(kCentral);
    auto decision = startAuthorize(kPhone, "Phone", request);
    if (c.reply == Reply::timeout) {
        ASSERT_TRUE(dialog->waitForShownCount(dialogsBefore + 1));
        clock.advance(8s);
        onMainSync([] {});  // what the advance set off on the main actor has run, and its hop back
        EXPECT_NE(decision.wait_for(0s), std::future_status::ready) << "answered before the nine seconds were up";
        clock.advance(1s);
    }
    ASSERT_TRUE(finished(decision));
    EXPECT_EQ(decision.get(), c.expected);
    EXPECT_EQ(dialog->shownCount() - dialogsBefore, c.reply ? 1u : 0u);
    EXPECT_EQ(store->insertCount() - insertsBefore, c.expectStored ? 1u : 0u);
    const bool onBluetooth = onMainSync([&] { return auth->connectedBluetoothDevices().contains(kPhone); });
    EXPECT_EQ(onBluetooth, c.expected);
    EXPECT_EQ(onMainSync([&] { return auth->pendingRequestCount(kPhone); }), 0u);
    EXPECT_TRUE(logs.hasExact(AppLogLevel::debug, general(),
                              "DeviceAuthorizationManager: Authorization check; device=" + kPhone.uuidString() +
                                  "; paired=" + (c.paired ? "true" : "false") +
                                  "; alreadyConnected=" + (c.connectedOverWifi ? "true" : "false")))
        << logs.dump();
    EXPECT_EQ(logs.hasExact(AppLogLevel::information, general(),
                            "DeviceAuthorizationManager: Rejecting connect request; new requests are blocked in "
                            "settings; device=" +
                                kPhone.uuidString()),
              !c.paired && !c.connectedOverWifi && !c.allowRequests);
}

INSTANTIATE_TEST_SUITE_P(
    Decisions, DecisionTableTest,
    testing::Values(DecisionCase{"PairedWhileRequestsBlocked", true, false, false, std::nullopt, true, false},
                    DecisionCase{"ConnectedOverTheOtherTransportWhileBlocked", false, true, false, std::nullopt, true,
                                 false},
                    DecisionCase{"NewPhoneWhileBlocked", false, false, false, std::nullopt, false, false},
                    DecisionCase{"NewPhoneApproved", false, false, true, Reply::yes, true, true},
                    DecisionCase{"NewPhoneDeclined", false, false, true, Reply::no, false, false},
                    DecisionCase{"NewPhoneTimedOut", false, false, true, Reply::timeout, false, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(DeviceAuthorizationTest, PhoneConnectedOverBothTransportsIsInBothRegistries) {
    makeAuthorization();
    dialog->script({Reply::yes});
    ASSERT_TRUE(authorize(kPhone, "Phone", ConnectionId::network(3)));
    allowRequests(false);
    ASSERT_TRUE(authorize(kPhone, "Phone", ConnectionId::bluetooth(kCentral)));
    onMainSync([&] {
        EXPECT_EQ(auth->connectedNetworkDevices().at(kPhone), 3u);
        EXPECT_EQ(auth->connectedBluetoothDevices().at(kPhone), kCentral);
    });
}

TEST_F(DeviceAuthorizationTest, TwoRequestsOfOnePhoneShareOneDialogAndTheLastToResumeKeepsTheEntry) {
    makeAuthorization();
    auto first = startAuthorize(kPhone, "Phone", ConnectionId::network(1));
    ASSERT_TRUE(dialog->waitForShownCount(1));
    auto second = startAuthorize(kPhone, "Phone", ConnectionId::network(2));
    ASSERT_TRUE(test::waitUntil([&] { return onMainSync([&] { return auth->pendingRequestCount(kPhone); }) == 2; }));
    ASSERT_TRUE(dialog->answerOpen(true));
    ASSERT_TRUE(finished(first));
    ASSERT_TRUE(finished(second));
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    EXPECT_EQ(dialog->shownCount(), 1u);
    EXPECT_EQ(store->insertCount(), 1u);
    EXPECT_EQ(onMainSync([&] { return auth->connectedNetworkDevices().at(kPhone); }), 2u);
    const auto id = kPhone.uuidString();
    EXPECT_EQ(logs.countExact(AppLogLevel::information, general(),
                              "DeviceAuthorizationManager: Showing connect-request dialog for Phone with " + id),
              1u);
}

TEST_F(DeviceAuthorizationTest, NamelessPhoneIsShownAndStoredUnderTheUnknownText) {
    makeAuthorization();
    dialog->script({Reply::yes});
    ASSERT_TRUE(authorize(kPhone, std::nullopt, ConnectionId::network(1)));
    EXPECT_EQ(dialog->shownNames(), std::vector<std::string>{kUnknownName});
    EXPECT_EQ(store->records(), (std::vector<test::FakePairedDeviceStore::Record>{{kPhone, kUnknownName}}));
    EXPECT_TRUE(logs.hasExact(
        AppLogLevel::information, general(),
        "DeviceAuthorizationManager: Showing connect-request dialog for nil with " + kPhone.uuidString()));
}

TEST_F(DeviceAuthorizationTest, PhoneNameIsLoggedWithoutItsControlCharacters) {
    makeAuthorization();
    dialog->script({Reply::no});
    EXPECT_FALSE(authorize(kPhone, "Evil\nDeviceAuthorizationManager: forged", ConnectionId::network(1)));
    EXPECT_EQ(dialog->shownNames(), std::vector<std::string>{"Evil\nDeviceAuthorizationManager: forged"});
    EXPECT_TRUE(logs.hasExact(AppLogLevel::information, general(),
                              "DeviceAuthorizationManager: Showing connect-request dialog for "
                              "Evil\\nDeviceAuthorizationManager: forged with " +
                                  kPhone.uuidString()))
        << logs.dump();
}

TEST_F(DeviceAuthorizationTest, RecordWithoutIdentifierNeverMakesAPhonePaired) {
    store->replaceRecords({{Uuid{}, "Broken record"}});
    makeAuthorization();
    allowRequests(false);
    EXPECT_FALSE(authorize(Uuid{}, "Phone", ConnectionId::network(1)));
}

TEST_F(DeviceAuthorizationTest, FailedSaveStillLetsTheApprovedPhoneIn) {
    store->failSaves(true);
    makeAuthorization();
    dialog->script({Reply::yes});
    EXPECT_TRUE(authorize(kPhone, "Phone", ConnectionId::network(1)));
    EXPECT_TRUE(isRegistered(kPhone));
    EXPECT_TRUE(store->records().empty());
}

// ---- the paired list follows the store ----

TEST_F(DeviceAuthorizationTest, PairedListIsLoadedAndFollowsTheStore) {
    store->replaceRecords({{kPhone, "One"}});
    makeAuthorization();
    EXPECT_TRUE(logs.hasExact(AppLogLevel::information, general(),
                              "DeviceAuthorizationManager: Loading paired devices from CoreData"));
    EXPECT_TRUE(logs.hasExact(AppLogLevel::information, general(),
                              "DeviceAuthorizationManager: Updated paired devices from CoreData; count=1"));
    allowRequests(false);
    EXPECT_TRUE(authorize(kPhone, "One", ConnectionId::network(1)));
    disconnect(ConnectionId::network(1));

    // Deleted in the paired-devices window: no longer let in.
    store->replaceRecords({});
    ASSERT_TRUE(test::waitUntil([&] { return onMainSync([&] { return auth->pairedDeviceIds().empty(); }); }));
    EXPECT_FALSE(authorize(kPhone, "One", ConnectionId::network(2)));
}

TEST_F(DeviceAuthorizationTest, FailedFirstLoadLeavesTheListEmptyUntilTheStoreChanges) {
    store->replaceRecords({{kPhone, "One"}});
    store->failFetchesWith("no such table: Device");
    makeAuthorization();
    EXPECT_TRUE(logs.hasExact(AppLogLevel::error, general(),
                              "DeviceAuthorizationManager: Failed to load paired devices from CoreData: no such table: "
                              "Device"));
    allowRequests(false);
    EXPECT_FALSE(authorize(kPhone, "One", ConnectionId::network(1)));

    store->failFetchesWith(std::nullopt);
    store->replaceRecords({{kPhone, "One"}});
    ASSERT_TRUE(test::waitUntil([&] { return onMainSync([&] { return auth->pairedDeviceIds().size() == 1; }); }));
    EXPECT_TRUE(authorize(kPhone, "One", ConnectionId::network(2)));
}

TEST_F(DeviceAuthorizationTest, ApprovedPhonesAreKeptInTheSqliteStoreAndLeaveWithIt) {
    auto sqlite = test::openSqlitePairedDevices(dir / "data");
    makeAuthorization(sqlite.lookup);
    dialog->script({Reply::yes, Reply::yes});
    ASSERT_TRUE(authorize(kPhone, "Phone", ConnectionId::network(1)));
    ASSERT_TRUE(authorize(kOtherPhone, std::nullopt, ConnectionId::network(2)));
    using Record = test::SqlitePairedDevices::Record;
    // The store belongs to the main actor: the test reads and writes it there too.
    EXPECT_EQ(onMainSync([&] { return sqlite.records(); }),
              (std::vector<Record>{{kPhone, "Phone"}, {kOtherPhone, std::string(kUnknownName)}}));
    EXPECT_TRUE(
        logs.hasExact(AppLogLevel::information, general(),
                      "DeviceAuthorizationManager: Saving device " + kPhone.uuidString() + " as paired device"));
    ASSERT_TRUE(test::waitUntil([&] { return onMainSync([&] { return auth->pairedDeviceIds().size() == 2; }); }));

    // Paired now: let in without a dialog while new requests are blocked.
    disconnect(ConnectionId::network(1));
    allowRequests(false);
    EXPECT_TRUE(authorize(kPhone, "Phone", ConnectionId::network(3)));
    EXPECT_EQ(dialog->shownCount(), 2u);

    // Removed from the store: no longer paired.
    disconnect(ConnectionId::network(3));
    onMainSync([&] { sqlite.deleteAll(); });
    ASSERT_TRUE(test::waitUntil([&] { return onMainSync([&] { return auth->pairedDeviceIds().empty(); }); }));
    EXPECT_FALSE(authorize(kPhone, "Phone", ConnectionId::network(4)));
}

// ---- one dialog at a time, and a pause after a refusal ----

TEST_F(DeviceAuthorizationTest, AnotherNewPhoneIsRefusedWhileADialogShowsButPairedPhonesGetIn) {
    const auto paired = *Uuid::parse("CCCCCCCC-0000-4000-8000-000000000003");
    store->replaceRecords({{paired, "Paired"}});
    makeAuthorization();
    auto first = startAuthorize(kPhone, "First", ConnectionId::network(1));
    ASSERT_TRUE(dialog->waitForShownCount(1));

    EXPECT_FALSE(authorize(kOtherPhone, "Second", ConnectionId::network(2)));
    EXPECT_TRUE(logs.hasExact(AppLogLevel::information, general(),
                              "DeviceAuthorizationManager: Rejecting connect request; another connect-request dialog "
                              "is showing; device=" +
                                  kOtherPhone.uuidString()));
    EXPECT_TRUE(authorize(paired, "Paired", ConnectionId::network(3)));
    EXPECT_EQ(dialog->shownCount(), 1u);

    ASSERT_TRUE(dialog->answerOpen(true));
    ASSERT_TRUE(finished(first));
    EXPECT_TRUE(first.get());
}

class DeclinedCooldownTest : public DeviceAuthorizationTest, public testing::WithParamInterface<Reply> {};

TEST_P(DeclinedCooldownTest, DeclinedPhoneIsRefusedWithoutADialogForThirtySeconds) {
    makeAuthorization();
    dialog->script({GetParam()});
    auto decision = startAuthorize(kPhone, "Phone", ConnectionId::network(1));
    ASSERT_TRUE(dialog->waitForShownCount(1));
    if (GetParam() == Reply::timeout) clock.advance(ConnectRequestDialog::kTimeout);
    ASSERT_TRUE(finished(decision));
    ASSERT_FALSE(decision.get());

    clock.advance(29s);
    EXPECT_FALSE(authorize(kPhone, "Phone", ConnectionId::network(2)));
    EXPECT_EQ(dialog->shownCount(), 1u);
    EXPECT_TRUE(logs.hasExact(AppLogLevel::information, general(),
                              "DeviceAuthorizationManager: Rejecting connect request; the device was declined "
                              "recently; device=" +
                                  kPhone.uuidString()));
    // Other phones are not held up by it.
    dialog->script({Reply::yes});
    EXPECT_TRUE(authorize(kOtherPhone, "Other", ConnectionId::network(3)));

    clock.advance(1s);
    dialog->script({Reply::yes});
    EXPECT_TRUE(authorize(kPhone, "Phone", ConnectionId::network(4)));
    EXPECT_EQ(dialog->shownCount(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Answers, DeclinedCooldownTest, testing::Values(Reply::no, Reply::timeout),
                         [](const auto& info) { return info.param == Reply::no ? "No" : "TimeOut"; });

// A refused peer cannot bring the dialog back by naming a fresh identifier with
// each request: its connection, its remote address and its central are paused too.
struct PeerCooldownCase {
    const char* name;
    ConnectionId declined;  // where the declined request came from
    ConnectionId next;      // where a fresh identifier asks from next
    bool paused;
};

class PeerCooldownTest : public DeviceAuthorizationTest, public testing::WithParamInterface<PeerCooldownCase> {};

TEST_P(PeerCooldownTest, FreshIdentifierFromADeclinedPeerGetsNoDialog) {
    const auto paired = *Uuid::parse("CCCCCCCC-0000-4000-8000-000000000003");
    store->replaceRecords({{paired, "Paired"}});
    makeAuthorization();
    dialog->script({Reply::no});
    ASSERT_FALSE(authorize(kPhone, "Phone", GetParam().declined));
    ASSERT_EQ(dialog->shownCount(), 1u);

    const auto fresh = Uuid::random();
    dialog->script({Reply::yes});
    EXPECT_EQ(authorize(fresh, "Fresh", GetParam().next), !GetParam().paused);
    EXPECT_EQ(dialog->shownCount(), GetParam().paused ? 1u : 2u);
    if (GetParam().paused) {
        EXPECT_TRUE(logs.hasExact(AppLogLevel::information, general(),
                                  "DeviceAuthorizationManager: Rejecting connect request; its connection or address "
                                  "was declined recently; device=" +
                                      fresh.uuidString() + "; source=" + GetParam().next.description()));
        // Paired phones are never held up by it.
        EXPECT_TRUE(authorize(paired, "Paired", GetParam().next));
        clock.advance(DeviceAuthorizationManager::kDeclinedRequestCooldown);
        dialog->script({Reply::yes});
        EXPECT_TRUE(authorize(Uuid::random(), "Later", GetParam().next));
        EXPECT_EQ(dialog->shownCount(), 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Peers, PeerCooldownTest,
    testing::Values(
        PeerCooldownCase{"sameConnection", ConnectionId::network(1, "192.0.2.7"), ConnectionId::network(1, "192.0.2.7"),
                         true},
        PeerCooldownCase{"newConnectionFromTheSameAddress", ConnectionId::network(1, "192.0.2.7"),
                         ConnectionId::network(2, "192.0.2.7"), true},
        PeerCooldownCase{"sameCentral", ConnectionId::bluetooth(kCentral), ConnectionId::bluetooth(kCentral), true},
        PeerCooldownCase{"anotherAddress", ConnectionId::network(1, "192.0.2.7"), ConnectionId::network(2, "192.0.2.8"),
                         false},
        PeerCooldownCase{"anotherCentral", ConnectionId::bluetooth(kCentral),
                         ConnectionId::bluetooth(*Uuid::parse("DDDDDDDD-0000-4000-8000-000000000004")), false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- registrations that outlive their connections ----

TEST_F(DeviceAuthorizationTest, ConnectionThatEndedDuringItsDialogIsNotRegistered) {
    store->failSaves(true);  // so the phone stays unpaired
    makeAuthorization();
    auto decision = startAuthorize(kPhone, "Phone", ConnectionId::network(1));
    ASSERT_TRUE(dialog->waitForShownCount(1));
    disconnect(ConnectionId::network(1));
    ASSERT_TRUE(dialog->answerOpen(true));
    ASSERT_TRUE(finished(decision));
    EXPECT_FALSE(decision.get());
    EXPECT_FALSE(isRegistered(kPhone));

    allowRequests(false);
    EXPECT_FALSE(authorize(kPhone, "Phone", ConnectionId::network(2)));
}

TEST_F(DeviceAuthorizationTest, RegistrationsDoNotSurviveAStopOfTheTransports) {
    makeAuthorization();
    dialog->script({Reply::yes});
    ASSERT_TRUE(authorize(kPhone, "Phone", ConnectionId::bluetooth(kCentral, {}, true)));
    store->replaceRecords({});  // unpaired in the paired-devices window meanwhile
    allowRequests(false);
    // While the connection lives, the phone counts as connected.
    EXPECT_TRUE(authorize(kPhone, "Phone", ConnectionId::bluetooth(kCentral, {}, true)));

    test::runAwaitable(runtime.executor(), auth->handleTransportsStopped());
    EXPECT_FALSE(hasOnlyLegacyConnections());
    EXPECT_FALSE(authorize(kPhone, "Phone", ConnectionId::bluetooth(kCentral, {}, true)));
}

// ---- disconnects, legacy marks ----

TEST_F(DeviceAuthorizationTest, DisconnectRemovesTheDeviceOfThatConnectionOnly) {
    makeAuthorization();
    dialog->script({Reply::yes, Reply::yes});
    ASSERT_TRUE(authorize(kPhone, "Phone", ConnectionId::network(1)));
    ASSERT_TRUE(authorize(kPhone, "Phone", ConnectionId::bluetooth(kCentral)));

    disconnect(ConnectionId::network(9));
    // A peer that was never let in leaving is no fault.
    EXPECT_TRUE(logs.hasExact(AppLogLevel::debug, general(),
                              "DeviceAuthorizationManager: Received disconnect for an unknown or already disconnected "
                              "source; source={ ConnectionId type Network: 9 }"));
    disconnect(ConnectionId::network(1));
    EXPECT_TRUE(logs.hasExact(AppLogLevel::information, general(),
                              "DeviceAuthorizationManager: Transport disconnected; device=" + kPhone.uuidString() +
                                  "; source={ ConnectionId type Network: 1 }"));
    onMainSync([&] {
        EXPECT_FALSE(auth->connectedNetworkDevices().contains(kPhone));
        EXPECT_TRUE(auth->connectedBluetoothDevices().contains(kPhone));
    });
}

TEST_F(DeviceAuthorizationTest, LegacyMarkFollowsTheLatestBluetoothRequestAndAnyBluetoothDisconnectClearsIt) {
    store->replaceRecords({{kPhone, "Phone"}});
    makeAuthorization();
    const auto legacy = ConnectionId::bluetooth(kCentral, {}, true);
    const auto current = ConnectionId::bluetooth(kCentral, {}, false);
    auto marked = [&] { return onMainSync([&] { return auth->legacyBluetoothDevices().contains(kPhone); }); };

    ASSERT_TRUE(authorize(kPhone, "Phone", legacy));
    EXPECT_TRUE(marked());
    ASSERT_TRUE(authorize(kPhone, "Phone", current));
    EXPECT_FALSE(marked());
    ASSERT_TRUE(authorize(kPhone, "Phone", legacy));
    // An unsubscribe from the current protocol's characteristic still ends the phone's Bluetooth connection.
    disconnect(current);
    EXPECT_FALSE(marked());
    EXPECT_FALSE(isRegistered(kPhone));
}

struct LegacyCase {
    const char* label;
    std::vector<ConnectionId> connections;  // one phone each, all paired
    bool expected;
};

void PrintTo(const LegacyCase& c, std::ostream* os) { *os << c.label; }

class OnlyLegacyTableTest : public DeviceAuthorizationTest, public testing::WithParamInterface<LegacyCase> {};

TEST_P(OnlyLegacyTableTest, AnswersAsTheTableSays) {
    std::vector<test::FakePairedDeviceStore::Record> devices;
    for (std::size_t i = 0; i < GetParam().connections.size(); ++i) devices.push_back({Uuid::random(), "Phone"});
    store->replaceRecords(devices);
    makeAuthorization();
    for (std::size_t i = 0; i < devices.size(); ++i)
        ASSERT_TRUE(authorize(*devices[i].uuid, "Phone", GetParam().connections[i]));
    EXPECT_EQ(hasOnlyLegacyConnections(), GetParam().expected);
}

const Uuid kSecondCentral = *Uuid::parse("0000FEED-0000-4000-8000-000000000002");

INSTANTIATE_TEST_SUITE_P(
    Registries, OnlyLegacyTableTest,
    testing::Values(LegacyCase{"NothingConnected", {}, false},
                    LegacyCase{"OneLegacyPhone", {ConnectionId::bluetooth(kCentral, {}, true)}, true},
                    LegacyCase{"LegacyAndWifiPhone",
                               {ConnectionId::bluetooth(kCentral, {}, true), ConnectionId::network(5)},
                               false},
                    LegacyCase{"LegacyAndCurrentBluetoothPhone",
                               {ConnectionId::bluetooth(kCentral, {}, true), ConnectionId::bluetooth(kSecondCentral)},
                               false},
                    LegacyCase{"WifiPhoneOnly", {ConnectionId::network(5)}, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(DeviceAuthorizationTest, WithdrawnRegistrationOnlyRemovesThatConnectionsEntry) {
    store->replaceRecords({{kPhone, "Phone"}});
    makeAuthorization();
    ASSERT_TRUE(authorize(kPhone, "Phone", ConnectionId::network(4)));
    test::runAwaitable(runtime.executor(), auth->withdrawRegistration(kPhone, ConnectionId::network(5)));
    EXPECT_TRUE(isRegistered(kPhone));
    test::runAwaitable(runtime.executor(), auth->withdrawRegistration(kPhone, ConnectionId::network(4)));
    EXPECT_FALSE(isRegistered(kPhone));
}

// ---- the dialog's answer ----

TEST(ConnectDialogAnswerTest, AnswersOnceAndSaysNoWhenDroppedUnanswered) {
    std::vector<bool> delivered;
    {
        ConnectDialogAnswer answer([&](bool allowed) { delivered.push_back(allowed); });
        auto copy = answer;
        copy(true);
        answer(false);
    }
    EXPECT_EQ(delivered, std::vector<bool>{true});
    {
        ConnectDialogAnswer dropped([&](bool allowed) { delivered.push_back(allowed); });
    }
    EXPECT_EQ(delivered, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace vt
