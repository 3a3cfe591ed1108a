#include "connection/message_handler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "connection/device_authorization_fixture.h"
#include "support/fake_input_injector.h"
#include "support/recording_popover_closer.h"

namespace vt::test {
namespace {

// The presentation manager as the handler sees it: records what reaches it and
// how many times the pairing popover had been closed by then.
class RecordingPresentation final : public PresentationManaging {
public:
    explicit RecordingPresentation(std::shared_ptr<RecordingPopoverCloser> closer) : closer_(std::move(closer)) {}

    asio::awaitable<void> replayCurrentSnapshot() override {
        std::lock_guard lock(mutex_);
        ++replays_;
        co_return;
    }
    asio::awaitable<void> handlePresentationCommand(Message message) override {
        std::lock_guard lock(mutex_);
        commands_.push_back({std::move(message), closer_->closeCount.load()});
        co_return;
    }

    struct Command {
        Message message;
        int popoverClosesBefore = 0;
    };
    int replays() const {
        std::lock_guard lock(mutex_);
        return replays_;
    }
    std::vector<Command> commands() const {
        std::lock_guard lock(mutex_);
        return commands_;
    }

private:
    std::shared_ptr<RecordingPopoverCloser> closer_;
    mutable std::mutex mutex_;
    int replays_ = 0;
    std::vector<Command> commands_;
};

class RecordingHandlerDelegate final : public MessageHandlerDelegate {
public:
    struct Answer {
        bool accepted;
        ConnectionId source;
        std::uint16_t sequenceNumber;
        std::optional<Uuid> device;
    };
    asio::awaitable<void> respondToConnectRequest(bool accepted, ConnectionId source, std::uint16_t sequenceNumber,
                                                  std::optional<Uuid> deviceUUID) override {
        std::lock_guard lock(mutex_);
        answers_.push_back({accepted, std::move(source), sequenceNumber, deviceUUID});
        co_return;
    }
    std::vector<Answer> answers() const {
        std::lock_guard lock(mutex_);
        return answers_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Answer> answers_;
};

class MessageHandlerTest : public testing::Test, public DeviceAuthorizationFixture {
protected:
    MessageHandlerTest() {
        makeAuthorization();
        keyboard = onMainSync([this] {
            return KeyboardManager::create(main, injector, defaults,
                                           KeyboardManager::Options{std::chrono::milliseconds(0)});
        });
        handler = MessageHandler::create({runtime.executor(), &main, presentation, keyboard, auth, closer});
        runAwaitable(runtime.executor(), handler->setDelegate(delegate));
    }

    void handle(Message message, ConnectionId source = ConnectionId::network(7)) {
        runAwaitable(runtime.executor(), handler->handle(std::move(message), std::move(source)));
    }

    void pair(const Uuid& device) {
        store->replaceRecords({{device, "Phone"}});
        ASSERT_TRUE(waitUntil([&] { return onMainSync([&] { return !auth->pairedDeviceIds().empty(); }); }));
    }

    std::shared_ptr<FakeInputInjector> injector = std::make_shared<FakeInputInjector>();
    std::shared_ptr<RecordingPopoverCloser> closer = std::make_shared<RecordingPopoverCloser>();
    std::shared_ptr<RecordingPresentation> presentation = std::make_shared<RecordingPresentation>(closer);
    std::shared_ptr<RecordingHandlerDelegate> delegate = std::make_shared<RecordingHandlerDelegate>();
    std::shared_ptr<KeyboardManager> keyboard;
    std::shared_ptr<MessageHandler> handler;
};

// ---- dispatch ----

enum class Route { none, keyboard, connect, replay, slideshowStart };

struct DispatchCase {
    MessageType type;
    bool controlLine;
    Route route;
};

std::string dispatchName(const testing::TestParamInfo<DispatchCase>& info) {
    return "code" + std::to_string(static_cast<int>(info.param.type));
}

class MessageHandlerDispatchTest : public MessageHandlerTest, public testing::WithParamInterface<DispatchCase> {};

// The payload each command needs to have an effect.
std::optional<Bytes> payloadFor(MessageType type) {
    if (type == MessageType::moveCursor) {
        Bytes payload(16, 0);
        const double dx = 5, dy = -3;
        std::uint64_t bits;
        std::memcpy(&bits, &dx, 8);
        for (int i = 0; i < 8; ++i) payload[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
        std::memcpy(&bits, &dy, 8);
        for (int i = 0; i < 8; ++i) payload[8 + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
        return payload;
    }
    if (type == MessageType::jumpToSlide) return uint16Data(3);
    if (type == MessageType::connect) return Uuid::random().data();
    return std::nullopt;
}

TEST_P(MessageHandlerDispatchTest, ReachesItsOneDestination) {
    const auto& param = GetParam();
    dialog->script({ScriptedConnectDialog::Reply::no});
    const auto source = ConnectionId::network(7);
    const Message message{41, param.type, payloadFor(param.type)};

    handle(message, source);

    const auto typeText = describe(param.type);
    EXPECT_EQ(
        logs.countExact(AppLogLevel::debug, LogChannel::transport(),
                        "MessageHandler: Processing message type=" + typeText + " seq=41 from=" + source.description()),
        1u);
    EXPECT_EQ(logs.countExact(
                  AppLogLevel::information, LogChannel::transport(),
                  "MessageHandler: Control command; type=" + typeText + "; seq=41; source=" + source.description()),
              param.controlLine ? 1u : 0u);
    EXPECT_EQ(!injector->posted().empty(), param.route == Route::keyboard) << logs.dump();
    EXPECT_EQ(presentation->replays(), param.route == Route::replay ? 1 : 0);
    EXPECT_EQ(logs.countExact(AppLogLevel::information, LogChannel::transport(),
                              "MessageHandler: Observe presentation requested; source=" + source.description()),
              param.route == Route::replay ? 1u : 0u);
    EXPECT_EQ(delegate->answers().size(), param.route == Route::connect ? 1u : 0u);

    const auto commands = presentation->commands();
    if (param.route == Route::slideshowStart) {
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0].message, message);
        EXPECT_EQ(commands[0].popoverClosesBefore, 1) << "the popover is closed before the slideshow starts";
    } else {
        EXPECT_TRUE(commands.empty());
        EXPECT_EQ(closer->closeCount.load(), 0);
    }
}

// Codes 0 and 2-8 go to the keyboard manager too, which ignores them.
INSTANTIATE_TEST_SUITE_P(AllTypes, MessageHandlerDispatchTest,
                         testing::Values(DispatchCase{MessageType::keepAlive, false, Route::none},
                                         DispatchCase{MessageType::connect, false, Route::connect},
                                         DispatchCase{MessageType::connectionData, false, Route::none},
                                         DispatchCase{MessageType::observePresentation, false, Route::replay},
                                         DispatchCase{MessageType::presentationStateChanged, false, Route::none},
                                         DispatchCase{MessageType::presentationNameChanged, false, Route::none},
                                         DispatchCase{MessageType::slideInfoChanged, false, Route::none},
                                         DispatchCase{MessageType::slideImage, false, Route::none},
                                         DispatchCase{MessageType::showKeynoteWarning, false, Route::none},
                                         DispatchCase{MessageType::previousSlide, true, Route::keyboard},
                                         DispatchCase{MessageType::nextSlide, true, Route::keyboard},
                                         DispatchCase{MessageType::startSlideshow, true, Route::slideshowStart},
                                         DispatchCase{MessageType::startSlideshowFromCurrent, true,
                                                      Route::slideshowStart},
                                         DispatchCase{MessageType::stopSlideshow, true, Route::keyboard},
                                         DispatchCase{MessageType::firstSlide, true, Route::keyboard},
                                         DispatchCase{MessageType::whiteScreen, true, Route::keyboard},
                                         DispatchCase{MessageType::blackScreen, true, Route::keyboard},
                                         DispatchCase{MessageType::toggleLaserpointer, true, Route::keyboard},
                                         DispatchCase{MessageType::moveCursor, false, Route::keyboard},
                                         DispatchCase{MessageType::rightClick, true, Route::keyboard},
                                         DispatchCase{MessageType::leftClick, true, Route::keyboard},
                                         DispatchCase{MessageType::jumpToSlide, true, Route::keyboard}),
                         dispatchName);

// ---- connect requests ----

struct ConnectCase {
    const char* name;
    // The payload after the phone's 16 bytes; none: the payload is `rawPayload`.
    std::optional<std::string> tail;
    std::optional<Bytes> rawPayload;
    // What the request line shows as the name, and what the dialog shows; none: refused before.
    std::optional<std::string> loggedName;
    std::optional<std::string> shownName;
};

class MessageHandlerConnectTest : public MessageHandlerTest, public testing::WithParamInterface<ConnectCase> {};

TEST_P(MessageHandlerConnectTest, PayloadGivesThePhoneAndItsName) {
    const auto& param = GetParam();
    const auto device = Uuid::parse("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9").value();
    dialog->script({ScriptedConnectDialog::Reply::yes});
    std::optional<Bytes> payload = param.rawPayload;
    if (param.tail) {
        payload = device.data();
        payload->insert(payload->end(), param.tail->begin(), param.tail->end());
    }
    const auto source = ConnectionId::network(3);
    const Message message{9, MessageType::connect, payload};

    handle(message, source);

    const auto answers = delegate->answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].source, source);
    EXPECT_EQ(answers[0].sequenceNumber, 9);
    if (!param.loggedName) {
        EXPECT_FALSE(answers[0].accepted);
        EXPECT_EQ(answers[0].device, std::nullopt);
        EXPECT_EQ(dialog->shownCount(), 0u);
        const std::string reason = payload ? "invalid payload" : "missing payload";
        EXPECT_TRUE(logs.hasExact(AppLogLevel::warning, LogChannel::general(),
                                  "MessageHandler: Denying connect request; " + reason +
                                      "; msg=" + message.description() + "; source=" + source.description()))
            << logs.dump();
        return;
    }
    EXPECT_TRUE(answers[0].accepted);
    EXPECT_EQ(answers[0].device, device);
    EXPECT_EQ(dialog->shownNames(), std::vector<std::string>{*param.shownName});
    EXPECT_TRUE(logs.hasExact(AppLogLevel::information, LogChannel::general(),
                              "MessageHandler: Connect request; device=0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9; name=" +
                                  *param.loggedName + "; source=" + source.description()))
        << logs.dump();
    EXPECT_TRUE(
        logs.hasExact(AppLogLevel::information, LogChannel::general(),
                      "MessageHandler: Connect decision; device=0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9; allowed=true"));
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, MessageHandlerConnectTest,
    testing::Values(ConnectCase{"NoPayload", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                    ConnectCase{"FifteenBytes", std::nullopt, Bytes(15, 0xAB), std::nullopt, std::nullopt},
                    ConnectCase{"ExactlySixteenBytes", std::string(), std::nullopt, "nil",
                                DeviceAuthorizationFixture::kUnknownName},
                    ConnectCase{"InvalidUtf8Name", std::string("Pixel \xC3\x28"), std::nullopt, "nil",
                                DeviceAuthorizationFixture::kUnknownName},
                    ConnectCase{"Utf8Name", std::string("Zo\xC3\xAB's phone"), std::nullopt, "Zo\xC3\xAB's phone",
                                "Zo\xC3\xAB's phone"},
                    // A name that would break the log line is written escaped; the dialog shows it as it is.
                    ConnectCase{"NameWithNewline", std::string("A\nB"), std::nullopt, "A\\nB", "A\nB"}),
    [](const testing::TestParamInfo<ConnectCase>& info) { return std::string(info.param.name); });

TEST_F(MessageHandlerTest, PairedPhoneIsLetInWithoutDialog) {
    const auto device = Uuid::random();
    pair(device);
    Bytes payload = device.data();
    handle(Message{2, MessageType::connect, payload}, ConnectionId::network(11));
    const auto answers = delegate->answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].accepted);
    EXPECT_EQ(dialog->shownCount(), 0u);
}

TEST_F(MessageHandlerTest, WithoutDelegateTheDecisionStillRegistersThePhone) {
    auto lone = MessageHandler::create({runtime.executor(), &main, presentation, keyboard, auth, closer});
    const auto device = Uuid::random();
    dialog->script({ScriptedConnectDialog::Reply::yes});
    runAwaitable(runtime.executor(),
                 lone->handle(Message{4, MessageType::connect, device.data()}, ConnectionId::network(12)));
    EXPECT_EQ(dialog->shownCount(), 1u);
    EXPECT_TRUE(isRegistered(device));
    EXPECT_TRUE(delegate->answers().empty());
}

// A connect request waiting for the dialog holds up neither its own handler nor another phone's commands.
TEST_F(MessageHandlerTest, CommandsGoOnWhileAConnectRequestWaitsForTheDialog) {
    dialog->script({ScriptedConnectDialog::Reply::open});
    auto pending = asio::co_spawn(
        runtime.executor(),
        handler->handle(Message{1, MessageType::connect, Uuid::random().data()}, ConnectionId::network(20)),
        asio::use_future);
    ASSERT_TRUE(dialog->waitForShownCount(1));

    handle(Message{5, MessageType::nextSlide, std::nullopt}, ConnectionId::network(21));
    EXPECT_FALSE(injector->keyEvents().empty());
    EXPECT_TRUE(delegate->answers().empty());

    ASSERT_TRUE(dialog->answerOpen(false));
    ASSERT_EQ(pending.wait_for(kWaitTimeout), std::future_status::ready);
    ASSERT_EQ(delegate->answers().size(), 1u);
    EXPECT_FALSE(delegate->answers()[0].accepted);
}

}  // namespace
}  // namespace vt::test
