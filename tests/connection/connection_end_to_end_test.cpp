// The connection services end to end over real loopback sockets: phones speak
// the wire protocol through PhoneClient, the presentation is the simulated
// PowerPoint, and key presses land in the fake input injector.
#include <gtest/gtest.h>

#include "connection/coordinator_fixture.h"

namespace vt::test {
namespace {

using App = SimulatedPresenter::App;

// Runs the started coordinator for each test and adds the two observations the tests lean on: the
// key stroke the current mapping should produce, and the number of messages dropped as coming from
// an unknown device.
class ConnectionEndToEndTest : public testing::Test, public CoordinatorFixture {
protected:
    void SetUp() override { start(); }

    // The connect answer as the phone reads it off the wire.
    static Bytes requestRaw(PhoneClient& phone, const Uuid& device, const std::string& name) {
        phone.sendConnectRequest(device, name, 1);
        auto frame = phone.readFrame();
        if (!frame) throw std::runtime_error("no connect answer");
        return *frame;
    }

    // The mapping is read inside `onMainSync` and its two events are copied into a vector, so the
    // caller compares values and holds no reference into `keyboard`. With no mapping the result is
    // empty; callers first wait for two injected events, so that case fails their comparison
    // instead of passing it.
    std::vector<KeyEvent> nextSlideStroke() {
        return onMainSync([this] {
            const auto& press = keyboard->nextSlide();
            return press ? std::vector<KeyEvent>{press->keyDown, press->keyUp} : std::vector<KeyEvent>{};
        });
    }

    // Counts log lines, so the prefix must match the logged text exactly, or the waits built on it
    // never succeed. Callers take the count before sending and look for a rise.
    std::size_t unknownDeviceDrops() const {
        return logs
            .withPrefix(AppLogLevel::warning, LogChannel::transport(),
                        "ConnectionManager: Ignoring message from unknown device; ")
            .size();
    }
};

TEST_F(ConnectionEndToEndTest, PairedPhoneIsLetInWithoutDialogAndDrivesTheSlides) {
    const auto device = Uuid::random();
    auto phone = connectPairedPhone(device);
    EXPECT_EQ(dialog->shownCount(), 0u);
    EXPECT_TRUE(isRegistered(device));

    phone.data.sendMessage(Message{2, MessageType::nextSlide, std::nullopt});
    // The message crosses a socket, so its effect has to be awaited. Two events make one stroke,
    // key down then key up, and the comparison below also checks their order.
    ASSERT_TRUE(waitUntil([&] { return injector->keyEvents().size() >= 2; }));
    EXPECT_EQ(injector->keyEvents(), nextSlideStroke());
}

// One scripted answer and its expected outcome. `name` becomes part of the test name, so it may
// hold only characters GoogleTest accepts there.
struct DialogCase {
    const char* name;
    ScriptedConnectDialog::Reply reply;
    bool accepted;
};

class NewPhoneDialogTest : public ConnectionEndToEndTest, public testing::WithParamInterface<DialogCase> {};

TEST_P(NewPhoneDialogTest, WaitsForTheUsersAnswer) {
    // The reply is scripted before the request goes out, so it is in place when the dialog
    // appears.
    dialog->script({GetParam().reply});
    const auto device = Uuid::random();
    auto phone = harness.connect(SocketConnectionCategory::data);
    phone.sendConnectRequest(device, "New Phone", 1);
    ASSERT_TRUE(dialog->waitForShownCount(1));
    EXPECT_EQ(dialog->shownNames(), std::vector<std::string>{"New Phone"});
    // The clock moves only after the dialog is known to be up; a timeout counted from its showing
    // would miss an earlier advance.
    if (GetParam().reply == ScriptedConnectDialog::Reply::timeout) clock.advance(ConnectRequestDialog::kTimeout);

    const auto answer = phone.readFrame();
    ASSERT_TRUE(answer.has_value());
    // The `min` keeps the range inside a short answer, which then fails the comparison instead of
    // being read past its end.
    const Bytes head(answer->begin(), answer->begin() + std::min<std::size_t>(answer->size(), 4));
    if (GetParam().accepted) {
        EXPECT_EQ(head, (Bytes{0x00, 0x00, 0x01, 0x01}));
        // An accepted answer is 20 bytes: the 4 compared above and 16 more, of which only the
        // number is checked. A refusal is exactly 4 bytes, with 0x00 as the last.
        EXPECT_EQ(answer->size(), 4u + 16u);
    } else {
        EXPECT_EQ(*answer, (Bytes{0x00, 0x00, 0x01, 0x00}));
    }

    // Only an accepted phone's commands reach the presentation.
    const auto drops = unknownDeviceDrops();
    phone.sendMessage(Message{2, MessageType::nextSlide, std::nullopt});
    if (GetParam().accepted) {
        ASSERT_TRUE(waitUntil([&] { return injector->keyEvents().size() >= 2; }));
        EXPECT_EQ(injector->keyEvents(), nextSlideStroke());
    } else {
        // The drop is awaited first, because an empty injector straight after sending could just
        // mean the message had not been handled yet.
        ASSERT_TRUE(waitUntil([&] { return unknownDeviceDrops() > drops; }));
        EXPECT_TRUE(injector->posted().empty());
    }
}

// The generator puts the case name at the end, as in
// `Answers/NewPhoneDialogTest.WaitsForTheUsersAnswer/Yes`.
INSTANTIATE_TEST_SUITE_P(Answers, NewPhoneDialogTest,
                         testing::Values(DialogCase{"Yes", ScriptedConnectDialog::Reply::yes, true},
                                         DialogCase{"No", ScriptedConnectDialog::Reply::no, false},
                                         DialogCase{"TimeOut", ScriptedConnectDialog::Reply::timeout, false}),
                         [](const testing::TestParamInfo<DialogCase>& info) { return std::string(info.param.name); });

TEST_F(ConnectionEndToEndTest, MessagesFromAConnectionThatWasNotAcceptedNeverReachThePresentation) {
    auto stranger = harness.connect(SocketConnectionCategory::data);
    const auto drops = unknownDeviceDrops();
    stranger.sendMessage(Message{1, MessageType::startSlideshow, std::nullopt});
    stranger.sendMessage(Message{2, MessageType::nextSlide, std::nullopt});
    stranger.sendMessage(Message{3, MessageType::observePresentation, std::nullopt});
    // Each of the three messages must log its own drop, so a starting count of 0 has to reach 3
    // before the absence of effects below means anything.
    ASSERT_TRUE(waitUntil([&] { return unknownDeviceDrops() >= drops + 3; }));

    EXPECT_TRUE(injector->posted().empty());
    EXPECT_EQ(closer->closeCount.load(), 0);
    const auto kinds = sim->executedKinds(App::powerPoint);
    // Only `start` scripts are counted, so other kinds the simulator may have run do not disturb
    // the check.
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), SimulatedPresenter::ScriptKind::start), 0);
    EXPECT_EQ(logs.withPrefix(AppLogLevel::debug, LogChannel::transport(), "MessageHandler: Processing").size(), 0u);
}

TEST_F(ConnectionEndToEndTest, SlideChangesAndImagesOfTheSimulatedPowerPointReachThePhone) {
    // Two slide sockets that hold no live token: one never sent one, one sent a made-up one.
    // Both are older than the phone's, so every image passes them before it goes to the phone.
    constexpr auto kSlides = SocketConnectionCategory::slideImages;
    auto silent = harness.connect(kSlides);
    // Waiting here makes sure the newest accepted slide connection is the silent one when its
    // number is read; the forged socket must therefore connect later.
    ASSERT_TRUE(harness.waitForConnectionCount(kSlides, 1));
    const auto silentNumber = latestAcceptedConnectionNumber(logs, kSlides);
    auto forged = harness.connect(kSlides);
    EXPECT_EQ(forged.bindSlideSocket(Uuid::random().data()), std::optional<std::uint8_t>(0x00));
    auto phone = connectPairedPhone();

    sim->open(App::powerPoint, SimulatedPresenter::deck("Talk", 3));
    sim->play(App::powerPoint, 1);

    const auto info = phone.data.readMessageOfType(MessageType::slideInfoChanged);
    ASSERT_TRUE(info.has_value()) << logs.dump();
    // Two big-endian 16-bit numbers, 3 slides and current slide 1, followed by the notes text.
    EXPECT_EQ(info->payload, (Bytes{0x00, 0x03, 0x00, 0x01, 'N', 'o', 't', 'e', 's', ' ', '1'}));

    // Every slide's image, on the authorised slide socket.
    std::set<std::uint16_t> slides;
    // Collecting distinct numbers lets images arrive in any order or more than once. A wrong
    // number, say 4, also fills the set, and the comparison after the loop catches it.
    while (slides.size() < 3) {
        const auto image = phone.slides.readMessage();
        ASSERT_TRUE(image.has_value()) << logs.dump();
        ASSERT_EQ(image->type, MessageType::slideImage);
        // Guards the indexing of `p[0]` to `p[3]` below and requires image data beyond the first
        // two JPEG bytes.
        ASSERT_GT(image->payloadSize(), 4u);
        const auto& p = *image->payload;
        // The slide number comes high byte first: 0x00, 0x02 gives 2.
        slides.insert(static_cast<std::uint16_t>(p[0] << 8 | p[1]));
        EXPECT_EQ(p[2], 0xFF) << "a JPEG starts with FF D8";
        EXPECT_EQ(p[3], 0xD8);
    }
    EXPECT_EQ(slides, (std::set<std::uint16_t>{1, 2, 3}));

    sim->goToSlide(App::powerPoint, 2);
    const auto moved = phone.data.readMessageOfType(MessageType::slideInfoChanged);
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->payload, (Bytes{0x00, 0x03, 0x00, 0x02, 'N', 'o', 't', 'e', 's', ' ', '2'}));

    // None went anywhere else: each send to the older sockets had ended before the
    // phone's began, so once they are closed the end of the stream is all they read.
    run(harness.transport->removeConnection(silentNumber, kSlides, false));
    // TCP keeps order, so an image sent before the close would be read here ahead of the end of
    // the stream.
    EXPECT_FALSE(silent.readFrame().has_value()) << "a socket without a token received an image";
    EXPECT_FALSE(forged.readFrame().has_value()) << "a socket with a made-up token received an image";
}

// Peers that connect and say nothing cannot lock the phones out.
TEST_F(ConnectionEndToEndTest, SilentConnectionsOnEachListenerDoNotKeepThePairedPhoneOut) {
    constexpr int kSilentPerListener = 64;
    // Holds the clients until the test ends, so the silent connections are still there while the
    // paired phone connects and sends.
    std::vector<PhoneClient> silent;
    for (const auto category : kAllSocketConnectionCategories)
        for (int i = 0; i < kSilentPerListener; ++i) silent.push_back(harness.connect(category));

    const auto device = Uuid::random();
    auto phone = connectPairedPhone(device);
    EXPECT_EQ(dialog->shownCount(), 0u);
    phone.data.sendMessage(Message{2, MessageType::nextSlide, std::nullopt});
    ASSERT_TRUE(waitUntil([&] { return injector->keyEvents().size() >= 2; }));
}

}  // namespace
}  // namespace vt::test
