// The connection manager serving a Bluetooth phone (current protocol), an older
// Bluetooth phone (legacy text) and a Wi-Fi phone side by side: real socket
// transport on loopback, real Bluetooth transport on the simulated peripheral,
// device authorisation on its main actor.
#include <gtest/gtest.h>

#include "connection/connection_manager_fixture.h"
#include "support/simulated_peripheral.h"
#include "transport/bluetooth/bluetooth_identifiers.h"
#include "transport/bluetooth/bluetooth_transport.h"

namespace vt {
namespace {

namespace ids = bluetooth_ids;
using test::waitUntil;

class BluetoothAndWifiEndToEndTest : public ::testing::Test {
protected:
    BluetoothAndWifiEndToEndTest()
        : harness(test::ConnectionManagerFixture::harnessOptions()),
          peripheral(std::make_shared<test::SimulatedPeripheral>()),
          bluetooth(std::make_shared<BluetoothTransport>(harness.runtime.executor(), peripheral)),
          delegate(std::make_shared<test::RecordingManagerDelegate>()) {
        authorization.makeAuthorization();
        manager = std::make_shared<ConnectionManager>(harness.runtime.executor(), harness.transport, bluetooth,
                                                      authorization.auth);
        delegate->attach(manager, authorization.auth);
        harness.run(manager->setDelegate(delegate));
        harness.run(manager->startTransports());
        peripheral->powerOn();
    }
    ~BluetoothAndWifiEndToEndTest() override {
        try {
            harness.run(manager->stopTransports());
        } catch (...) {
        }
    }

    void pair(std::vector<Uuid> devices) {
        std::vector<test::FakePairedDeviceStore::Record> records;
        for (const auto& d : devices) records.push_back({d, "Phone"});
        authorization.store->replaceRecords(records);
        ASSERT_TRUE(waitUntil([&] {
            return authorization.onMainSync(
                [&] { return authorization.auth->pairedDeviceIds().size() == devices.size(); });
        }));
    }
    std::vector<Message> receivedBy(const std::shared_ptr<const Central>& central, const Uuid& characteristic) {
        std::vector<Message> out;
        for (const auto& whole : peripheral->receivedWhole(central->identifier, characteristic))
            if (auto m = Message::decode(whole)) out.push_back(*m);
        return out;
    }
    std::vector<Message> receivedOfType(const std::shared_ptr<const Central>& central, MessageType type) {
        std::vector<Message> out;
        for (const auto& m : receivedBy(central, ids::notify()))
            if (m.type == type) out.push_back(m);
        return out;
    }

    test::DeviceAuthorizationFixture authorization;
    test::SocketTransportHarness harness;
    std::shared_ptr<test::SimulatedPeripheral> peripheral;
    std::shared_ptr<BluetoothTransport> bluetooth;
    std::shared_ptr<test::RecordingManagerDelegate> delegate;
    std::shared_ptr<ConnectionManager> manager;
};

TEST_F(BluetoothAndWifiEndToEndTest, BothPhonesAreAcceptedFilteredAndServed) {
    const auto wifiDevice = Uuid::random();
    const auto bluetoothDevice = Uuid::random();
    pair({wifiDevice, bluetoothDevice});
    EXPECT_TRUE(waitUntil([&] {
        for (const auto& [state, type] : delegate->states())
            if (type == TransportType::bluetooth && state == TransportState::available()) return true;
        return false;
    }));

    // The Wi-Fi phone.
    auto wifi = harness.connect(SocketConnectionCategory::data);
    wifi.sendConnectRequest(wifiDevice, "Wi-Fi phone", 1);
    const auto wifiAnswer = wifi.readMessageOfType(MessageType::connect);
    ASSERT_TRUE(wifiAnswer && wifiAnswer->payloadSize() == 17);
    const Bytes token(wifiAnswer->payload->begin() + 1, wifiAnswer->payload->end());
    // Its two listener addresses go to every accepted phone: they must have left
    // before the Bluetooth phone is let in, or it would count them as its own.
    ASSERT_TRUE(wifi.readMessageOfType(MessageType::connectionData));
    ASSERT_TRUE(wifi.readMessageOfType(MessageType::connectionData));
    auto slides = harness.bindSlideSocket(token);

    // The Bluetooth phone: subscribed, then its connect request is answered on its write.
    auto phone = peripheral->makeCentral();
    peripheral->subscribe(phone, ids::notify());
    Bytes payload = bluetoothDevice.data();
    const std::string name = "Bluetooth phone";
    payload.insert(payload.end(), name.begin(), name.end());
    auto request = peripheral->write(phone, ids::write(), Message{1, MessageType::connect, payload}.encode());
    ASSERT_TRUE(peripheral->waitForAnswer(*request));
    EXPECT_EQ(peripheral->answer(*request), AttResult::success);
    // Its sign of acceptance beyond the answer: the two listener addresses, data first.
    ASSERT_TRUE(waitUntil([&] { return receivedOfType(phone, MessageType::connectionData).size() >= 2; }));
    const auto addresses = receivedOfType(phone, MessageType::connectionData);
    EXPECT_EQ((*addresses[0].payload)[0], 0);
    EXPECT_EQ((*addresses[1].payload)[0], 1);

    // A broadcast reaches both with one number; a slide image only the Wi-Fi phone's slide socket.
    harness.run(manager->send(MessageType::presentationNameChanged, toBytes("Deck")));
    harness.run(manager->send(MessageType::slideImage, test::slideImagePayload(1, 64)));
    const auto onWifi = wifi.readMessageOfType(MessageType::presentationNameChanged);
    ASSERT_TRUE(onWifi);
    ASSERT_TRUE(waitUntil([&] { return receivedOfType(phone, MessageType::presentationNameChanged).size() == 1; }));
    EXPECT_EQ(receivedOfType(phone, MessageType::presentationNameChanged)[0], *onWifi);
    EXPECT_TRUE(slides.readMessageOfType(MessageType::slideImage));
    EXPECT_TRUE(receivedOfType(phone, MessageType::slideImage).empty());

    // Commands from both reach the handler with their sources; a repeat from the Bluetooth phone is dropped.
    peripheral->write(phone, ids::write(), Message{2, MessageType::nextSlide, std::nullopt}.encode());
    peripheral->write(phone, ids::writeWithoutResponse(), Message{2, MessageType::nextSlide, std::nullopt}.encode());
    wifi.sendMessage(Message{2, MessageType::previousSlide, std::nullopt});
    ASSERT_TRUE(waitUntil([&] {
        return delegate->receivedOfType(MessageType::nextSlide).size() == 1 &&
               delegate->receivedOfType(MessageType::previousSlide).size() == 1;
    }));
    EXPECT_EQ(delegate->receivedOfType(MessageType::nextSlide)[0].source, ConnectionId::bluetooth(phone->identifier));
    EXPECT_TRUE(delegate->receivedOfType(MessageType::previousSlide)[0].source.isNetwork());
    EXPECT_TRUE(waitUntil([&] {
        return authorization.logs.count("ConnectionManager: Ignoring duplicate message; device=" +
                                        bluetoothDevice.uuidString()) == 1;
    }));

    // The Bluetooth phone leaves; the Wi-Fi phone is still served.
    peripheral->unsubscribe(phone, ids::notify());
    ASSERT_TRUE(waitUntil(
        [&] { return harness.run(manager->boundDevice(ConnectionId::bluetooth(phone->identifier))) == std::nullopt; }));
    const auto before = receivedBy(phone, ids::notify()).size();
    harness.run(manager->send(MessageType::presentationNameChanged, toBytes("Deck 2")));
    const auto later = wifi.readMessageOfType(MessageType::presentationNameChanged);
    ASSERT_TRUE(later);
    EXPECT_EQ(*later->payload, toBytes("Deck 2"));
    EXPECT_EQ(receivedBy(phone, ids::notify()).size(), before);
}

TEST_F(BluetoothAndWifiEndToEndTest, LegacyPhoneIsAcceptedAndGetsTheSlideText) {
    auto phone = peripheral->makeCentral();
    // A legacy phone is known by its central identifier, the 16 bytes of its connect message.
    pair({phone->identifier});
    peripheral->subscribe(phone, ids::legacyNotify());
    auto request = peripheral->write(phone, ids::legacyWrite(), std::string_view("cr_1_Old phone"));
    ASSERT_TRUE(peripheral->waitForAnswer(*request));
    EXPECT_EQ(peripheral->answer(*request), AttResult::success);

    harness.run(manager->send(MessageType::slideInfoChanged, Bytes{0x00, 0x09, 0x00, 0x03, 'N', 'o', 't', 'e'}));
    ASSERT_TRUE(peripheral->waitForWholeCount(phone->identifier, ids::legacyNotify(), 1));
    EXPECT_EQ(toString(peripheral->receivedWhole(phone->identifier, ids::legacyNotify())[0]), "9$EOI$Note");

    // Its commands pass the filter, numbered from its own counter after the connect's 0.
    peripheral->write(phone, ids::legacyWriteWithoutResponse(), std::string_view("sr"));
    ASSERT_TRUE(waitUntil([&] { return delegate->receivedOfType(MessageType::nextSlide).size() == 1; }));
    EXPECT_EQ(delegate->receivedOfType(MessageType::nextSlide)[0].message.sequenceNumber, 1);
    EXPECT_TRUE(delegate->receivedOfType(MessageType::nextSlide)[0].source.isLegacy());
}

}  // namespace
}  // namespace vt
