// Phones' commands through the whole connection services onto the injector's
// own thread, as the application wires them: every event is posted there, and
// the order holds however the two phones' commands meet.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>

#include "connection/connection_services.h"
#include "support/wait.h"

namespace vt::test {
namespace {

// The fake injector's codes (US virtual key codes) of the keys a slide number is typed with.
const std::map<KeyCode, char> kDigitOfCode = {{0x1D, '0'}, {0x12, '1'}, {0x13, '2'}, {0x14, '3'}, {0x15, '4'},
                                              {0x17, '5'}, {0x16, '6'}, {0x1A, '7'}, {0x1C, '8'}, {0x19, '9'}};
constexpr KeyCode kReturnCode = 0x24;

Bytes slideNumber(unsigned number) {
    return Bytes{static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number & 0xFF)};
}

// The slide numbers typed, in order; a stroke cut by another one's event, or a
// key that is not a digit or Return, ends the reading with a failure.
std::vector<unsigned> typedNumbers(const std::vector<KeyEvent>& events) {
    std::vector<unsigned> numbers;
    std::string digits;
    for (std::size_t i = 0; i + 1 < events.size(); i += 2) {
        const auto& down = events[i];
        const auto& up = events[i + 1];
        if (!down.isDown || up.isDown || up.keyCode != down.keyCode) {
            ADD_FAILURE() << "stroke interleaved at event " << i;
            return numbers;
        }
        if (down.keyCode == kReturnCode) {
            numbers.push_back(static_cast<unsigned>(std::stoul(digits)));
            digits.clear();
        } else if (const auto digit = kDigitOfCode.find(down.keyCode); digit != kDigitOfCode.end()) {
            digits += digit->second;
        } else {
            ADD_FAILURE() << "unexpected key 0x" << std::hex << down.keyCode;
            return numbers;
        }
    }
    return numbers;
}

TEST(CommandOrderTest, TwoPhonesCommandsArePostedWholeInTheirOrderOnTheInjectorsThread) {
    // On X11 the injector's calls run on the thread that reads the phones' commands.
    auto injectorThread = std::make_shared<ConnectionThread>("connections");
    ConnectionServices::Options options;
    options.injectorActor = injectorThread.get();
    options.dataConnectionThread = injectorThread;
    ConnectionServices services(options);
    services.start();
    auto first = services.connectPairedPhone();
    auto second = services.connectPairedPhone();

    std::atomic<std::size_t> postedElsewhere{0};
    services.injector->onPost([&](std::size_t) {
        if (!injectorThread->isMainThread()) ++postedElsewhere;
    });

    // Each phone types its own range of numbers, several digits each, both at once.
    constexpr unsigned kCommands = 150;
    constexpr unsigned kFirstBase = 100;
    constexpr unsigned kSecondBase = 5000;
    auto send = [](PhoneClient& phone, unsigned base) {
        for (unsigned i = 0; i < kCommands; ++i) {
            phone.sendMessage(
                Message{static_cast<std::uint16_t>(2 + i), MessageType::jumpToSlide, slideNumber(base + i)});
        }
    };
    std::thread firstPhone([&] { send(first.data, kFirstBase); });
    std::thread secondPhone([&] { send(second.data, kSecondBase); });
    firstPhone.join();
    secondPhone.join();

    ASSERT_TRUE(waitUntil([&] {
        const auto events = services.injector->keyEvents();
        return std::count_if(events.begin(), events.end(),
                             [](const KeyEvent& e) { return e.keyCode == kReturnCode && !e.isDown; }) == 2 * kCommands;
    }));
    EXPECT_EQ(postedElsewhere, 0u);

    std::vector<unsigned> fromFirst, fromSecond;
    for (unsigned number : typedNumbers(services.injector->keyEvents()))
        (number >= kSecondBase ? fromSecond : fromFirst).push_back(number);
    std::vector<unsigned> expectedFirst, expectedSecond;
    for (unsigned i = 0; i < kCommands; ++i) {
        expectedFirst.push_back(kFirstBase + i);
        expectedSecond.push_back(kSecondBase + i);
    }
    EXPECT_EQ(fromFirst, expectedFirst);
    EXPECT_EQ(fromSecond, expectedSecond);
    services.stop();
}

}  // namespace
}  // namespace vt::test
