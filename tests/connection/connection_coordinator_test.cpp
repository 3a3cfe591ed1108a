#include "connection/connection_coordinator.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <asio/use_future.hpp>
#include <atomic>
#include <functional>
#include <thread>

#include "connection/coordinator_fixture.h"
#include "core/setting_keys.h"
#include "presentation/guide_state.h"

namespace vt::test {
namespace {

namespace fs = std::filesystem;

// ---- file names of an export ----

struct SlideNumberCase {
    const char* fileName;
    std::optional<std::uint16_t> slide;
};

class SlideNumberTest : public testing::TestWithParam<SlideNumberCase> {};

TEST_P(SlideNumberTest, ComesFromTheFileName) {
    EXPECT_EQ(slideNumberFromFileName(GetParam().fileName), GetParam().slide) << GetParam().fileName;
}

INSTANTIATE_TEST_SUITE_P(Names, SlideNumberTest,
                         testing::Values(SlideNumberCase{"7.jpeg", 7}, SlideNumberCase{"SlidesData.007.jpeg", 7},
                                         SlideNumberCase{"SlidesData.70000.jpeg", std::nullopt},
                                         SlideNumberCase{"65535.jpeg", 65535},
                                         SlideNumberCase{"65536.jpeg", std::nullopt}, SlideNumberCase{"+5.jpeg", 5},
                                         SlideNumberCase{"-1.jpeg", std::nullopt},
                                         SlideNumberCase{"1.JPEG", std::nullopt},
                                         SlideNumberCase{".jpeg", std::nullopt}, SlideNumberCase{"3.jpeg.jpeg", 3},
                                         SlideNumberCase{"4a.jpeg", std::nullopt},
                                         SlideNumberCase{"99999999999999999999.jpeg", std::nullopt}));

TEST(SlideImageFileNamesTest, KeepsJpegOfAnyCaseSortedAsText) {
    EXPECT_EQ(
        slideImageFileNames({"2.jpeg", "10.jpeg", "notes.txt", "1.JPEG", "x.Jpeg", "y.jpg", "jpeg", "z.jpeg.txt"}),
        (std::vector<std::string>{"1.JPEG", "10.jpeg", "2.jpeg", "x.Jpeg"}));
}

// ---- reading an image file ----

// Sizes on either side of the reader's steps: nothing, one byte, a page, an image.
class SlideImageReadTest : public testing::TestWithParam<std::size_t> {};

TEST_P(SlideImageReadTest, AppendsTheWholeFileToWhatIsThere) {
    TempDir dir;
    writeImageFile(dir / "1.jpeg", "", GetParam());
    std::string error;
    const auto folder = SlideImageFolder::open(dir.path(), error);
    ASSERT_TRUE(folder) << error;
    Bytes out{0x00, 0x01};
    EXPECT_EQ(folder->appendFile("1.jpeg", out), std::nullopt);
    Bytes expected{0x00, 0x01};
    const auto content = imageFileContent("", GetParam());
    expected.insert(expected.end(), content.begin(), content.end());
    EXPECT_EQ(out, expected);

    // A file that is not there leaves what was read before as it was.
    EXPECT_NE(folder->appendFile("2.jpeg", out), std::nullopt);
    EXPECT_EQ(out, expected);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SlideImageReadTest,
                         testing::Values(std::size_t{0}, std::size_t{1}, std::size_t{4095}, std::size_t{4096},
                                         std::size_t{4097}, std::size_t{300'000}));

// ---- what a replay sends after the state ----

struct FollowUpCase {
    const char* name;
    PresentationSnapshot snapshot;
    SnapshotFollowUps expected;
};

class SnapshotFollowUpsTest : public testing::TestWithParam<FollowUpCase> {};

TEST_P(SnapshotFollowUpsTest, FollowTheReplayRules) {
    EXPECT_EQ(snapshotFollowUps(GetParam().snapshot), GetParam().expected);
}

const fs::path kFolder = "/tmp/SlidesData";
using Info = SnapshotFollowUps::SlideInfo;

INSTANTIATE_TEST_SUITE_P(
    Rules, SnapshotFollowUpsTest,
    testing::Values(FollowUpCase{"PlayingWithEverything",
                                 {{PresentationState::playing, "Talk", 12, 3, "Hello"}, kFolder},
                                 {"Talk", Info{3, 12, "Hello"}, kFolder}},
                    FollowUpCase{"NoteAbsentIsEmpty",
                                 {{PresentationState::playing, "Talk", 12, 3, std::nullopt}, std::nullopt},
                                 {"Talk", Info{3, 12, ""}, std::nullopt}},
                    FollowUpCase{"OpenedSendsNoImages",
                                 {{PresentationState::opened, "Talk", 12, 3, "n"}, kFolder},
                                 {"Talk", Info{3, 12, "n"}, std::nullopt}},
                    FollowUpCase{"NoSlideCount",
                                 {{PresentationState::playing, "Talk", 0, 3, "n"}, kFolder},
                                 {"Talk", std::nullopt, kFolder}},
                    FollowUpCase{"NoCurrentSlide",
                                 {{PresentationState::opened, "Talk", 12, 0, "n"}, kFolder},
                                 {"Talk", std::nullopt, std::nullopt}},
                    FollowUpCase{"NoName",
                                 {{PresentationState::opened, std::nullopt, 12, 3, "n"}, std::nullopt},
                                 {std::nullopt, Info{3, 12, "n"}, std::nullopt}},
                    FollowUpCase{"EmptyName",
                                 {{PresentationState::none, "", 0, 0, std::nullopt}, std::nullopt},
                                 {std::nullopt, std::nullopt, std::nullopt}}),
    [](const testing::TestParamInfo<FollowUpCase>& info) { return std::string(info.param.name); });

// ---- the running services ----

class CoordinatorTest : public testing::Test, public CoordinatorFixture {
protected:
    // The next message of `type` on the phone's data socket.
    static Message next(PhoneClient& phone, MessageType type) {
        auto message = phone.readMessageOfType(type);
        if (!message) throw std::runtime_error("no " + describe(type) + " arrived");
        return *message;
    }
    // The slide number and content of the next frame on a slide socket.
    static std::pair<std::uint16_t, Bytes> nextImage(PhoneClient& slides) {
        auto message = slides.readMessage();
        if (!message || message->type != MessageType::slideImage || message->payloadSize() < 2)
            throw std::runtime_error("no slide image arrived");
        const auto& p = *message->payload;
        return {static_cast<std::uint16_t>(p[0] << 8 | p[1]), Bytes(p.begin() + 2, p.end())};
    }
    // Sends a presentation name the test can wait for: whatever was sent before it has arrived by then.
    void sendMarker(PhoneClient& phone, const std::string& marker) {
        run(coordinator->sendPresentationNameChange(marker));
        const auto m = next(phone, MessageType::presentationNameChanged);
        ASSERT_EQ(toString(*m.payload), marker) << "a presentation name arrived that was not the marker";
    }
    // Started with the presentation left unobserved, so only what a test sends reaches the phone.
    void startQuiet() {
        defaults.setBool(setting_keys::kOnboardingCompleted, false);
        start();
    }
    fs::path makeFolder(const std::string& name) {
        const auto folder = dir.path() / name;
        fs::create_directories(folder);
        return folder;
    }
};

// Each action sends its messages; a marker name after them shows that nothing else came.
struct PayloadCase {
    const char* name;
    std::function<asio::awaitable<void>(ConnectionCoordinator&)> action;
    std::vector<std::pair<MessageType, std::optional<Bytes>>> expected;
};

class CoordinatorPayloadTest : public CoordinatorTest, public testing::WithParamInterface<PayloadCase> {};

TEST_P(CoordinatorPayloadTest, ReachesThePhoneByteForByte) {
    startQuiet();
    auto phone = connectPairedPhone();
    next(phone.data, MessageType::connectionData);
    next(phone.data, MessageType::connectionData);

    run(GetParam().action(*coordinator));
    run(coordinator->sendPresentationNameChange("marker"));

    std::vector<std::pair<MessageType, std::optional<Bytes>>> received;
    std::optional<std::uint16_t> lastSeq;
    while (true) {
        auto m = phone.data.readMessage();
        ASSERT_TRUE(m.has_value());
        if (lastSeq) {
            EXPECT_EQ(m->sequenceNumber, static_cast<std::uint16_t>(*lastSeq + 1)) << "one counter, no gaps";
        }
        lastSeq = m->sequenceNumber;
        if (m->type == MessageType::presentationNameChanged && m->payload == toBytes("marker")) break;
        received.emplace_back(m->type, m->payload);
    }
    EXPECT_EQ(received, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, CoordinatorPayloadTest,
    testing::Values(
        PayloadCase{"SlideThreeOfTwelveWithNote",
                    [](ConnectionCoordinator& c) { return c.sendSlideInfo(3, 12, "Hello"); },
                    {{MessageType::slideInfoChanged, Bytes{0x00, 0x0C, 0x00, 0x03, 'H', 'e', 'l', 'l', 'o'}}}},
        PayloadCase{"EmptyNoteIsLeftOut",
                    [](ConnectionCoordinator& c) { return c.sendSlideInfo(3, 12, ""); },
                    {{MessageType::slideInfoChanged, Bytes{0x00, 0x0C, 0x00, 0x03}}}},
        PayloadCase{"UnencodableNoteIsLeftOut",
                    [](ConnectionCoordinator& c) { return c.sendSlideInfo(513, 1027, "bad \xFF"); },
                    {{MessageType::slideInfoChanged, Bytes{0x04, 0x03, 0x02, 0x01}}}},
        PayloadCase{"Name",
                    [](ConnectionCoordinator& c) { return c.sendPresentationNameChange("Zo\xC3\xAB"); },
                    {{MessageType::presentationNameChanged, Bytes{'Z', 'o', 0xC3, 0xAB}}}},
        PayloadCase{"UnencodableNameSendsNothing",
                    [](ConnectionCoordinator& c) { return c.sendPresentationNameChange("bad \xC3"); },
                    {}},
        PayloadCase{
            "StatePlaying",
            [](ConnectionCoordinator& c) { return c.presentationStateDidChange(PresentationState::playing, false); },
            {{MessageType::presentationStateChanged, Bytes{0x02}}}},
        PayloadCase{
            "StateWithKeynoteWarning",
            [](ConnectionCoordinator& c) { return c.presentationStateDidChange(PresentationState::opened, true); },
            {{MessageType::presentationStateChanged, Bytes{0x01}}, {MessageType::showKeynoteWarning, std::nullopt}}},
        PayloadCase{"ReplaySendsTheStateFirst",
                    [](ConnectionCoordinator& c) {
                        return c.replaySnapshot(
                            {{PresentationState::googleSlides, std::nullopt, 0, 0, std::nullopt}, std::nullopt});
                    },
                    {{MessageType::presentationStateChanged, Bytes{0x03}}}}),
    [](const testing::TestParamInfo<PayloadCase>& info) { return std::string(info.param.name); });

TEST_F(CoordinatorTest, UnencodableNameIsLoggedWithItsTextMadeSafe) {
    startQuiet();
    run(coordinator->sendPresentationNameChange("bad\n\xC3"));
    EXPECT_TRUE(logs.hasExact(AppLogLevel::error, LogChannel::general(),
                              "ConnectionCoordinator: Failed to send presentation name change: Could not convert name "
                              "bad\\n\xEF\xBF\xBD to Data"))
        << logs.dump();
}

TEST_F(CoordinatorTest, ReplayOfAPlayingShowSendsNameSlideInfoAndImages) {
    startQuiet();
    auto phone = connectPairedPhone();
    const auto folder = makeFolder("export");
    writeImageFile(folder / "1.jpeg", "one");
    writeImageFile(folder / "2.jpeg", "two");

    run(coordinator->replaySnapshot({{PresentationState::playing, "Talk", 2, 1, "Note"}, folder}));

    EXPECT_EQ(next(phone.data, MessageType::presentationStateChanged).payload, Bytes{0x02});
    EXPECT_EQ(next(phone.data, MessageType::presentationNameChanged).payload, toBytes("Talk"));
    EXPECT_EQ(next(phone.data, MessageType::slideInfoChanged).payload,
              (Bytes{0x00, 0x02, 0x00, 0x01, 'N', 'o', 't', 'e'}));
    EXPECT_EQ(nextImage(phone.slides), std::make_pair(std::uint16_t{1}, imageFileContent("one")));
    EXPECT_EQ(nextImage(phone.slides), std::make_pair(std::uint16_t{2}, imageFileContent("two")));
}

// ---- slide images from the export folder ----

TEST_F(CoordinatorTest, ImagesGoInNameOrderAndOnlyExactJpegNamesAreRead) {
    startQuiet();
    auto phone = connectPairedPhone();
    const auto folder = makeFolder("export");
    writeImageFile(folder / "2.jpeg", "two");
    writeImageFile(folder / "10.jpeg", "ten");
    writeImageFile(folder / ".hidden.jpeg", "hidden");
    writeImageFile(folder / "notes.txt", "notes");
    writeImageFile(folder / "1.JPEG", "upper");

    run(coordinator->sendSlideImages(folder));

    EXPECT_EQ(nextImage(phone.slides), std::make_pair(std::uint16_t{10}, imageFileContent("ten")));
    EXPECT_EQ(nextImage(phone.slides), std::make_pair(std::uint16_t{2}, imageFileContent("two")));
    EXPECT_TRUE(logs.hasExact(AppLogLevel::information, LogChannel::presentation(),
                              "ConnectionCoordinator: Sending slide images; count=3"));
    EXPECT_TRUE(logs.hasExact(AppLogLevel::error, LogChannel::general(),
                              "ConnectionCoordinator: Failed to parse slide number for 1.JPEG"));
    EXPECT_EQ(logs.withPrefix(AppLogLevel::error, LogChannel::general(), "ConnectionCoordinator: Failed").size(), 1u)
        << logs.dump();
}

TEST_F(CoordinatorTest, KeynoteNamesCarryTheirSlideNumber) {
    startQuiet();
    auto phone = connectPairedPhone();
    const auto folder = makeFolder("keynote");
    writeImageFile(folder / "SlidesData.007.jpeg", "seven");
    writeImageFile(folder / "SlidesData.70000.jpeg", "big");
    writeImageFile(folder / "SlidesData.8.jpeg", "eight");

    run(coordinator->sendSlideImages(folder));

    EXPECT_EQ(nextImage(phone.slides), std::make_pair(std::uint16_t{7}, imageFileContent("seven")));
    EXPECT_EQ(nextImage(phone.slides), std::make_pair(std::uint16_t{8}, imageFileContent("eight")));
    EXPECT_TRUE(logs.hasExact(AppLogLevel::error, LogChannel::general(),
                              "ConnectionCoordinator: Failed to parse slide number for SlidesData.70000.jpeg"));
}

// Only regular files inside the folder are read: a link (to a file or a folder
// elsewhere), a pipe or a folder under an image's name is skipped with a line.
TEST_F(CoordinatorTest, NothingButRegularFilesOfTheFolderIsSent) {
    startQuiet();
    auto phone = connectPairedPhone();
    const auto outside = makeFolder("outside");
    writeImageFile(outside / "secret.jpeg", "secret");
    const auto folder = makeFolder("export");
    writeImageFile(folder / "1.jpeg", "one");
    fs::create_symlink(outside / "secret.jpeg", folder / "2.jpeg");
    ASSERT_EQ(::mkfifo((folder / "3.jpeg").c_str(), 0600), 0);
    fs::create_directory(folder / "4.jpeg");
    fs::create_directory_symlink(outside, folder / "5.jpeg");
    writeImageFile(folder / "6.jpeg", "six");

    run(coordinator->sendSlideImages(folder));

    EXPECT_EQ(nextImage(phone.slides), std::make_pair(std::uint16_t{1}, imageFileContent("one")));
    EXPECT_EQ(nextImage(phone.slides), std::make_pair(std::uint16_t{6}, imageFileContent("six")));
    for (const char* name : {"2.jpeg", "3.jpeg", "4.jpeg", "5.jpeg"})
        EXPECT_TRUE(logs.hasExact(
            AppLogLevel::error, LogChannel::general(),
            std::string("ConnectionCoordinator: Failed to read slide image ") + name + ": Not a regular file"))
            << name << "\n"
            << logs.dump();
}

TEST_F(CoordinatorTest, AFolderThatIsALinkOrMissingIsNotRead) {
    startQuiet();
    auto phone = connectPairedPhone();
    const auto real = makeFolder("real");
    writeImageFile(real / "1.jpeg", "linked");
    fs::create_directory_symlink(real, dir.path() / "link");

    run(coordinator->sendSlideImages(dir.path() / "link"));
    run(coordinator->sendSlideImages(dir.path() / "missing"));
    run(coordinator->sendSlideImages(std::nullopt));
    EXPECT_EQ(logs.countExact(AppLogLevel::error, LogChannel::general(),
                              "ConnectionCoordinator: Failed to fetch slide images: Could not read directory"),
              2u);

    // The next folder's image is the first that arrives.
    const auto folder = makeFolder("export");
    writeImageFile(folder / "4.jpeg", "four");
    run(coordinator->sendSlideImages(folder));
    EXPECT_EQ(nextImage(phone.slides), std::make_pair(std::uint16_t{4}, imageFileContent("four")));
    EXPECT_EQ(logs.withPrefix(AppLogLevel::information, LogChannel::presentation(),
                              "ConnectionCoordinator: Sending slide images")
                  .size(),
              1u);
}

// A replay's state message can wait behind a phone that does not read; when a
// newer export has begun meanwhile, the replay's late image request must leave
// the newer export's task alone.
TEST_F(CoordinatorTest, LateReplayLeavesANewerExportsImagesAlone) {
    // More than the loopback socket buffers hold, so a send waits until the phone reads.
    constexpr std::size_t kBig = 8 * 1024 * 1024;
    startQuiet();
    // The stalled phone never reads its data socket (until the transport gives up on
    // it); the reading phone drains its own and, at the end, its slide socket.
    auto stalled = connectPairedPhone();
    auto reading = connectPairedPhone();
    // Reads whole frames (a read cut off by its time-out would leave the stream out
    // of step) on a thread of its own until the test ends.
    const auto drainInBackground = [](PhoneClient& socket) {
        auto thread = std::make_shared<std::thread>([&socket] {
            while (socket.readFrame(std::chrono::minutes(1))) {
            }
        });
        return std::shared_ptr<void>(nullptr, [&socket, thread](void*) {
            ::shutdown(socket.nativeHandle(), SHUT_RDWR);
            thread->join();
        });
    };
    const auto drainData = drainInBackground(reading.data);
    // Its images do not hold up the reading phone's.
    const auto drainStalledSlides = drainInBackground(stalled.slides);
    const auto first = makeFolder("first");
    writeImageFile(first / "1.jpeg", "first-1");
    const auto second = makeFolder("second");
    for (int i = 101; i <= 103; ++i) writeImageFile(second / (std::to_string(i) + ".jpeg"), std::to_string(i), kBig);
    const auto handedOver = [&](MessageType type) {
        return waitUntil([&] {
            for (const auto& e :
                 logs.withPrefix(AppLogLevel::debug, LogChannel::transport(), "ConnectionManager: Sending "))
                if (e.text.find("type=" + describe(type)) != std::string::npos) return true;
            return false;
        });
    };

    auto stall = asio::co_spawn(harness.runtime.executor(),
                                coordinator->sendPresentationNameChange(std::string(2 * kBig, 'n')), asio::use_future);
    ASSERT_TRUE(handedOver(MessageType::presentationNameChanged));
    auto replay = asio::co_spawn(harness.runtime.executor(),
                                 coordinator->replaySnapshot({{PresentationState::playing, "", 1, 1, ""}, first}),
                                 asio::use_future);
    ASSERT_TRUE(handedOver(MessageType::presentationStateChanged));
    coordinator->slideImagesWillExport();
    coordinator->slideImagesDidExport(second);
    ASSERT_TRUE(waitUntil([&] { return slideImageSendCount() >= 1; }));

    // The stalled phone reads at last (or is closed for its silence): the replay ends and its image request comes late.
    (void)stalled.data.readMessageOfType(MessageType::presentationStateChanged);
    ASSERT_EQ(replay.wait_for(kWaitTimeout), std::future_status::ready);
    ASSERT_EQ(stall.wait_for(kWaitTimeout), std::future_status::ready);
    ASSERT_TRUE(waitUntil([&] {
        return logs.hasExact(AppLogLevel::debug, LogChannel::presentation(),
                             "ConnectionCoordinator: Ignoring slide images of an earlier export") ||
               logs.withPrefix(AppLogLevel::information, LogChannel::presentation(),
                               "ConnectionCoordinator: Sending slide images")
                       .size() == 2;
    }));

    for (std::uint16_t slide = 101; slide <= 103; ++slide)
        EXPECT_EQ(nextImage(reading.slides), std::make_pair(slide, imageFileContent(std::to_string(slide), kBig)));
}

// A phone that does not read holds the image task in one of its first sends; what the
// test does then meets a task that is part-way through its folder.
class ImageCancellationTest : public CoordinatorTest {
protected:
    static constexpr int kFirstExportImages = 6;
    // More than the loopback socket buffers of both sides hold together, so the
    // image task waits in its first or second send until the phone reads.
    static constexpr std::size_t kBigImage = 8 * 1024 * 1024;

    void SetUp() override {
        startQuiet();
        phone.emplace(connectPairedPhone());
        first = makeFolder("first");
        for (int i = 1; i <= kFirstExportImages; ++i)
            writeImageFile(first / (std::to_string(i) + ".jpeg"), "first-" + std::to_string(i), kBigImage);
        run(coordinator->sendSlideImages(first));
        ASSERT_TRUE(waitUntil([&] { return slideImageSendCount() >= 1; }));
    }

    // Reads frames until slide `until` arrives; the first-export frames before it must be a prefix.
    std::vector<std::uint16_t> readUntil(std::uint16_t until) {
        std::vector<std::uint16_t> slides;
        while (true) {
            auto [slide, content] = nextImage(phone->slides);
            slides.push_back(slide);
            if (slide == until) return slides;
        }
    }

    std::optional<Phone> phone;
    fs::path first;
};

TEST_F(ImageCancellationTest, ANewerFolderEndsTheEarlierOneAfterTheImageInFlight) {
    const auto second = makeFolder("second");
    writeImageFile(second / "100.jpeg", "second-100");
    writeImageFile(second / "101.jpeg", "second-101");
    const auto sentBefore = slideImageSendCount();
    run(coordinator->sendSlideImages(second));

    const auto slides = readUntil(101);
    // At most the one image that was already handed over before the second folder came.
    ASSERT_GE(slides.size(), 2u);
    const std::vector<std::uint16_t> tail(slides.end() - 2, slides.end());
    EXPECT_EQ(tail, (std::vector<std::uint16_t>{100, 101}));
    EXPECT_LE(slides.size() - 2, sentBefore + 1);
    for (std::size_t i = 0; i + 2 < slides.size(); ++i) EXPECT_EQ(slides[i], i + 1);
    EXPECT_LT(slides.size() - 2, static_cast<std::size_t>(kFirstExportImages));
    EXPECT_TRUE(
        logs.withPrefix(AppLogLevel::information, LogChannel::general(), "ConnectionCoordinator: Cancel").empty());
}

TEST_F(ImageCancellationTest, StopEndsTheImageTask) {
    const auto sentBefore = slideImageSendCount();
    stop();
    EXPECT_LE(slideImageSendCount(), sentBefore + 1);
    EXPECT_TRUE(phone->slides.waitForClose());

    // After a new start, the first image a phone gets is one asked for since.
    start();
    auto again = connectPairedPhone();
    const auto later = makeFolder("later");
    writeImageFile(later / "50.jpeg", "later");
    run(coordinator->sendSlideImages(later));
    EXPECT_EQ(nextImage(again.slides), std::make_pair(std::uint16_t{50}, imageFileContent("later")));
    EXPECT_LE(slideImageSendCount(), sentBefore + 2);
}

// An export that begins to refill the folder while its earlier images are being
// sent: nothing read from the folder from then on goes out, until the new
// export reports its folder.
TEST_F(ImageCancellationTest, NothingIsSentOnceANewExportBeginsToFillTheFolder) {
    const auto sentBefore = slideImageSendCount();
    coordinator->slideImagesWillExport();
    for (int i = 1; i <= kFirstExportImages; ++i)
        writeImageFile(first / (std::to_string(i) + ".jpeg"), "refill-" + std::to_string(i));
    writeImageFile(first / "200.jpeg", "refill-200");
    coordinator->slideImagesDidExport(first);

    std::vector<std::uint16_t> slides;
    bool refilled = false;
    while (true) {
        auto [slide, content] = nextImage(phone->slides);
        const std::string text(content.begin(), content.begin() + std::min<std::size_t>(content.size(), 7));
        if (text == "refill-") {
            refilled = true;
        } else {
            EXPECT_FALSE(refilled) << "an image of the earlier export came after the new one's";
            EXPECT_EQ(content.size(), kBigImage);
            EXPECT_EQ(content, imageFileContent("first-" + std::to_string(slide), kBigImage)) << "a torn image";
            slides.push_back(slide);
        }
        if (slide == 200) break;
    }
    EXPECT_LE(slides.size(), sentBefore + 1);
}

// The presentation manager announces an export before it empties the folder,
// so that the images of the export before are not sent from then on.
class ExportAnnouncements final : public PresentationManagerDelegate {
public:
    explicit ExportAnnouncements(fs::path folder) : folder_(std::move(folder)) {}
    asio::awaitable<void> presentationStateDidChange(PresentationState, bool) override { co_return; }
    asio::awaitable<void> replaySnapshot(PresentationSnapshot) override { co_return; }
    void presenterFetchStateDidChange(PresenterFetchState) override {}
    void presentationNameDidChange(std::string) override {}
    void slideInfoDidChange(std::uint16_t, std::uint16_t, std::string) override {}
    void slideImagesWillExport() override { record("will"); }
    void slideImagesDidExport(fs::path) override { record("did"); }

    // Each announcement with the number of files the folder held then.
    std::vector<std::pair<std::string, std::size_t>> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    void record(const std::string& what) {
        std::size_t files = 0;
        std::error_code error;
        for (auto it = fs::directory_iterator(folder_, error); !error && it != fs::directory_iterator(); ++it) ++files;
        std::lock_guard lock(mutex_);
        events_.emplace_back(what, files);
    }
    fs::path folder_;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::size_t>> events_;
};

TEST_F(CoordinatorTest, AnExportIsAnnouncedBeforeTheFolderIsEmptied) {
    auto announcements = std::make_shared<ExportAnnouncements>(temporaryDirectory() / "SlidesData");
    run(presentation->setDelegate(announcements));
    sim->open(SimulatedPresenter::App::powerPoint, SimulatedPresenter::deck("Talk", 3));
    auto& powerPoint = clients->client(PresenterAppType::powerPoint);

    run(presentation->exportSlideImages(powerPoint, PresenterAppType::powerPoint));
    run(presentation->exportSlideImages(powerPoint, PresenterAppType::powerPoint));

    const std::vector<std::pair<std::string, std::size_t>> expected{{"will", 0}, {"did", 3}, {"will", 3}, {"did", 3}};
    EXPECT_EQ(announcements->events(), expected) << logs.dump();
}

// ---- the observation gate ----

struct GateCase {
    const char* name;
    std::function<void(CoordinatorFixture&)> failOne;
    std::function<void(CoordinatorFixture&)> fix;
};

class ObservationGateTest : public CoordinatorTest, public testing::WithParamInterface<GateCase> {};

TEST_P(ObservationGateTest, EachConditionHoldsObservationBackUntilTheGateIsTriedAgain) {
    GetParam().failOne(*this);
    start();
    EXPECT_FALSE(isObserving());
    EXPECT_TRUE(
        logs.hasExact(AppLogLevel::information, LogChannel::presentation(),
                      "ConnectionCoordinator: Deferring presentation observation until guide setup is completed"));

    GetParam().fix(*this);
    run(coordinator->startPresentationObservationIfReady());
    EXPECT_TRUE(isObserving());
}

INSTANTIATE_TEST_SUITE_P(
    Conditions, ObservationGateTest,
    testing::Values(
        GateCase{"OnboardingNotCompleted",
                 [](CoordinatorFixture& f) { f.defaults.setBool(setting_keys::kOnboardingCompleted, false); },
                 [](CoordinatorFixture& f) { f.defaults.setBool(setting_keys::kOnboardingCompleted, true); }},
        GateCase{"AccessibilityNotTrusted", [](CoordinatorFixture& f) { f.permissions->accessibilityTrusted = false; },
                 [](CoordinatorFixture& f) { f.permissions->accessibilityTrusted = true; }},
        GateCase{"BluetoothNotAllowed",
                 [](CoordinatorFixture& f) { f.permissions->bluetooth = BluetoothAuthorization::denied; },
                 [](CoordinatorFixture& f) { f.permissions->bluetooth = BluetoothAuthorization::allowedAlways; }},
        GateCase{"GuideShowing", [](CoordinatorFixture&) { setGuideShowing(true); },
                 [](CoordinatorFixture&) { setGuideShowing(false); }}),
    [](const testing::TestParamInfo<GateCase>& info) { return std::string(info.param.name); });

TEST_F(CoordinatorTest, AGateThatFailsLaterEndsTheObservation) {
    start();
    EXPECT_TRUE(isObserving());
    setGuideShowing(true);
    run(coordinator->startPresentationObservationIfReady());
    EXPECT_FALSE(isObserving());
}

TEST_F(CoordinatorTest, GuideCompletionAfterAStopStartsNoObservation) {
    defaults.setBool(setting_keys::kOnboardingCompleted, false);
    start();
    stop();
    defaults.setBool(setting_keys::kOnboardingCompleted, true);
    run(coordinator->startPresentationObservationIfReady());
    EXPECT_FALSE(isObserving());

    // The next start passes the gate.
    run(coordinator->start());
    EXPECT_TRUE(isObserving());
}

// Whichever of the two runs first, nothing is observed once both are done.
TEST_F(CoordinatorTest, GuideCompletionDuringAStopStartsNoObservation) {
    defaults.setBool(setting_keys::kOnboardingCompleted, false);
    start();
    defaults.setBool(setting_keys::kOnboardingCompleted, true);
    for (int round = 0; round < 10; ++round) {
        auto stopping = asio::co_spawn(harness.runtime.executor(), coordinator->stop(), asio::use_future);
        auto gate = asio::co_spawn(harness.runtime.executor(), coordinator->startPresentationObservationIfReady(),
                                   asio::use_future);
        ASSERT_EQ(stopping.wait_for(kWaitTimeout), std::future_status::ready);
        ASSERT_EQ(gate.wait_for(kWaitTimeout), std::future_status::ready);
        EXPECT_FALSE(isObserving()) << "round " << round;
        run(coordinator->start());
        ASSERT_TRUE(isObserving());
    }
}

// ---- start and stop as one unit ----

TEST_F(CoordinatorTest, StopEndsConnectionsAndObservationAndStartBringsThemBack) {
    start();
    auto phone = connectPairedPhone();
    ASSERT_TRUE(isObserving());

    stop();
    EXPECT_TRUE(logs.hasExact(AppLogLevel::information, LogChannel::general(),
                              "ConnectionCoordinator: Stopping connection services"));
    EXPECT_FALSE(isObserving());
    EXPECT_TRUE(phone.data.waitForClose());

    start();
    EXPECT_TRUE(isObserving());
    auto again = connectPairedPhone();
    run(coordinator->sendSlideInfo(1, 2, ""));
    EXPECT_EQ(next(again.data, MessageType::slideInfoChanged).payload, (Bytes{0, 2, 0, 1}));
}

// ---- the view model ----

TEST_F(CoordinatorTest, TransportNewsReachesTheViewModelOnTheMainActor) {
    startQuiet();
    ASSERT_TRUE(waitUntil([&] { return !viewModel->addresses().empty(); }));
    const auto address = viewModel->addresses().back();
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(address->ipAddress, "127.0.0.1");
    EXPECT_EQ(address->port, harness.waitForPort(SocketConnectionCategory::data));

    coordinator->presenterFetchStateDidChange(PresenterFetchState::permissionMissing());
    ASSERT_TRUE(waitUntil([&] { return !viewModel->fetchStates().empty(); }));
    EXPECT_EQ(viewModel->fetchStates().back(), PresenterFetchState::permissionMissing());

    const auto mainThread = onMainSync([] { return std::this_thread::get_id(); });
    const auto threads = viewModel->callingThreads();
    ASSERT_FALSE(threads.empty());
    for (const auto& thread : threads) EXPECT_EQ(thread, mainThread) << "an update came off the main actor";
}

// Not started, so the only reports are the ones the test makes.
TEST_F(CoordinatorTest, WithoutAViewModelUpdatesGoNowhere) {
    run(coordinator->connectionManagerDidChangeTransportState(TransportState::poweredOff(), TransportType::network));
    run(coordinator->connectionManagerDidUpdateDataSocketAddress(SocketAddress{"127.0.0.1", 5000}));
    run(coordinator->connectionManagerDidUpdateNetworkInterfaces(NetworkInterfaceSelectionState{}));

    run(coordinator->setViewModelDelegate(viewModel));
    run(coordinator->connectionManagerDidChangeTransportState(TransportState::available(), TransportType::bluetooth));
    ASSERT_TRUE(waitUntil([&] { return !viewModel->states().empty(); }));
    const std::vector<std::pair<TransportState, TransportType>> expected{
        {TransportState::available(), TransportType::bluetooth}};
    EXPECT_EQ(viewModel->states(), expected);
    EXPECT_TRUE(viewModel->addresses().empty());
    EXPECT_TRUE(viewModel->interfaces().empty());
    EXPECT_EQ(logs.count("ConnectionCoordinator"), 0u);
}

}  // namespace
}  // namespace vt::test
